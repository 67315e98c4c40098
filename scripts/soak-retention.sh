#!/usr/bin/env bash
# Soak of the data folder's size: the drivers' command line (-sync,
# -restore, -remove, a share of them killed at random moments) against the
# scripted test server publishing version after version of one pack.
#
#   scripts/soak-retention.sh [--short] [WORK_DIR]
#
# The full soak: 550 runs over 160 versions of a 23 MiB pack. --short: the
# same for at most about 45 s on a small pack (the test command's step).
# Prints the data folder's size against the pack's, and fails at 3 times
# the pack or more.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

short=0
if [ "${1:-}" = "--short" ]; then short=1; shift; fi
WORK="${1:-$KRV_BUILD/soak-retention}"
client="$KRV_BUILD/native/krv-client"
[ -x "$client" ] || krv_build_native >/dev/null
if [ "$short" -eq 1 ]; then
  exec python3 "$KRV_ROOT/scripts/soak-retention.py" "$client" "$WORK" \
    --versions 40 --runs 120 --files 16 --file-kib 64 --seconds 45
fi
exec python3 "$KRV_ROOT/scripts/soak-retention.py" "$client" "$WORK"
