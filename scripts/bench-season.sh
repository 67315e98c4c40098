#!/usr/bin/env bash
# Retention benchmark: a season of weekly versions of one pack, each
# installed in turn, then REMOVE.
#
#   scripts/bench-season.sh [WORK_DIR]
#
# 30 versions of a 200 MiB pack of 200 files, 20 files changed each week;
# version 1 replaces a file of the driver's own. Prints the data folder's
# size at the end divided by the pack's size (goal: at most 2; without the
# retention rules and the only-changed installs it was about 60: every
# archive kept, every listed file backed up at every install), then
# whether REMOVE left the game folder byte-identical to before the first
# install (goal: yes).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

WORK="${1:-$KRV_BUILD/bench-season}"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
rm -rf "$WORK"
mkdir -p "$WORK"
"$KRV_BUILD/bench/krv-bench-season" "$WORK"
