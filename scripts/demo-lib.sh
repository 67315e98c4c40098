# shellcheck shell=bash
# The walk reads each step's outcome from $? right after it, and passes
# "x y" coordinate pairs unquoted so that they split into two arguments.
# shellcheck disable=SC2181,SC2086
# The sample league and the client under Wine, shared by the demo
# (scripts/run.sh) and the end-to-end test (scripts/test.d/80-e2e.sh).
# Sourced after scripts/lib.sh.

# Serves a freshly generated sample league: demo_server_start DIR LOGDIR [SLOW]
# Sets DEMO_PORT, DEMO_SERVER_PID and DEMO_MANIFEST (the manifest's address).
# With DEMO_SERVER_LOG set, the server appends every request's path to it;
# DEMO_SLOW_SECONDS sets how long a SLOW file takes (about six seconds).
demo_server_start() {
  local dir="$1" logs="$2" slow="${3:-}"
  mkdir -p "$dir" "$logs"
  rm -f "$logs/sample-server.port"
  python3 "$KRV_ROOT/scripts/sample-server.py" "$dir" --port-file "$logs/sample-server.port" \
    ${slow:+--slow "$slow"} ${DEMO_SLOW_SECONDS:+--slow-seconds "$DEMO_SLOW_SECONDS"} \
    ${DEMO_SERVER_LOG:+--log "$DEMO_SERVER_LOG"} \
    >"$logs/sample-server.log" 2>&1 &
  DEMO_SERVER_PID=$!
  for _ in $(seq 1 50); do [ -s "$logs/sample-server.port" ] && break; sleep 0.1; done
  [ -s "$logs/sample-server.port" ] || { echo "the sample server did not start"; return 1; }
  DEMO_PORT=$(cat "$logs/sample-server.port")
  # The league's addresses carry the port, so it is written once the port is known.
  python3 "$KRV_ROOT/scripts/make-sample-league.py" "$dir" "$DEMO_PORT" || return 1
  DEMO_MANIFEST="http://127.0.0.1:$DEMO_PORT/manifest-v3.json"
}

demo_server_stop() {
  if [ -n "${DEMO_SERVER_PID:-}" ]; then
    kill "$DEMO_SERVER_PID" 2>/dev/null || true
    wait "$DEMO_SERVER_PID" 2>/dev/null || true
  fi
  DEMO_SERVER_PID=""
  return 0
}

# A sample game folder (an empty AMS2.exe stands for the game) and a fresh
# client data folder in the Wine prefix whose config.json points at the
# sample league: demo_prepare WORK. Sets DEMO_GAME and DEMO_DATA (Unix paths).
demo_prepare() {
  local work="$1" appdata
  DEMO_GAME="$work/AMS2"
  rm -rf "$DEMO_GAME"; mkdir -p "$DEMO_GAME"
  : >"$DEMO_GAME/AMS2.exe"
  # An older copy of one livery file: installing replaces it and backs it up.
  mkdir -p "$DEMO_GAME/Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3"
  echo "<liveries>last season</liveries>" \
    >"$DEMO_GAME/Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/livery.xml"
  # Game files the league's manifest already has current (the endurance helmets).
  if [ -d "${DEMO_LEAGUE:-}/preinstalled" ]; then cp -r "$DEMO_LEAGUE/preinstalled/." "$DEMO_GAME/"; fi
  appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
  DEMO_DATA="$(winepath -u "$appdata" 2>/dev/null)/Korvane/KRVClient"
  rm -rf "$DEMO_DATA"; mkdir -p "$DEMO_DATA"
  python3 - "$(winepath -w "$DEMO_GAME" 2>/dev/null)" "$DEMO_MANIFEST" >"$DEMO_DATA/config.json" <<'PY'
import json, sys
print(json.dumps({"ams2Path": sys.argv[1], "manifestUrl": sys.argv[2], "autoCheck": True},
                 indent=2))
PY
}

# A private X display (Xvfb); Wine's desktop must belong to it, so the
# wineserver is restarted. Sets DEMO_XVFB_PID; demo_xvfb_stop undoes it.
demo_xvfb_start() {
  local work="$1"
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  DEMO_XVFB_PID=$!
  for _ in $(seq 1 40); do [ -s "$work/display" ] && break; sleep 0.25; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; return 1; }
  DEMO_OLD_DISPLAY="${DISPLAY-}"
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  krv_wine_restart
}

demo_xvfb_stop() {
  krv_wine_kill
  if [ -n "${DEMO_XVFB_PID:-}" ]; then
    kill "$DEMO_XVFB_PID" 2>/dev/null || true
    wait "$DEMO_XVFB_PID" 2>/dev/null || true
  fi
  DEMO_XVFB_PID=""
  if [ -n "${DEMO_OLD_DISPLAY:-}" ]; then export DISPLAY="$DEMO_OLD_DISPLAY"; else unset DISPLAY; fi
  wineserver -p >/dev/null 2>&1
  return 0
}

# The client window's X id, waiting up to 60 s for it (a start beside
# other builds and tests may take a while).
demo_find() {
  local id
  for _ in $(seq 1 120); do
    id=$(xdotool search --name '^KRV Client - Korvane$' 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

demo_origin() {  # "x y" of a window's top-left corner (0 0 once it has gone)
  local X=0 Y=0
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y)=')"
  echo "$X $Y"
}

# A click at client coordinates, then the pointer goes where no button is,
# so that hover looks do not colour the next screenshot.
demo_click() {  # demo_click ID X Y
  local x y; read -r x y <<<"$(demo_origin "$1")"
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
  sleep 0.3
  xdotool mousemove $((x + 600)) $((y + 130))
}

demo_shot() {  # demo_shot ID FILE
  local x y; read -r x y <<<"$(demo_origin "$1")"
  import -window root -crop "1190x790+${x}+${y}" +repage "$2"
}

# "r,g,b" of a pixel of an image.
demo_pixel() {
  convert "$1" -format "%[fx:round(255*p{$2,$3}.r)],%[fx:round(255*p{$2,$3}.g)],%[fx:round(255*p{$2,$3}.b)]" info:
}

# Answers the confirmation box of a title with Yes, by its key: the
# questions that undo (RESTORE PREVIOUS, REMOVE) have No as the default
# button.
demo_confirm_yes_in() {  # demo_confirm_yes_in TITLE
  local box
  box=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1)
  [ -n "$box" ] || return 1
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || xdotool windowfocus "$box"
  sleep 0.3
  xdotool key --window "$box" y
}
demo_confirm_yes() { demo_confirm_yes_in "Confirm AMS2 installation"; }

demo_box_titled() { xdotool search --name "^$1\$" >/dev/null 2>&1; }  # demo_box_titled TITLE
demo_box_shown() { demo_box_titled "Confirm AMS2 installation"; }

# Layout of the championships page with the sample league's two
# championships of this year (one row of tabs): the buttons of the package
# cards, in manifest order, at client coordinates.
DEMO_NAV_CHAMPIONSHIPS="120 274"
DEMO_CARD_BUTTON_X=1050
demo_card_y() { echo $(( 334 + 105 * $1 + 47 )); }
DEMO_CLOSE="1157 23"
DEMO_TAB_ENDURANCE="557 281"  # the second tab, "Korvane Endurance YEAR"
DEMO_UPDATE_ALL="885 184"
DEMO_CANCEL="1093 726"
# The message line's left end: above the job panel while a job runs, just
# above the footer otherwise; its fill for information and for errors.
DEMO_MESSAGE_JOB="275 603"
DEMO_MESSAGE="275 717"
DEMO_INFO_FILL="31,63,65"
DEMO_ERROR_FILL="109,44,54"

# Colours of the card badges at (372, card top + 46).
DEMO_UP_TO_DATE="15,95,62"
DEMO_UPDATE_REQUIRED="116,80,39"

demo_badge_is() {  # demo_badge_is ID CARD COLOUR SHOT
  demo_shot "$1" "$4" && [ "$(demo_pixel "$4" 372 $(( $(demo_card_y "$2") - 1 )))" = "$3" ]
}

# Red (a primary button) or not at a point of a screenshot.
demo_is_red() {  # demo_is_red IMAGE X Y
  local r g; IFS=, read -r r g _ <<<"$(demo_pixel "$1" "$2" "$3")"
  [ "$r" -gt 150 ] && [ "$g" -lt 110 ]
}

# The job panel's CANCEL button shows whole: its label's light pixels are
# there and no pixel of the message line's fills lies on it.
demo_cancel_visible() {  # demo_cancel_visible IMAGE
  local crop="${1%.png}-cancel.png" light stray
  convert "$1" -crop 105x27+1041+713 +repage "$crop"
  light=$(convert "$crop" -colorspace gray -threshold 70% -format "%[fx:round(mean*w*h)]" info:)
  stray=$(convert "$crop" txt:- | grep -ciE '#1F3F41|#6D2C36')
  [ "$light" -ge 20 ] && [ "$stray" -eq 0 ]
}

demo_job_panel_gone() {  # demo_job_panel_gone ID SHOT: the panel's track no longer drawn
  demo_shot "$1" "$2" && [ "$(demo_pixel "$2" 1040 693)" != "53,74,98" ]
}

demo_job_panel_shown() {  # demo_job_panel_shown ID SHOT
  demo_shot "$1" "$2" && [ "$(demo_pixel "$2" 1040 693)" = "53,74,98" ]
}

demo_box_gone() { ! demo_box_shown; }

demo_job_bar_started() {  # demo_job_bar_started ID SHOT: the progress bar is well under way
  demo_shot "$1" "$2" && demo_is_red "$2" 400 696
}

# The card's button is INSTALL UPDATE: red, and narrower than DOWNLOAD
# UPDATE, whose left end is red too.
demo_offers_install() {  # demo_offers_install ID CARD SHOT
  local y; y=$(demo_card_y "$2")
  demo_shot "$1" "$3" && ! demo_is_red "$3" 965 "$y" && demo_is_red "$3" 1100 "$y"
}

# No message line shows (it covers the lower cards' buttons while it does).
demo_message_gone() {  # demo_message_gone ID SHOT
  local at
  demo_shot "$1" "$2" || return 1
  at=$(demo_pixel "$2" $DEMO_MESSAGE)
  [ "$at" != "$DEMO_INFO_FILL" ] && [ "$at" != "$DEMO_ERROR_FILL" ]
}

# The card's button is a dark one (OPEN FILES), with no message line over it.
demo_offers_dark_button() {  # demo_offers_dark_button ID CARD SHOT
  local y; y=$(demo_card_y "$2")
  demo_message_gone "$1" "$3" && ! demo_is_red "$3" 1130 "$y"
}

# The message line above the job panel shows in the fill (info or error).
demo_job_message_is() {  # demo_job_message_is ID FILL SHOT
  demo_shot "$1" "$3" && [ "$(demo_pixel "$3" $DEMO_MESSAGE_JOB)" = "$2" ]
}

# The championship tab at a point is the one shown (red).
demo_tab_shown() {  # demo_tab_shown ID X Y SHOT
  demo_shot "$1" "$4" && demo_is_red "$4" "$2" "$3"
}

demo_has_download() { compgen -G "$DEMO_DATA/Downloads/$1" >/dev/null; }
# What the client keeps about broken-off downloads (resume records), out of Downloads.
demo_has_state() { compgen -G "$DEMO_DATA/.download-state/$1" >/dev/null; }
demo_file_is() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }
demo_manifest_sha() {  # the manifest's digest of a file path
  python3 - "$DEMO_LEAGUE/manifest-v3.json" "$1" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
print(next(f["sha256"] for c in m["championships"] for p in c["packages"] for f in p["files"]
           if f["path"] == sys.argv[2]))
PY
}

# The walk through the main road, by clicks: the refreshed championship,
# DOWNLOAD UPDATE, INSTALL UPDATE answered with Yes (an archive package and
# a files-source one), a download with its CANCEL in view, closing refused
# during it and CANCEL pressed, the manual mod's OPEN FILES, then UPDATE ALL
# of the endurance championship in one job. Each step's screenshot goes to
# SHOTS; each outcome goes to the function CHECK as "label expected actual".
demo_walk() {  # demo_walk ID SHOTS CHECK
  local id="$1" shots="$2" check="$3" y0 y1 y3 livery sha
  y0=$(demo_card_y 0); y1=$(demo_card_y 1); y3=$(demo_card_y 3)
  livery="Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/livery.xml"

  demo_click "$id" $DEMO_NAV_CHAMPIONSHIPS
  krv_until 40 demo_badge_is "$id" 0 "$DEMO_UPDATE_REQUIRED" "$shots/01-refreshed.png"
  "$check" "refresh shows the championship with its packages scanned" yes "$([ $? -eq 0 ] && echo yes || echo no)"

  demo_click "$id" "$DEMO_CARD_BUTTON_X" "$y0"
  krv_until 30 demo_has_download 'gt3-skins@1.0.zip'
  "$check" "DOWNLOAD UPDATE stores the archive" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  # A timer paint later the card offers INSTALL UPDATE.
  krv_until 15 demo_offers_install "$id" 0 "$shots/02-downloaded.png"
  "$check" "card offers INSTALL UPDATE (DOWNLOAD UPDATE gone)" no \
    "$(demo_is_red "$shots/02-downloaded.png" 965 "$y0" && echo yes || echo no)"
  # The card may turn before the job's outcome shows in the message line: a
  # caller that reads it there takes the shot again (DEMO_OUTCOME_SHOT ID SHOT).
  [ -z "${DEMO_OUTCOME_SHOT:-}" ] || "$DEMO_OUTCOME_SHOT" "$id" "$shots/02-downloaded.png"

  demo_click "$id" "$DEMO_CARD_BUTTON_X" "$y0"
  krv_until 15 demo_box_shown
  "$check" "INSTALL UPDATE asks for confirmation" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  sleep 0.5
  import -window root "$shots/03-confirm.png"
  demo_confirm_yes
  krv_until 40 demo_badge_is "$id" 0 "$DEMO_UP_TO_DATE" "$shots/04-installed.png"
  "$check" "after installing the card shows UP TO DATE" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  [ -z "${DEMO_OUTCOME_SHOT:-}" ] || "$DEMO_OUTCOME_SHOT" "$id" "$shots/04-installed.png"
  sha=$(demo_manifest_sha "$livery")
  "$check" "installed file in the game folder" yes \
    "$(demo_file_is "$DEMO_GAME/$livery" "$sha" && echo yes || echo no)"
  "$check" "replaced file kept in a backup folder" yes \
    "$(compgen -G "$DEMO_DATA/Backups/*-gt3-skins/$livery" >/dev/null && echo yes || echo no)"

  # The files-source package: its files one by one into the store, then installed.
  demo_click "$id" "$DEMO_CARD_BUTTON_X" "$y1"
  krv_until 30 demo_has_download 'gt3-bop@3-files/.complete'
  "$check" "files-source download completes its store" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  krv_until 15 demo_offers_install "$id" 1 "$shots/05-files-downloaded.png"
  demo_click "$id" "$DEMO_CARD_BUTTON_X" "$y1"
  krv_until 15 demo_box_shown && demo_confirm_yes
  krv_until 40 demo_badge_is "$id" 1 "$DEMO_UP_TO_DATE" "$shots/05-files-installed.png"
  "$check" "files-source package installed: UP TO DATE" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  sha=$(demo_manifest_sha "UserData/KRV/rules.txt")
  "$check" "files-source file in the game folder" yes \
    "$(demo_file_is "$DEMO_GAME/UserData/KRV/rules.txt" "$sha" && echo yes || echo no)"

  # The manual mod downloads slowly in the demo: its job panel stands a
  # while. The message line stands above the panel, CANCEL stays in view.
  # Its button takes the click once the message of the download before
  # (5 s) no longer covers it.
  krv_until 15 demo_message_gone "$id" "$shots/05-message-gone.png"
  demo_click "$id" "$DEMO_CARD_BUTTON_X" "$y3"
  krv_until 10 demo_job_message_is "$id" "$DEMO_INFO_FILL" "$shots/06-downloading.png"
  "$check" "a message during a job stands above the job panel" "$DEMO_INFO_FILL" \
    "$(demo_pixel "$shots/06-downloading.png" $DEMO_MESSAGE_JOB)"
  "$check" "CANCEL in view while the message shows" yes \
    "$(demo_cancel_visible "$shots/06-downloading.png" && echo yes || echo no)"
  demo_click "$id" $DEMO_CLOSE
  krv_until 10 demo_job_message_is "$id" "$DEMO_ERROR_FILL" "$shots/07-close-refused.png"
  "$check" "close during a job keeps the window" yes \
    "$(xdotool search --name '^KRV Client - Korvane$' >/dev/null 2>&1 && echo yes || echo no)"
  "$check" "close during a job shows its refusal as an error" "$DEMO_ERROR_FILL" \
    "$(demo_pixel "$shots/07-close-refused.png" $DEMO_MESSAGE_JOB)"
  "$check" "CANCEL in view under the refusal" yes \
    "$(demo_cancel_visible "$shots/07-close-refused.png" && echo yes || echo no)"
  demo_click "$id" $DEMO_CANCEL
  krv_until 15 demo_job_panel_gone "$id" "$shots/08-cancelled.png"
  "$check" "CANCEL ends the download" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  "$check" "the cancel is told once, not as an error" "$DEMO_INFO_FILL" \
    "$(demo_pixel "$shots/08-cancelled.png" $DEMO_MESSAGE)"
  "$check" "a cancelled download stores no archive" no \
    "$(demo_has_download 'ostrel-ring@2.1.zip' || demo_has_download 'krv-*.krv-part' && echo yes || echo no)"
  "$check" "a cancelled download keeps what it received, with its record, for a resume" yes \
    "$(demo_has_download 'ostrel-ring@2.1.zip.part' && demo_has_state 'ostrel-ring@2.1.zip.resume' && echo yes || echo no)"
  "$check" "no resume record among the downloads" no \
    "$(demo_has_download '*.resume' && echo yes || echo no)"

  # "Operation cancelled" covers the card's lower part for 5 seconds; the
  # part of its button above the line takes the click.
  demo_click "$id" "$DEMO_CARD_BUTTON_X" $((y3 - 12))
  krv_until 60 demo_has_download 'ostrel-ring@2.1.zip'
  "$check" "manual mod downloaded" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  "$check" "its part and record gone once it is stored" no \
    "$(demo_has_download 'ostrel-ring@2.1.zip.part' || demo_has_state 'ostrel-ring@2.1.zip.resume' && echo yes || echo no)"
  krv_until 15 demo_offers_dark_button "$id" 3 "$shots/09-manual-mod.png"
  "$check" "manual mod offers OPEN FILES (a dark button, not INSTALL UPDATE)" no \
    "$(demo_is_red "$shots/09-manual-mod.png" 1130 "$y3" && echo yes || echo no)"

  demo_update_all "$id" "$shots" "$check"
}

# UPDATE ALL of the endurance championship: its archive and its
# files-source package are downloaded and installed in one job, the third
# package is already current. One confirmation, then every card UP TO DATE.
demo_update_all() {  # demo_update_all ID SHOTS CHECK
  local id="$1" shots="$2" check="$3" sha i
  demo_click "$id" $DEMO_TAB_ENDURANCE
  krv_until 10 demo_badge_is "$id" 2 "$DEMO_UP_TO_DATE" "$shots/10-endurance.png"
  "$check" "endurance: the helmets are current from the start" yes \
    "$([ $? -eq 0 ] && echo yes || echo no)"
  "$check" "UPDATE ALL offered beside REFRESH UPDATES" yes \
    "$(demo_is_red "$shots/10-endurance.png" 830 184 && echo yes || echo no)"
  demo_click "$id" $DEMO_UPDATE_ALL
  krv_until 15 demo_box_shown
  "$check" "UPDATE ALL asks once for confirmation" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  sleep 0.5
  import -window root "$shots/11-update-all-confirm.png"
  demo_confirm_yes
  krv_until 10 demo_box_gone
  krv_until 10 demo_job_panel_shown "$id" "$shots/12-update-all-running.png"
  "$check" "UPDATE ALL runs as one job with its panel" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  krv_until 20 demo_job_bar_started "$id" "$shots/12-update-all-running.png"
  "$check" "the job's progress bar advances" yes "$([ $? -eq 0 ] && echo yes || echo no)"
  for i in 0 1 2; do
    krv_until 60 demo_badge_is "$id" "$i" "$DEMO_UP_TO_DATE" "$shots/13-update-all-done.png"
    "$check" "after UPDATE ALL card $((i + 1)) of 3 shows UP TO DATE" yes \
      "$([ $? -eq 0 ] && echo yes || echo no)"
  done
  "$check" "no second confirmation" no "$(demo_box_shown && echo yes || echo no)"
  sha=$(demo_manifest_sha "UserData/KRV/endurance_rules.txt")
  "$check" "UPDATE ALL installed the files-source package" yes \
    "$(demo_file_is "$DEMO_GAME/UserData/KRV/endurance_rules.txt" "$sha" && echo yes || echo no)"
  sha=$(demo_manifest_sha "Vehicles/Textures/CustomLiveries/Overrides/KRV_ENDU/krv_endu_03.dds")
  "$check" "UPDATE ALL installed the archive package" yes \
    "$(demo_file_is "$DEMO_GAME/Vehicles/Textures/CustomLiveries/Overrides/KRV_ENDU/krv_endu_03.dds" \
      "$sha" && echo yes || echo no)"
  "$check" "the current package was not downloaded" no \
    "$(demo_has_download 'endu-helmets*' && echo yes || echo no)"
}
