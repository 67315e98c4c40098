#!/usr/bin/env bash
# The client's main job on this machine: builds the Linux and Windows
# programs and starts the client. Until the window exists the client goes
# as far as it can without one: it reads its settings and reports that no
# window could be opened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash "$KRV_ROOT/scripts/deps.sh"
krv_build_native >/dev/null
krv_build_windows >/dev/null

echo "Built:"
echo "  $KRV_BUILD/native/krv-client         (Linux command line)"
echo "  $KRV_BUILD/windows/KRV-Client.exe    (Windows program)"
echo
echo "== krv-client"
"$KRV_BUILD/native/krv-client" "$@" || true
echo "== KRV-Client.exe under Wine"
krv_wine_start
trap krv_wine_stop EXIT
wine "$KRV_BUILD/windows/KRV-Client.exe" "$@" || true
