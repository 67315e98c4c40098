# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh, whose passed, failed and status it sets
# Black-box tests of the package descriptor tool on both builds.
echo "==> package descriptor tool (native and Wine)"
source "$KRV_ROOT/tests/descriptor/run.sh"
desc_main
