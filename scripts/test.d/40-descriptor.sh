# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Black-box tests of the package descriptor tool on both builds.
source "$KRV_ROOT/tests/descriptor/run.sh"
task descriptor "package descriptor tool (native and Wine)" \
  --after "build-native build-windows wine-prefix" --expect 30 --wine -- desc_main
