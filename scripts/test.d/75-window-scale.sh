# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Display scaling and the keyboard under Wine + Xvfb. Wine takes the
# display's DPI from the registry value LogPixels (HKCU\Control Panel\Desktop;
# HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts works
# as well) when its server starts, so each scale runs in its own copy of the
# test prefix with the value set, on its own X display, and the two scales
# run side by side:
#
# - 150 % (LogPixels 144) on a 2560 x 1440 screen: the window fixture opens at
#   1.5 times its size and place; a click at the scaled place of the
#   Championships entry opens that page (badge colours at scaled places); the
#   title's text is read back at 1.5 times its height; the icons are sharp.
#   Then KRV-Client.exe against the sample league, by keys only: Ctrl+Tab and
#   eight Tabs reach REFRESH UPDATES with the focus ring around it, Enter
#   refreshes (the server sees the manifest request), three more Tabs reach
#   the first card's DOWNLOAD UPDATE and Enter starts it, Esc asks and Yes
#   cancels (no archive stored, the part kept); Ctrl+Tab to the settings and
#   six Tabs into the address field, which takes the typing, three Tabs out
#   of it (past PASTE KEY and the checkbox) to SAVE SETTINGS, and Enter
#   saves the typed address. Last, the client at its smallest size (880 x
#   570 units, kept in config.json as the place of its last close) opens at
#   1320 x 855 pixels, and on each of its three pages no pixel of the
#   content's decorative ribbon lies in the content area above the foot of
#   the page's controls and texts; below it (the championships page without
#   a manifest) the ribbon shows.
# - 200 % (LogPixels 192) on a 2560 x 1600 screen, where the usual place does
#   not fit: the fixture opens moved in to fit, and the same checks run; the
#   setup window opens at twice its size, its text read back at twice its
#   height, and a click at Cancel's scaled place ends it. Last, the fixture
#   is told its monitor changed to 150 % (WM_DPICHANGED, which Xvfb never
#   sends): it takes the suggested rectangle and the checks pass at 150 %.
#
# Screenshots go to build/artifacts/scale-150/ and scale-200/.
# shellcheck source=scripts/demo-lib.sh
source "$KRV_ROOT/scripts/demo-lib.sh"

# A check inside a variant: written to the variant's result file, counted
# when the variants are done ("ok LABEL" or "FAILED LABEL: expected, got").
ws_check() {  # ws_check LABEL EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok $1" >>"$WS_RESULTS"
  else
    echo "FAILED: window scale $WS_PCT %: $1: expected $2, got $3" >>"$WS_RESULTS"
  fi
}

ws_px() { echo $(( ($1 * WS_DPI + 47) / 96 )); }   # a layout coordinate on the screen
ws_len() { echo $(( ($1 * WS_DPI + 48) / 96 )); }  # a layout length on the screen

ws_find() {  # ws_find TITLE: the window's X id, waiting up to 60 s
  local id
  for _ in $(seq 1 120); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

ws_geometry() {  # "x,y,w,h" of a window
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$X,$Y,$WIDTH,$HEIGHT"
}

ws_geometry_is() { [ "$(ws_geometry "$1")" = "$2" ]; }

ws_shot() {  # ws_shot ID FILE: the window's client area
  local x y w h; IFS=, read -r x y w h <<<"$(ws_geometry "$1")"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

ws_click() {  # ws_click ID X Y, in layout units of the client area
  local x y; IFS=, read -r x y _ _ <<<"$(ws_geometry "$1")"
  xdotool mousemove $((x + $(ws_px "$2"))) $((y + $(ws_px "$3"))) click 1
  sleep 0.3
  xdotool mousemove $((x + 5)) $((y + 5))
}

ws_pixel() {  # "r,g,b" of an image at a layout point
  local x y; x=$(ws_px "$2"); y=$(ws_px "$3")
  convert "$1" -format "%[fx:round(255*p{$x,$y}.r)],%[fx:round(255*p{$x,$y}.g)],%[fx:round(255*p{$x,$y}.b)]" info:
}

# Waits until a command succeeds, up to a limit: the window answers clicks
# and keys as fast as the machine lets it, so a check waits for the state it
# checks, never for a fixed time.
ws_exit_within() {  # ws_exit_within PID: its status within 30 s, or 124
  for _ in $(seq 1 60); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.5
  done
  return 124
}

ws_yes() { if "$@" >/dev/null 2>&1; then echo yes; else echo no; fi; }  # whether a command succeeds

ws_measure() { python3 "$KRV_ROOT/scripts/window-measure.py" "$@"; }

# The focus ring around a control's layout rectangle (three units out, two wide).
ws_ring() {  # ws_ring IMAGE LEFT TOP RIGHT BOTTOM
  ws_measure ring "$1" "$(ws_px $(($2 - 3)))" "$(ws_px $(($3 - 3)))" "$(ws_px $(($4 + 3)))" \
    "$(ws_px $(($5 + 3)))" "$(ws_len 2)"
}

# Closes a window by Alt+F4 after a click on its title bar, where no control is.
ws_close() {  # ws_close ID PID LABEL
  ws_click "$1" 700 20
  xdotool key alt+F4
  ws_exit_within "$2"; ws_check "$3" 0 $?
  kill "$2" 2>/dev/null; wait "$2" 2>/dev/null
}

# The fixture: place and size, a click at a scaled place, text height, icons.
# With a DPI, the window is told its monitor changed to it once shown, and
# the checks run at that scale.
ws_fixture() {  # ws_fixture EXPECTED_GEOMETRY [DPI]
  local pid id shot="$WS_ART/championships${2:+-$2}.png"
  [ -n "${2:-}" ] && WS_DPI=$2
  wine "$KRV_BUILD/windows/krv-window-fixture.exe" ${2:+--dpi-change "$2"} \
    >"$WS_WORK/fixture.log" 2>&1 &
  pid=$!
  if ! id=$(ws_find 'KRV Client - Korvane'); then
    ws_check "fixture window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  # The X window follows a change of size a little later.
  krv_until 20 ws_geometry_is "$id" "$1"
  ws_check "fixture at the scaled place and size${2:+ after a DPI change to $2}" "$1" \
    "$(ws_geometry "$id")"
  sleep 1
  ws_shot "$id" "$WS_ART/dashboard${2:+-$2}.png"
  ws_click "$id" 120 274  # the sidebar's Championships entry
  krv_until 20 ws_badges_shown "$id" "$shot"
  ws_check "a click at the entry's scaled place opens the page: badges at scaled places" \
    "15,95,62 109,44,54 116,80,39" \
    "$(ws_pixel "$shot" 372 380) $(ws_pixel "$shot" 372 485) $(ws_pixel "$shot" 372 590)"
  # "Championships": 30 units of bold text in a box 52 high at (280, 157).
  ws_check "title text read back at the scaled height" ok \
    "$(ws_measure text-height "$shot" "$(ws_px 280)" "$(ws_px 157)" "$(ws_len 300)" \
      "$(ws_len 52)" "$(ws_len 30)")"
  # The first card's icon: 55 units at (296, 352).
  ws_check "icons sharp: edges as narrow as the badge shrunk once, not enlarged from 55" ok \
    "$(ws_measure icon-sharp "$shot" "$(ws_px 296)" "$(ws_px 352)" "$(ws_len 55)" \
      "$KRV_ROOT/client/static/icons/skinpack.png")"
  ws_close "$id" "$pid" "fixture closes"
}

ws_badges_shown() {  # ws_badges_shown ID SHOT: the fixture's first three badges
  ws_shot "$1" "$2" &&
    [ "$(ws_pixel "$2" 372 380) $(ws_pixel "$2" 372 485) $(ws_pixel "$2" 372 590)" = \
      "15,95,62 109,44,54 116,80,39" ]
}
ws_ring_at() {  # ws_ring_at ID SHOT LEFT TOP RIGHT BOTTOM: the focus ring in a screenshot
  ws_shot "$1" "$2" && [ "$(ws_ring "$2" "$3" "$4" "$5" "$6")" = ok ]
}
ws_settings_shown() {  # ws_settings_shown ID: the settings page's address field
  ws_shot "$1" "$WS_WORK/settings.png" && [ "$(ws_pixel "$WS_WORK/settings.png" 1000 524)" = 255,255,255 ]
}

ws_requests() { grep -c '^/manifest' "$WS_REQUESTS" 2>/dev/null || echo 0; }
ws_more_requests() { [ "$(ws_requests)" -gt "$1" ]; }
ws_badge() {  # ws_badge ID COLOUR: the first card's badge shows that colour
  ws_shot "$1" "$WS_WORK/badge.png" && [ "$(ws_pixel "$WS_WORK/badge.png" 372 380)" = "$2" ]
}
ws_job_panel() {  # ws_job_panel ID shown|gone: the job panel's track
  ws_shot "$1" "$WS_WORK/job.png"
  local at; at=$(ws_pixel "$WS_WORK/job.png" 1040 693)
  if [ "$2" = shown ]; then [ "$at" = "53,74,98" ]; else [ "$at" != "53,74,98" ]; fi
}
ws_cancel_box() { xdotool search --onlyvisible --name '^Cancel operation$' >/dev/null 2>&1; }

# KRV-Client.exe against the sample league, by keys only.
ws_keyboard() {
  local pid id before
  demo_prepare "$WS_WORK"
  wine "$KRV_BUILD/windows/KRV-Client.exe" >"$WS_WORK/client.log" 2>&1 &
  pid=$!
  if ! id=$(ws_find 'KRV Client - Korvane'); then
    ws_check "client window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  ws_check "client opens at the scaled place and size" "150,117,1785,1185" "$(ws_geometry "$id")"
  ws_click "$id" 700 20  # the title bar: the window takes the keys
  xdotool key ctrl+Tab
  # The start-up refresh and scan: the first card needs an update.
  ws_check "Ctrl+Tab opens the championships, refreshed at start" yes \
    "$(ws_yes krv_until 40 ws_badge "$id" "116,80,39")"
  # The sidebar's three pages and two championships, the header's refresh,
  # UPDATE ALL, then REFRESH UPDATES.
  xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab Tab
  krv_until 10 ws_ring_at "$id" "$WS_ART/focus-refresh-updates.png" 958 167 1158 201
  ws_check "eight Tabs: the focus ring around REFRESH UPDATES" ok \
    "$(ws_ring "$WS_ART/focus-refresh-updates.png" 958 167 1158 201)"
  before=$(ws_requests)
  xdotool key Return
  ws_check "Enter refreshes: the server sees the manifest request" yes \
    "$(ws_yes krv_until 15 ws_more_requests "$before")"
  sleep 2
  # The two championship tabs, then the first card's DOWNLOAD UPDATE.
  xdotool key --delay 80 Tab Tab Tab
  krv_until 10 ws_ring_at "$id" "$WS_ART/focus-download.png" 959 363 1140 400
  ws_check "three more Tabs: the focus ring around DOWNLOAD UPDATE" ok \
    "$(ws_ring "$WS_ART/focus-download.png" 959 363 1140 400)"
  xdotool key Return
  ws_check "Enter starts the download" yes "$(ws_yes krv_until 10 ws_job_panel "$id" shown)"
  ws_shot "$id" "$WS_ART/downloading.png"
  xdotool key Escape
  ws_check "Esc during the download asks" yes "$(ws_yes krv_until 10 ws_cancel_box)"
  import -window root -crop "1785x1185+150+117" +repage "$WS_ART/cancel-question.png"
  xdotool key y
  ws_check "Yes cancels the download: the job ends" yes \
    "$(ws_yes krv_until 15 ws_job_panel "$id" gone)"
  ws_check "the cancelled download stores no archive, keeps its part" "no yes" \
    "$(ws_yes compgen -G "$DEMO_DATA/Downloads/gt3-skins@*.zip") $(ws_yes compgen -G "$DEMO_DATA/Downloads/gt3-skins@*.zip.part")"
  sleep 1
  ws_shot "$id" "$WS_ART/cancelled.png"
  # Ctrl+Tab to the settings, whose sidebar entry takes the focus; past the
  # two championships and the header's refresh, the folder field, VERIFY
  # ALL and BROWSE, into the address field, which takes the typing; Tab
  # leaves it for PASTE KEY, the checkbox and SAVE SETTINGS, and Enter
  # saves.
  # The focus moves to the new page's entry at the paint that shows it.
  xdotool key ctrl+Tab
  krv_until 20 ws_settings_shown "$id"
  sleep 0.5
  xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab
  sleep 0.5
  xdotool type --delay 15 "${DEMO_MANIFEST%-v3.json}-v2.json"
  xdotool key --delay 80 Tab Tab Tab
  krv_until 10 ws_ring_at "$id" "$WS_ART/focus-save.png" 280 639 465 681
  ws_check "typing in the address field, Tab leaves it: the ring around SAVE SETTINGS" ok \
    "$(ws_ring "$WS_ART/focus-save.png" 280 639 465 681)"
  xdotool key Return
  ws_check "Enter on SAVE SETTINGS saves the typed address" yes \
    "$(ws_yes krv_until 10 grep -q 'manifest-v2.json' "$DEMO_DATA/config.json")"
  ws_close "$id" "$pid" "client closes by Alt+F4"
}

# The client at the smallest size it draws, at 150 %: the ribbon behind the
# content only, never across its controls and texts.
ws_smallest() {
  local pid id page name y
  demo_prepare "$WS_WORK"
  python3 - "$DEMO_DATA/config.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
c["autoCheck"] = False
c["window"] = {"left": 100, "top": 100, "width": 1320, "height": 855, "dpi": 144,
               "maximized": False}
json.dump(c, open(sys.argv[1], "w"), indent=2)
PY
  wine "$KRV_BUILD/windows/KRV-Client.exe" >"$WS_WORK/smallest.log" 2>&1 &
  pid=$!
  if ! id=$(ws_find 'KRV Client - Korvane'); then
    ws_check "client window appears at its smallest size" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  krv_until 20 ws_geometry_is "$id" "100,100,1320,855"
  ws_check "the kept place and smallest size at 150 %" "100,100,1320,855" "$(ws_geometry "$id")"
  # Each page with the bottom of its content at this size (no manifest: the
  # championships page ends with its empty-state line, below which the
  # ribbon shows).
  for page in "dashboard 0 530" "championships 274 374" "settings 318 530"; do
    read -r name y bottom <<<"$page"
    [ "$y" != 0 ] && ws_click "$id" 120 "$y"
    sleep 1.5
    ws_shot "$id" "$WS_ART/smallest-$name.png"
    # The content area, (251, 98) to (W - 1, H - 40), down to the content's foot.
    ws_check "at 880 x 570 and 150 %: no ribbon pixel across the $name page's content" ok \
      "$(ws_measure stripes "$WS_ART/smallest-$name.png" "$(ws_px 251)" "$(ws_px 98)" \
        "$(ws_px 879)" "$(ws_px "$bottom")")"
  done
  # Where the page leaves room, the ribbon is there.
  ws_check "the ribbon shows below the championships page's content" shown \
    "$(if [ "$(ws_measure stripes "$WS_ART/smallest-championships.png" "$(ws_px 251)" \
      "$(ws_px 374)" "$(ws_px 879)" "$(ws_px 530)")" = ok ]; then echo missing; else echo shown; fi)"
  ws_close "$id" "$pid" "client closes at its smallest size"
}

# The setup's status line drawn at the scaled height.
ws_setup_text_shown() {  # ws_setup_text_shown ID
  ws_shot "$1" "$WS_ART/setup.png" &&
    [ "$(ws_measure text-height "$WS_ART/setup.png" "$(ws_px 26)" "$(ws_px 213)" "$(ws_len 530)" \
      "$(ws_len 25)" "$(ws_len 11)" dark)" = ok ]
}

# The setup window: its size, its text height, Cancel at its scaled place.
ws_setup() {
  local pid id w h
  wine "$KRV_BUILD/windows/krv-setup.exe" >"$WS_WORK/setup.log" 2>&1 &
  pid=$!
  if ! id=$(ws_find 'KRV Client Setup - Korvane'); then
    ws_check "setup window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  krv_until 20 ws_setup_text_shown "$id"
  IFS=, read -r _ _ w h <<<"$(ws_geometry "$id")"
  # The outer size is 585 x 340 units; the client area a little less.
  ws_check "setup window at the scaled size" yes \
    "$([ "$w" -gt "$(ws_len 545)" ] && [ "$w" -le "$(ws_len 585)" ] &&
      [ "$h" -gt "$(ws_len 290)" ] && [ "$h" -le "$(ws_len 340)" ] && echo yes || echo "no: ${w}x${h}")"
  # The status line in the system's GUI font, 11 pixels high at 96 DPI.
  ws_check "setup text read back at the scaled height" ok \
    "$(ws_measure text-height "$WS_ART/setup.png" "$(ws_px 26)" "$(ws_px 213)" "$(ws_len 530)" \
      "$(ws_len 25)" "$(ws_len 11)" dark)"
  ws_click "$id" 499 270  # Cancel
  ws_exit_within "$pid"; ws_check "a click at Cancel's scaled place ends the setup" 0 $?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

# One scale in its own prefix and display: ws_variant DPI SCREEN PARTS...
ws_variant() {
  WS_DPI=$1; WS_PCT=$(($1 * 100 / 96))
  local screen=$2 part base="$WINEPREFIX" f; shift 2
  WS_WORK="$KRV_BUILD/window-scale/$WS_PCT"; WS_ART="$KRV_BUILD/artifacts/scale-$WS_PCT"
  WS_RESULTS="$WS_WORK.results"
  rm -rf "$WS_WORK" "$WS_ART" "$WS_RESULTS"; mkdir -p "$WS_WORK" "$WS_ART"
  # A copy of the prefix: hard links, but registry files of its own.
  export WINEPREFIX="$WS_WORK/prefix"
  cp -al "$base" "$WINEPREFIX"
  for f in system.reg user.reg userdef.reg; do cp --remove-destination "$base/$f" "$WINEPREFIX/$f"; done
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$WS_WORK/display" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 1 40); do [ -s "$WS_WORK/display" ] && break; sleep 0.25; done
  DISPLAY=":$(head -n1 "$WS_WORK/display")"
  export DISPLAY
  wineserver -p >/dev/null 2>&1
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$WS_DPI" /f >/dev/null 2>&1
  krv_wine_restart  # the DPI is read when the server starts
  local cmd
  for part in "$@"; do read -ra cmd <<<"$part"; "${cmd[@]}"; done
  krv_wine_kill
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  rm -rf "$WINEPREFIX"
}

window_scale_tests() {
  local work="$KRV_BUILD/window-scale" results line f
  for f in KRV-Client.exe krv-window-fixture.exe krv-setup.exe; do
    [ -f "$KRV_BUILD/windows/$f" ] || { echo "$f not built"; return 1; }
  done
  rm -rf "$work"; mkdir -p "$work"
  WS_REQUESTS="$work/requests.log"
  DEMO_LEAGUE="$work/league"
  # The first card's archive takes 40 s: the download is still under way
  # when the cancel question has been answered.
  DEMO_SERVER_LOG="$WS_REQUESTS" DEMO_SLOW_SECONDS=40 \
    demo_server_start "$DEMO_LEAGUE" "$work" gt3-skins || return 1
  local old_display="${DISPLAY-}"
  (ws_variant 144 2560x1440x24 "ws_fixture 150,117,1785,1185" ws_keyboard ws_smallest) &
  local a=$!
  (ws_variant 192 2560x1600x24 "ws_fixture 180,20,2380,1580" ws_setup \
    "ws_fixture 180,20,1785,1185 144") &
  local b=$!
  wait "$a" "$b"
  demo_server_stop
  for results in "$work/150.results" "$work/200.results"; do
    [ -f "$results" ] || { echo "FAILED: window scale: no results in $results"; failed=$((failed + 1)); status=1; continue; }
    while IFS= read -r line; do
      case "$line" in
        ok\ *) passed=$((passed + 1)) ;;
        *) echo "$line"; failed=$((failed + 1)); status=1 ;;
      esac
    done <"$results"
  done
  if [ -n "$old_display" ]; then export DISPLAY="$old_display"; else unset DISPLAY; fi
  echo "window scale screenshots: $KRV_BUILD/artifacts/scale-150, scale-200"
  return 0
}

task window-scale "window at 150 % and 200 % and by keyboard (Wine + Xvfb)" --slots 2 \
  --after "build-windows wine-prefix" --expect 30 --wine -- window_scale_tests
