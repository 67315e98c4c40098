#!/usr/bin/env bash
# The client's main job, demonstrated on this machine: installs what is
# needed, builds both programs, serves a sample league on 127.0.0.1, makes a
# sample AMS2 folder and a client data folder whose config.json points at
# the sample manifest, and starts KRV-Client.exe under Wine.
#
# With a display (DISPLAY set) the window opens there for you to use.
# Without one the window runs on a private Xvfb display and walks by itself
# through refresh, download and install (with the confirmation answered
# Yes), a download cancelled with closing refused meanwhile, a manual mod's
# OPEN FILES, and UPDATE ALL of a championship in one job; the screenshots
# of each step are saved in build/demo/.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=scripts/demo-lib.sh
source "$KRV_ROOT/scripts/demo-lib.sh"

bash "$KRV_ROOT/scripts/deps.sh"
echo "Building (the first build takes several minutes)..."
krv_build_native >"$KRV_BUILD/native-build.log" 2>&1 || { tail -n 30 "$KRV_BUILD/native-build.log"; exit 1; }
krv_build_windows >"$KRV_BUILD/windows-build.log" 2>&1 || { tail -n 30 "$KRV_BUILD/windows-build.log"; exit 1; }
echo "Built:"
echo "  $KRV_BUILD/native/krv-client         (Linux command line)"
echo "  $KRV_BUILD/windows/KRV-Client.exe    (Windows program)"

demo="$KRV_BUILD/demo"
mkdir -p "$demo"
# The demo's own Wine prefix keeps its settings and downloads apart from the tests'.
export KRV_WINEPREFIX="$demo/wineprefix"
DEMO_LEAGUE="$demo/league"
cleanup() {
  demo_server_stop
  if [ -n "${DEMO_XVFB_PID:-}" ]; then demo_xvfb_stop; fi
  krv_wine_stop
}
trap cleanup EXIT

demo_server_start "$DEMO_LEAGUE" "$demo" ostrel-ring,endurance-liveries
echo "Sample league: $DEMO_MANIFEST  (files in $DEMO_LEAGUE)"
echo "Starting Wine (the first start of a prefix takes a while)..."
krv_wine_start
demo_prepare "$demo"
echo "Sample AMS2 folder: $DEMO_GAME"
echo "Client data folder: $DEMO_DATA"

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "Opening KRV Client on $DISPLAY; close its window to end the demo."
  wine "$KRV_BUILD/windows/KRV-Client.exe" "$@" || true
  exit 0
fi

echo "No display: running the window on Xvfb and walking through it by itself."
set +e  # a step that does not turn out as expected is reported, and the walk goes on
shots="$demo/screenshots"
rm -rf "$shots"; mkdir -p "$shots"
demo_xvfb_start "$demo"
wine "$KRV_BUILD/windows/KRV-Client.exe" "$@" >"$demo/client.log" 2>&1 &
pid=$!
say() { printf '  %-66s %s\n' "$1" "$([ "$2" = "$3" ] && echo ok || echo "NOT AS EXPECTED ($3)")"; }
if id=$(demo_find); then
  demo_walk "$id" "$shots" say
  # shellcheck disable=SC2086  # "x y" splits into two arguments
  demo_click "$id" $DEMO_CLOSE
  sleep 2
else
  echo "  the window did not appear (see $demo/client.log)"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "Screenshots of each step: $shots/"
for shot in "$shots"/*; do echo "  ${shot##*/}"; done
