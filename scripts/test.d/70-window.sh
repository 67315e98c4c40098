# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The client window under Wine on a private X display: the real window's
# size and place, screenshots of its three pages and the job panel (kept in
# build/artifacts), palette colours at known pixels, moving and resizing
# through the window's own frame, and closing (refused while a job runs).
# With the update server unreachable: an invalid save still shows its own
# error, and at the smallest size the settings page scrolls to SAVE
# SETTINGS, which saves; a field scrolled out of sight takes no typing.
# BROWSE opens the folder dialog, the window painting on behind it, and
# the chosen folder is saved. A field typed in before another program took
# the activation has the keyboard again afterwards. On a 1366 x 768 screen
# the window fits the screen. The window comes back at the place and size
# of its last close, maximised when it was, and a place on a screen that is
# gone comes back on this one; a double-click on the title bar maximises and
# restores. Maximised, a change of its monitor's scale (a move to another
# monitor) leaves it on the work area, and its close keeps the restored
# place with the scale that place was made at.
# The championships page needs packages in every status and no update
# server: krv-window-fixture.exe runs the same window on a fixed state.

win_check() {  # win_check LABEL EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: window: $1: expected $2, got $3"
    failed=$((failed + 1)); status=1
  fi
}

# "r,g,b" of a pixel of an image.
win_pixel() {
  convert "$1" -format "%[fx:round(255*p{$2,$3}.r)],%[fx:round(255*p{$2,$3}.g)],%[fx:round(255*p{$2,$3}.b)]" info:
}

# Waits for the window to appear (up to 60 s: a start beside other builds
# and tests may take a while) and gives its X id.
win_find() {
  local id i
  for _ in $(seq 1 120); do
    id=$(xdotool search --name '^KRV Client - Korvane$' 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

# "x,y,w,h" of a window.
win_geometry() {
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$X,$Y,$WIDTH,$HEIGHT"
}

win_geometry_is() { [ "$(win_geometry "$1")" = "$2" ]; }  # win_geometry_is ID x,y,w,h

# Screenshot of the window's client area (the whole window: it has no frame).
win_shot() {  # win_shot ID FILE
  local g; g=$(win_geometry "$1"); IFS=, read -r x y w h <<<"$g"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

win_click() {  # win_click ID X Y  (client coordinates)
  local g; g=$(win_geometry "$1"); IFS=, read -r x y _ _ <<<"$g"
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

win_drag() {  # win_drag FROM_X FROM_Y TO_X TO_Y  (screen coordinates)
  xdotool mousemove "$1" "$2" mousedown 1; sleep 0.3
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )); sleep 0.3
  xdotool mousemove "$3" "$4"; sleep 0.3
  xdotool mouseup 1; sleep 0.8
}

# Sends Alt+F4 to the focused window after focusing it with a click on a
# spot that holds no button (by default one of the full-size window).
win_close() {  # win_close ID [X Y]
  win_click "$1" "${2:-1000}" "${3:-700}" >/dev/null 2>&1
  sleep 0.3
  xdotool key alt+F4
}

# Waits up to 30 s for a process; gives its exit status, or 124 when it runs on.
win_wait_exit() {
  local i
  for _ in $(seq 1 60); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.5
  done
  return 124
}

# Replaces the text of the edit field under a client point.
win_type_field() {  # win_type_field ID X Y TEXT
  win_click "$1" "$2" "$3"; sleep 0.3
  xdotool key --clearmodifiers End shift+Home BackSpace
  xdotool type --delay 15 "$4"; sleep 0.3
}

# Whether two screenshots differ inside a rectangle ("differs", "same", or
# "error" when they cannot be compared).
win_differ() {  # win_differ A B WxH+X+Y
  local a="${1%.png}-crop.png" b="${2%.png}-crop.png" rc
  if ! convert "$1" -crop "$3" +repage "$a" || ! convert "$2" -crop "$3" +repage "$b"; then
    echo error; return
  fi
  compare -metric AE "$a" "$b" null: >/dev/null 2>&1
  rc=$?
  rm -f "$a" "$b"
  case $rc in 0) echo same ;; 1) echo differs ;; *) echo error ;; esac
}

# A private X display of a given size; the wineserver is restarted so that
# Wine's desktop process belongs to it. Sets WIN_XVFB.
win_display_start() {  # win_display_start WORK WxHxD
  rm -f "$1/display"
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  WIN_XVFB=$!
  for _ in $(seq 1 40); do [ -s "$1/display" ] && break; sleep 0.25; done
  DISPLAY=":$(head -n1 "$1/display")"
  export DISPLAY
  krv_wine_restart
}

win_display_stop() {
  krv_wine_kill
  kill "$WIN_XVFB" 2>/dev/null; wait "$WIN_XVFB" 2>/dev/null
}

win_palette() {  # win_palette IMAGE "label x y r,g,b" ...
  local img="$1" spec label x y want; shift
  for spec in "$@"; do
    read -r label x y want <<<"$spec"
    win_check "$(basename "$img") $label at ($x,$y)" "$want" "$(win_pixel "$img" "$x" "$y")"
  done
}

# A screenshot of the window that shows a primary (red) button at a point.
win_shot_red() {  # win_shot_red ID IMAGE X Y
  local r g
  win_shot "$1" "$2" || return 1
  IFS=, read -r r g _ <<<"$(win_pixel "$2" "$3" "$4")"
  [ "$r" -gt 150 ] && [ "$g" -lt 110 ]
}

# A screenshot of the window (of the whole screen for ID root) in which
# every pixel shows its colour.
win_shot_shows() {  # win_shot_shows ID IMAGE "label x y r,g,b" ...
  local id="$1" img="$2" spec label x y want; shift 2
  if [ "$id" = root ]; then import -window root "$img" || return 1; else win_shot "$id" "$img" || return 1; fi
  for spec in "$@"; do
    read -r label x y want <<<"$spec"
    [ "$(win_pixel "$img" "$x" "$y")" = "$want" ] || return 1
  done
}

# Takes screenshots until the window shows the palette (up to 20 s), then
# checks it on the last one: win_shot_palette ID IMAGE "label x y r,g,b" ...
win_shot_palette() {
  local id="$1" img="$2"; shift 2
  krv_until 20 win_shot_shows "$id" "$img" "$@"
  win_palette "$img" "$@"
}

# A screenshot whose rectangle is the same as (or differs from) the one of
# an earlier screenshot: win_shot_region ID IMAGE same|differs EARLIER WxH+X+Y
win_shot_region() {
  win_shot "$1" "$2" && [ "$(win_differ "$4" "$2" "$5")" = "$3" ]
}

# The settings page laid out at 880 x 570: the folder field ends short of
# BROWSE, which stands where the wider field reached.
win_narrow_settings() {  # win_narrow_settings ID IMAGE
  win_shot "$1" "$2" && [ "$(win_pixel "$2" 450 372)" = 255,255,255 ] &&
    [ "$(win_pixel "$2" 780 359)" != 255,255,255 ]
}

# KRV-Client.exe with its update server unreachable: the refresh error
# stands, yet an invalid save shows its own error first; at 880 x 570 (the
# smallest size the frame allows) the settings page scrolls to its fields
# and SAVE SETTINGS, which saves.
window_short_settings() {  # window_short_settings CLIENT WORK ART CONFIG
  local client="$1" work="$2" art="$3" config="$4" pid id before x y
  wine "$client" >"$work/client-settings.log" 2>&1 &
  pid=$!
  if ! id=$(win_find); then
    win_check "KRV-Client.exe window appears again" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  # CHECK FOR UPDATES once it is drawn; its own message (information) goes
  # after 5 s, and the error stands.
  krv_until 20 win_shot_red "$id" "$work/poll.png" 320 275
  win_click "$id" 420 284
  win_shot_palette "$id" "$art/refresh-error.png" "status-light-failed 29 751 245,171,113" \
    "standing-error 275 717 109,44,54"
  before=$(sha256sum "$config")
  win_click "$id" 120 318  # Configuration
  krv_until 20 win_shot_shows "$id" "$work/standing.png" "url-field 1000 524 255,255,255"
  win_type_field "$id" 600 524 "http://league.example/manifest.json"
  win_click "$id" 372 660  # SAVE SETTINGS: the refusal in place of the standing error
  krv_until 10 win_shot_region "$id" "$art/save-refused.png" differs "$work/standing.png" \
    880x34+280+700
  # After 5 s the standing error is back.
  krv_until 20 win_shot_region "$id" "$art/save-refused-later.png" same "$work/standing.png" \
    880x34+280+700
  win_palette "$art/save-refused.png" "save-error 275 717 109,44,54"
  win_check "the refused save shows its own error, then the standing one returns" differs \
    "$(win_differ "$art/save-refused.png" "$art/save-refused-later.png" 880x34+280+700)"
  win_check "a refused save leaves config.json alone" "$before" "$(sha256sum "$config")"

  # The frame's corner down to 880 x 570, then further: it stops there.
  read -r x y _ _ <<<"$(win_geometry "$id" | tr , ' ')"
  win_drag $((x + 1187)) $((y + 787)) $((x + 877)) $((y + 567))
  krv_until 10 win_geometry_is "$id" "$x,$y,880,570"
  win_check "corner resize to the smallest size" "$x,$y,880,570" "$(win_geometry "$id")"
  win_drag $((x + 877)) $((y + 567)) $((x + 700)) $((y + 400))
  win_check "no smaller than 880 x 570" "$x,$y,880,570" "$(win_geometry "$id")"
  krv_until 20 win_narrow_settings "$id" "$art/settings-880x570.png"
  # A field scrolled out of sight gives up the keyboard: what is typed
  # then lands nowhere, and the field shows what it showed before.
  win_click "$id" 600 359; sleep 0.3  # into the folder field
  xdotool mousemove $((x + 600)) $((y + 300)); sleep 0.2
  xdotool click --repeat 6 --delay 100 5
  krv_until 10 win_shot_region "$id" "$work/poll.png" differs "$art/settings-880x570.png" \
    421x34+298+342
  xdotool type --delay 15 "zzz"; sleep 0.3
  xdotool click --repeat 6 --delay 100 4
  # Scrolled back, the field shows what it showed; were the typing in it,
  # it never would.
  krv_until 10 win_shot_region "$id" "$art/settings-880x570-back.png" same \
    "$art/settings-880x570.png" 421x34+298+342
  win_check "typing into a field scrolled out of sight changes nothing" same \
    "$(win_differ "$art/settings-880x570.png" "$art/settings-880x570-back.png" 421x34+298+342)"
  # Scrolled by five notches (300 pixels, short of its end: the Storage
  # card follows), the page shows the address field and SAVE SETTINGS.
  xdotool click --repeat 5 --delay 100 5
  win_shot_palette "$id" "$art/settings-880x570-scrolled.png" "url-field-scrolled 700 224 255,255,255"
  win_type_field "$id" 600 224 "https://127.0.0.1:9/manifest-v2.json"
  win_click "$id" 372 360  # SAVE SETTINGS
  krv_until 10 grep -q 'manifest-v2.json' "$config"
  win_check "SAVE SETTINGS at 880 x 570 saves" yes \
    "$(grep -q 'manifest-v2.json' "$config" && echo yes || echo no)"
  win_shot_palette "$id" "$art/settings-880x570-saved.png" "saved-message 275 497 31,63,65"
  win_close "$id" 700 120
  win_wait_exit "$pid"; win_check "closes after the settings" 0 $?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

win_picker_gone() { ! xdotool search --name '^Select Automobilista 2 game folder$' >/dev/null 2>&1; }
win_saved_folder_is() {  # win_saved_folder_is CONFIG FOLDER
  [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ams2Path"])' "$1" 2>/dev/null)" = "$2" ]
}

# BROWSE opens the system's folder dialog over the window, which keeps
# painting while it is open (its message line goes at its time); the
# folder chosen in it goes into the field, and SAVE SETTINGS saves it.
window_folder_picker() {  # window_folder_picker CLIENT WORK ART CONFIG
  local client="$1" work="$2" art="$3" config="$4" pid id dialog="" picked
  mkdir -p "$work/game2"; : >"$work/game2/AMS2.exe"
  picked=$(winepath -w "$work/game2" 2>/dev/null)
  wine "$client" >"$work/client-picker.log" 2>&1 &
  pid=$!
  if ! id=$(win_find); then
    win_check "KRV-Client.exe window appears for the picker" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  krv_until 20 win_shot_red "$id" "$work/poll.png" 320 275  # drawn: CHECK FOR UPDATES
  win_click "$id" 120 318  # Configuration
  krv_until 20 win_shot_shows "$id" "$work/poll.png" "url-field 1000 524 255,255,255"
  win_click "$id" 372 660; sleep 0.3    # SAVE SETTINGS: "Configuration saved." for 5 s
  win_click "$id" 1090 359              # BROWSE
  for _ in $(seq 1 120); do
    dialog=$(xdotool search --name '^Select Automobilista 2 game folder$' 2>/dev/null | head -n1)
    [ -n "$dialog" ] && break
    sleep 0.25
  done
  win_check "BROWSE opens the folder dialog" found "${dialog:+found}"
  if [ -n "$dialog" ]; then
    # The message behind the dialog, and once its 5 s are over, the window
    # drawn anew without it.
    krv_until 5 win_shot_shows "$id" "$art/picker-open.png" "saved-message 275 717 31,63,65"
    krv_until 20 win_shot_region "$id" "$art/picker-open-later.png" differs "$art/picker-open.png" \
      200x34+280+700
    import -window root "$art/picker-screen.png"
    win_check "the window repaints while the dialog is open" differs \
      "$(win_differ "$art/picker-open.png" "$art/picker-open-later.png" 200x34+280+700)"
    # The dialog's name field has the keyboard: the folder's path, Enter.
    xdotool type --delay 15 "$picked"; sleep 0.3
    xdotool key Return
    # A dialog that opened the folder rather than choosing it is still
    # there after a while (one that closes takes well under 15 s): Return
    # again chooses it. (A stray Return must not reach the window, where it
    # would press the focused BROWSE.)
    if ! krv_until 15 win_picker_gone; then
      xdotool key Return
      krv_until 10 win_picker_gone
    fi
    win_check "the dialog closes with the choice" gone \
      "$(win_picker_gone && echo gone || echo open)"
    win_click "$id" 372 660  # SAVE SETTINGS
    krv_until 10 win_saved_folder_is "$config" "$picked"
    win_shot "$id" "$art/picker-saved.png"
    win_check "the chosen folder is saved" "$picked" \
      "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ams2Path"])' "$config")"
  fi
  win_close "$id" 700 120
  win_wait_exit "$pid"; win_check "closes after the picker" 0 $?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

# An edit field that had the keyboard when another program took the
# activation gets it back when the window is active again: what is typed
# then goes on after what was typed before (nothing selected, nothing
# lost).
window_field_focus_back() {  # window_field_focus_back FIXTURE WORK ART
  local fixture="$1" work="$2" art="$3" pid id other
  wine "$fixture" --page settings >"$work/fixture-focus.log" 2>&1 &
  pid=$!
  if ! id=$(win_find); then
    win_check "fixture window appears for the field's focus" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  krv_until 20 win_shot_shows "$id" "$work/poll.png" "folder-field 800 359 255,255,255"
  win_click "$id" 600 359; sleep 0.3  # into the folder field
  xdotool type --delay 15 "abc"; sleep 0.5
  win_shot "$id" "$art/field-typed.png"
  # Another program takes the activation, then closes: the window is
  # active again.
  wine notepad >/dev/null 2>&1 &
  other=$!
  krv_until 20 xdotool search --name 'Notepad' >/dev/null 2>&1
  sleep 1
  xdotool key alt+F4
  win_wait_exit "$other" >/dev/null
  sleep 1
  xdotool type --delay 15 "xyz"; sleep 0.5
  win_shot "$id" "$art/field-after-activation.png"
  xdotool key BackSpace BackSpace BackSpace; sleep 0.5
  win_shot "$id" "$work/field-erased.png"
  # Right of "abc" (and of its caret): "xyz" now.
  win_check "typing after another program reaches the field again" differs \
    "$(win_differ "$art/field-typed.png" "$art/field-after-activation.png" 30x26+330+346)"
  # "abc" itself: kept, not selected and typed over.
  win_check "what was typed before stays" same \
    "$(win_differ "$art/field-typed.png" "$work/field-erased.png" 23x26+299+346)"
  win_close "$id" 700 120
  win_wait_exit "$pid"; win_check "closes after the field's focus" 0 $?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

# UPDATE ALL by real clicks on KRV-Client.exe against a league with a
# package whose archive is not the one its digest names between two good
# ones, and two packages that write one file (tests/cli/driver_cli.py's
# mixed league): the good ones are installed, the failure stands in the
# message line in the error look, the two in conflict show their badge and
# get nothing written.
# shellcheck disable=SC2086  # the demo's "x y" pairs split into two arguments
window_update_all_past_failure() {  # window_update_all_past_failure WORK ART
  local work="$1/mixed" art="$2" pid id league
  mkdir -p "$work"
  # shellcheck source=scripts/demo-lib.sh
  source "$KRV_ROOT/scripts/demo-lib.sh"
  league="$work/league"
  demo_server_start "$league" "$work" || { win_check "mixed league served" yes no; return 0; }
  python3 - "$KRV_ROOT/tests/cli" "$league" "$DEMO_PORT" <<'PY'
import sys, types
sys.path.insert(0, sys.argv[1])
import driver_cli
driver_cli.mixed_league(types.SimpleNamespace(league=sys.argv[2], port=int(sys.argv[3])))
PY
  DEMO_MANIFEST="http://127.0.0.1:$DEMO_PORT/mixed/manifest-v3.json"
  demo_xvfb_start "$work" || { demo_server_stop; win_check "mixed: Xvfb" yes no; return 0; }
  DEMO_LEAGUE="" demo_prepare "$work"
  wine "$KRV_BUILD/windows/KRV-Client.exe" >"$work/client.log" 2>&1 &
  pid=$!
  if id=$(demo_find); then
    sleep 3  # the start-up refresh and its scan
    demo_click "$id" $DEMO_NAV_CHAMPIONSHIPS
    win_check "mixed: the card of a package in conflict" yes \
      "$(krv_until 20 demo_badge_is "$id" 3 "128,36,36" "$art/mixed-conflict.png" && echo yes || echo no)"
    demo_click "$id" $DEMO_UPDATE_ALL
    win_check "mixed: UPDATE ALL asks" yes "$(krv_until 15 demo_box_shown && echo yes || echo no)"
    demo_confirm_yes
    krv_until 60 test -f "$DEMO_GAME/UserData/mx/two.txt"
    win_check "mixed: the package after the failure is installed" yes \
      "$([ -f "$DEMO_GAME/UserData/mx/two.txt" ] && echo yes || echo no)"
    win_check "mixed: so is the one before it" yes \
      "$([ -f "$DEMO_GAME/UserData/mx/one.txt" ] && echo yes || echo no)"
    win_check "mixed: nothing of the failed one nor of those in conflict" "no no" \
      "$([ -e "$DEMO_GAME/UserData/mx/bad.txt" ] && echo yes || echo no) $([ -e "$DEMO_GAME/UserData/KRV/bop_gt3.json" ] && echo yes || echo no)"
    krv_until 30 win_shot_shows "$id" "$art/mixed-failed.png" "error ${DEMO_MESSAGE% *} ${DEMO_MESSAGE#* } $DEMO_ERROR_FILL"
    win_palette "$art/mixed-failed.png" "error ${DEMO_MESSAGE% *} ${DEMO_MESSAGE#* } $DEMO_ERROR_FILL"
    demo_click "$id" $DEMO_CLOSE
    win_wait_exit "$pid"; win_check "mixed: closes" 0 $?
  else
    win_check "mixed: KRV-Client.exe window appears" found missing
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  demo_xvfb_stop
  demo_server_stop
}

win_box_shown() { xdotool search --name "^$1\$" >/dev/null 2>&1; }  # win_box_shown TITLE
win_box_gone() { ! win_box_shown "$1"; }
# Answers the box of a title with No, by its key.
win_box_no() {  # win_box_no TITLE
  local box
  box=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1)
  [ -n "$box" ] || return 1
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || xdotool windowfocus "$box"
  sleep 0.3
  xdotool key --window "$box" n
}

# The questions on the championships page each come in a box of their own
# title: REMOVE and RESTORE PREVIOUS on the helmets' card (with a recorded
# install), INSTALL UPDATE on the balance patch's. Each answered No.
window_questions() {  # window_questions FIXTURE WORK ART
  local pid id label x y title
  wine "$1" --history 1 >"$2/questions.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    sleep 2
    win_click "$id" 120 274
    sleep 1
    for label in "remove:1100:664:Remove a package" \
      "restore:977:664:Restore the previous version" \
      "install:1059:486:Confirm AMS2 installation"; do
      IFS=: read -r label x y title <<<"$label"
      win_click "$id" "$x" "$y"
      win_check "$label asks under the title \"$title\"" yes \
        "$(krv_until 15 win_box_shown "$title" && echo yes || echo no)"
      import -window root "$3/question-$label.png"
      win_box_no "$title"
      win_check "$label answered No closes its box" yes \
        "$(krv_until 10 win_box_gone "$title" && echo yes || echo no)"
    done
    win_close "$id"
    win_wait_exit "$pid"; win_check "questions fixture closes" 0 $?
  else
    win_check "questions fixture window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi
}

win_no_window() { ! xdotool search --name '^KRV Client - Korvane$' >/dev/null 2>&1; }

# A message too long for one line wraps to a second one in the message
# panel at the smallest window size, and no text runs into the panel's right
# end: against a short message, the second line's place differs and the
# strip at the panel's right end does not.
window_long_message() {  # window_long_message FIXTURE WORK ART
  local pid id kind text
  local long='Could not write C:\Program Files (x86)\Steam\steamapps\common\Automobilista 2\Vehicles\Textures\CustomLiveries\Overrides\KRV_GT3\Livery Folders\Team Korvane Racing Orange\kraken_livery_body_01.dds: Access is denied.'
  for kind in short long; do
    text="Access is denied."
    [ "$kind" = long ] && text="$long"
    # The window of the run before has gone first.
    krv_until 15 win_no_window
    wine "$1" --message "$text" >"$2/message-$kind.log" 2>&1 &
    pid=$!
    if id=$(win_find); then
      sleep 2
      xdotool windowsize "$id" 880 570
      krv_until 10 win_geometry_is "$id" "100,78,880,570"
      sleep 2
      win_shot "$id" "$3/message-$kind.png"
      win_close "$id" 600 200
      win_wait_exit "$pid" || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
    else
      win_check "message fixture window appears" found missing
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      return
    fi
  done
  win_check "a long message wraps to a second line" differs \
    "$(win_differ "$3/message-short.png" "$3/message-long.png" 560x10+285+507)"
  win_check "no text runs into the message panel's right end" same \
    "$(win_differ "$3/message-short.png" "$3/message-long.png" 9x44+846+475)"
}

# The window's record in config.json: "left,top,width,height,maximized".
win_place() {  # win_place CONFIG
  python3 -c 'import json,sys
w = json.load(open(sys.argv[1])).get("window") or {}
print(",".join(str(w.get(k)) for k in ("left", "top", "width", "height")) + "," +
      str(w.get("maximized")).lower())' "$1" 2>/dev/null
}

# Writes the window's record (none: removed), keeping the other settings.
win_set_place() {  # win_set_place CONFIG [JSON]
  python3 -c 'import json,sys
c = json.load(open(sys.argv[1]))
c.pop("window", None)
if len(sys.argv) > 2: c["window"] = json.loads(sys.argv[2])
json.dump(c, open(sys.argv[1], "w"), indent=2)' "$@"
}

# A double-click on the title bar, where no button is.
win_title_double_click() {  # win_title_double_click ID
  local g; g=$(win_geometry "$1"); IFS=, read -r x y _ _ <<<"$g"
  xdotool mousemove $((x + 600)) $((y + 22)) click --repeat 2 --delay 80 1
}

# The place across restarts and the title bar's double-click.
window_place_kept() {  # window_place_kept CLIENT WORK CONFIG
  local client="$1" work="$2" config="$3" pid id
  win_check "the place of the close is kept" "100,88,1230,800,false" "$(win_place "$config")"
  win_check "the close leaves the other settings as written" kept \
    "$(grep -qF '"autoCheck": false, "leagueTheme": "night", "keepBackups": "3",' "$config" &&
      echo kept)"
  wine "$client" >"$work/client-place.log" 2>&1 &
  pid=$!
  if ! id=$(win_find); then
    win_check "KRV-Client.exe window appears after the close" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return
  fi
  krv_until 10 win_geometry_is "$id" "100,88,1230,800"
  win_check "after a restart: the place and size of the last close" "100,88,1230,800" \
    "$(win_geometry "$id")"
  # Xvfb runs no window manager, and Wine leaves the size of a maximised
  # window to one: the X window keeps its restored size. What the window
  # keeps at its close tells its state: maximised, with the restored place.
  win_title_double_click "$id"
  sleep 1
  win_close "$id" 600 600
  win_wait_exit "$pid"; win_check "closes maximised" 0 $?
  win_check "maximised, the restored place is kept" "100,88,1230,800,true" "$(win_place "$config")"

  wine "$client" >"$work/client-place.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    # Started maximised, and so at its close. (A restore by a double-click
    # cannot be reached here: the maximised window's title bar lies where
    # Wine has no X window for it without a window manager.)
    sleep 2
    win_close "$id"
    win_wait_exit "$pid"; win_check "closes maximised after a restart" 0 $?
    win_check "after a restart: maximised again, the restored place kept" \
      "100,88,1230,800,true" "$(win_place "$config")"
  else
    win_check "KRV-Client.exe window appears maximised" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi

  # Saved on a monitor that is gone: centred on this screen.
  win_set_place "$config" '{"left": 3000, "top": 2000, "width": 1000, "height": 700, "dpi": 96, "maximized": false}'
  wine "$client" >"$work/client-place.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    krv_until 10 win_geometry_is "$id" "200,100,1000,700"
    win_check "a place off every screen comes back centred" "200,100,1000,700" \
      "$(win_geometry "$id")"
    win_close "$id" 500 500
    win_wait_exit "$pid"; win_check "closes after the move in" 0 $?
  else
    win_check "KRV-Client.exe window appears from a lost place" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi
  # The steps after this one expect the usual place.
  win_set_place "$config"
}

# Maximised at 100 %, then told its monitor is at 150 % with the usual
# suggestion of a rectangle (larger than the screen), and closed.
window_maximized_scale_change() {  # window_maximized_scale_change FIXTURE WORK
  local out="$2/maximized-place.txt"
  rm -f "$out"
  timeout 120 wine "$1" --maximized 1 --dpi-change 144 --place-out "$(winepath -w "$out")" \
    >"$2/maximized.log" 2>&1
  win_check "maximised through a scale change: closes" 0 $?
  win_check "maximised through a scale change: the restored place at the scale it was made at" \
    "100,78,1190,790,96,true" "$(sed -n 1p "$out" 2>/dev/null | tr -d '\r')"
  win_check "maximised through a scale change: on the work area" "0,0,1400,900 0,0,1400,900" \
    "$(sed -n 2p "$out" 2>/dev/null | tr -d '\r')"
}

window_tests() {
  local client="$KRV_BUILD/windows/KRV-Client.exe" fixture="$KRV_BUILD/windows/krv-window-fixture.exe"
  local art="$KRV_BUILD/artifacts" work="$KRV_BUILD/window-test"
  if [ ! -f "$client" ] || [ ! -f "$fixture" ]; then echo "window programs not built"; return 1; fi
  rm -rf "$work"; mkdir -p "$art" "$work/game"
  : >"$work/game/AMS2.exe"
  local game; game=$(winepath -w "$work/game" 2>/dev/null)

  local old_display="${DISPLAY-}"
  win_display_start "$work" 1400x900x24

  # The program itself, on a private settings file: no manifest, no network.
  # A key this version does not know and a value of the wrong type, which
  # the close leaves as they are.
  local appdata; appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
  mkdir -p "$appdata/Korvane/KRVClient"
  printf '{"ams2Path": %s, "manifestUrl": "https://127.0.0.1:9/manifest.json", "autoCheck": false, "leagueTheme": "night", "keepBackups": "3"}\n' \
    "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$game")" \
    >"$appdata/Korvane/KRVClient/config.json"
  wine "$client" >"$work/client.log" 2>&1 &
  local pid=$! id
  if id=$(win_find); then
    win_check "KRV-Client.exe place and size" "100,78,1190,790" "$(win_geometry "$id")"
    win_shot_palette "$id" "$art/dashboard.png" \
      "sidebar-rule 100 355 54,75,103" "title-rule 600 45 60,83,116" \
      "footer 960 786 10,22,39" "status-dot-unchecked 29 751 104,135,176" \
      "brand 24 125 221,36,65" "flag 124 88 237,244,255" "pill 924 72 24,41,61"
    # The title bar drags; the left edge and the top-left corner resize.
    win_drag 700 98 740 118
    krv_until 10 win_geometry_is "$id" "140,98,1190,790"
    win_check "title bar drag" "140,98,1190,790" "$(win_geometry "$id")"
    win_drag 142 400 112 400
    krv_until 10 win_geometry_is "$id" "110,98,1220,790"
    win_check "left edge resize" "110,98,1220,790" "$(win_geometry "$id")"
    win_drag 112 100 102 90
    krv_until 10 win_geometry_is "$id" "100,88,1230,800"
    win_check "corner resize" "100,88,1230,800" "$(win_geometry "$id")"
    win_shot_palette "$id" "$art/dashboard-resized.png" "footer 960 796 10,22,39"
    win_close "$id"
    win_wait_exit "$pid"; win_check "Alt+F4 closes, exit status" 0 $?
  else
    win_check "KRV-Client.exe window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi

  window_place_kept "$client" "$work" "$appdata/Korvane/KRVClient/config.json"
  window_short_settings "$client" "$work" "$art" "$appdata/Korvane/KRVClient/config.json"
  win_set_place "$appdata/Korvane/KRVClient/config.json"
  window_folder_picker "$client" "$work" "$art" "$appdata/Korvane/KRVClient/config.json"
  win_set_place "$appdata/Korvane/KRVClient/config.json"

  # A fixed state with packages in every status, paged through by clicks.
  wine "$fixture" --ams2 "$game" >"$work/fixture.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    sleep 3  # the first timer paint shows the default tab highlighted
    win_shot "$id" "$art/dashboard-packages.png"
    win_click "$id" 120 274
    win_shot_palette "$id" "$art/championships.png" \
      "up-to-date 372 380 15,95,62" "not-installed 372 485 109,44,54" \
      "update-required 372 590 116,80,39" "not-scanned 372 695 51,62,83" \
      "verified 998 380 16,84,56"
    win_click "$id" 120 318
    win_shot_palette "$id" "$art/settings.png" "folder-field 800 359 255,255,255" \
      "url-field 1000 524 255,255,255" "card-border 280 480 54,75,103"
    win_close "$id"
    win_wait_exit "$pid"; win_check "fixture closes" 0 $?
  else
    win_check "fixture window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi

  # Two packages that overwrite each other's file: their own badge and, in
  # place of the buttons, a pill that does nothing.
  wine "$fixture" --ams2 "$game" --conflict 1 >"$work/fixture-conflict.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    sleep 3
    win_click "$id" 120 274
    win_shot_palette "$id" "$art/championships-conflict.png" \
      "conflict-badge 372 695 128,36,36" "conflict-pill 998 695 84,24,28"
    win_close "$id"
    win_wait_exit "$pid"; win_check "conflict fixture closes" 0 $?
  else
    win_check "conflict fixture window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi

  window_field_focus_back "$fixture" "$work" "$art"
  window_questions "$fixture" "$work" "$art"
  window_long_message "$fixture" "$work" "$art"
  window_maximized_scale_change "$fixture" "$work"

  # A running job: the panel, and closing refused with a message.
  wine "$fixture" --job 50 >"$work/job.log" 2>&1 &
  pid=$!
  if id=$(win_find); then
    win_shot_palette "$id" "$art/job.png" "progress-bar 400 693 228,40,70" "track 900 693 53,74,98"
    # The refusal stands above the panel, in the error look, and leaves
    # CANCEL as it was; the program runs on.
    win_close "$id"
    win_shot_palette "$id" "$art/job-close-refused.png" "message-line-above-panel 275 603 109,44,54"
    win_check "close refused while a job runs" running "$(kill -0 "$pid" 2>/dev/null && echo running)"
    win_check "CANCEL unchanged under the message" same \
      "$(win_differ "$art/job.png" "$art/job-close-refused.png" 105x27+1041+713)"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  else
    win_check "job window appears" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi

  win_display_stop

  # A laptop screen: 1366 x 768 is lower than the usual window. The last
  # run left an install half done (its journal names a file it added): the
  # start undoes it and the message line says so.
  mkdir -p "$work/game/UserData"
  printf 'added by the install' >"$work/game/UserData/added.txt"
  python3 -c 'import json,sys; print(json.dumps({"journal": 1, "package": "gt3-skins",
      "name": "GT3 Skins", "game": sys.argv[1], "backup": sys.argv[2],
      "files": [{"path": "UserData/added.txt", "original": False}], "folders": []}))' \
    "$game" "$(winepath -w "$appdata/Korvane/KRVClient")\\Backups\\20260101-120000-gt3-skins" \
    >"$appdata/Korvane/KRVClient/install-journal.json"
  win_display_start "$work" 1366x768x24
  wine "$client" >"$work/laptop.log" 2>&1 &
  pid=$!
  if ! id=$(win_find) && ! kill -0 "$pid" 2>/dev/null; then
    # Ended without a window: Wine's start-up, not the client (which makes
    # its window first); say so, and start it once more.
    wait "$pid"
    echo "note: KRV-Client.exe ended without a window (status $?); started again" >&2
    tail -n 5 "$work/laptop.log" >&2
    krv_wine_restart
    wine "$client" >"$work/laptop.log" 2>&1 &
    pid=$!
    id=$(win_find)
  fi
  if [ -n "${id:-}" ]; then
    # The notice shows for 5 s from the start.
    krv_until 10 win_shot_shows root "$art/laptop-recovered.png" "recovery-notice 375 695 31,63,65"
    win_check "interrupted install undone at start" "gone gone" \
      "$([ -e "$work/game/UserData/added.txt" ] && echo kept || echo gone) $([ -e "$appdata/Korvane/KRVClient/install-journal.json" ] && echo kept || echo gone)"
    win_palette "$art/laptop-recovered.png" "recovery-notice 375 695 31,63,65"
    krv_until 10 win_geometry_is "$id" "100,0,1190,768"
    local g; g=$(win_geometry "$id")
    win_check "on 1366x768: shrunk to fit, place kept where it fits" "100,0,1190,768" "$g"
    IFS=, read -r x y w h <<<"$g"
    win_check "on 1366x768: the whole window on screen" yes \
      "$([ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1366 ] && [ $((y + h)) -le 768 ] && echo yes || echo no)"
    import -window root "$art/laptop-screen.png"
    win_palette "$art/laptop-screen.png" "footer-on-screen 1060 765 10,22,39"
    win_close "$id"
    win_wait_exit "$pid"; win_check "closes on the laptop screen" 0 $?
  else
    win_check "window appears on 1366x768" found missing
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  fi
  win_display_stop

  if [ -n "$old_display" ]; then export DISPLAY="$old_display"; else unset DISPLAY; fi
  wineserver -p >/dev/null 2>&1
  window_update_all_past_failure "$work" "$art"
  return 0
}

task window "window under Wine + Xvfb" --after "build-windows wine-prefix" --expect 90 --wine \
  -- window_tests
