# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# End to end under Wine + Xvfb, by real clicks (xdotool) on KRV-Client.exe
# against the sample league served on 127.0.0.1: the start-up refresh shows
# this year's championships, VERIFY ALL names the package whose file
# differs, DOWNLOAD UPDATE then INSTALL UPDATE (answered
# Yes) turn the card to UP TO DATE with the files in the sample game folder
# and the replaced one in a backup folder, CANCEL stays in view and cancels
# a download, closing during a job is refused with the message, the manual
# mod offers OPEN FILES after its download, and UPDATE ALL brings the
# endurance championship (an archive, a files source, one already current)
# to UP TO DATE in one job; RESTORE PREVIOUS on the first card (answered
# Yes) puts back the file its install replaced. The message line's outcome
# of VERIFY ALL, a download and an install is read off the screenshots
# (tesseract). Screenshots of each step land in build/artifacts/e2e/.
# shellcheck source=scripts/demo-lib.sh
source "$KRV_ROOT/scripts/demo-lib.sh"

e2e_check() {  # e2e_check LABEL EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: e2e: $1: expected $2, got $3"
    failed=$((failed + 1)); status=1
  fi
}

# The message line's text as a screenshot shows it (tesseract reads it).
e2e_message_text() {  # e2e_message_text SHOT
  local line="${1%.png}-line.png"
  convert "$1" -crop 896x50+270+692 +repage -resize 300% -colorspace Gray -negate "$line" &&
    tesseract "$line" - --psm 7 2>/dev/null | sed '/^[[:space:]]*$/d'
}

e2e_message_says() {  # e2e_message_says ID TEXT SHOT
  demo_shot "$1" "$3" && e2e_message_text "$3" | grep -qF "$2"
}

# VERIFY ALL on the sample game folder, whose one older livery file is the
# GT3 livery pack's: the end of the check names that package, and never
# says that everything was verified.
e2e_verify_all() {  # e2e_verify_all ID SHOTS
  local id="$1" shots="$2" box said
  # shellcheck disable=SC2086  # "x y" splits into two arguments
  demo_click "$id" $DEMO_NAV_CHAMPIONSHIPS
  krv_until 40 demo_badge_is "$id" 0 "$DEMO_UPDATE_REQUIRED" "$shots/00-scanned.png"
  demo_click "$id" 120 318  # Configuration
  sleep 1
  demo_click "$id" 969 359  # VERIFY ALL
  krv_until 15 xdotool search --name '^Verify all AMS2 files$' >/dev/null
  box=$(xdotool search --name '^Verify all AMS2 files$' 2>/dev/null | head -n1)
  e2e_check "VERIFY ALL asks first" yes "$([ -n "$box" ] && echo yes || echo no)"
  [ -n "$box" ] || return 0
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || xdotool windowfocus "$box"
  sleep 0.3
  xdotool key --window "$box" y
  krv_until 60 e2e_message_says "$id" "(UPDATE REQUIRED)" "$shots/00-verify-all.png"
  said=$(e2e_message_text "$shots/00-verify-all.png")
  e2e_check "VERIFY ALL names what differs: $said" yes \
    "$(grep -qE '^[0-9]+ files read: 1 differs and 3 are missing in GT3 Livery Pack \(UPDATE REQUIRED\)$' <<<"$said" &&
      echo yes || echo no)"
}

# Takes the shot again, for at most 15 s, until the message line tells a
# download's or an install's outcome: the badge the walk waits for is
# published before the job has ended and its outcome shows.
e2e_outcome_in() {  # e2e_outcome_in ID SHOT
  demo_shot "$1" "$2" && e2e_message_text "$2" | grep -qE ' (downloaded|installed): '
}
e2e_outcome_shot() {  # e2e_outcome_shot ID SHOT
  krv_until 15 e2e_outcome_in "$1" "$2" || true
}

# What the walk's first download and install told when they ended.
e2e_outcomes() {  # e2e_outcomes SHOTS
  local said
  said=$(e2e_message_text "$1/02-downloaded.png")
  e2e_check "the download tells its outcome: $said" yes \
    "$(grep -qE '^GT3 Livery Pack 1\.0 downloaded: [0-9.]+ KB$' <<<"$said" && echo yes || echo no)"
  said=$(e2e_message_text "$1/04-installed.png")
  e2e_check "the install tells its outcome: $said" yes \
    "$(grep -qE '^GT3 Livery Pack 1\.0 installed: 4 files, backups kept$' <<<"$said" &&
      echo yes || echo no)"
}

# RESTORE PREVIOUS on the GT3 livery card, which the walk installed: asked,
# answered Yes, the livery the install replaced is back in the game folder
# and the card asks for the update again.
e2e_restore() {  # e2e_restore ID SHOTS
  local id="$1" shots="$2" y0 kept sha
  local livery="Vehicles/Textures/CustomLiveries/Overrides/KRV_GT3/livery.xml"
  y0=$(demo_card_y 0)
  kept=$(compgen -G "$DEMO_DATA/Backups/*-gt3-skins/$livery" | head -n1)
  [ -n "$kept" ] && sha=$(sha256sum "$kept" | cut -d' ' -f1)
  demo_click "$id" 330 281  # the first tab, the GT3 championship
  krv_until 15 demo_tab_shown "$id" 330 281 "$shots/14-restore-offered.png"
  # RESTORE PREVIOUS stands above the card's action button, left of REMOVE.
  demo_click "$id" 979 $((y0 - 32))
  e2e_check "RESTORE PREVIOUS asks under its own title" yes \
    "$(krv_until 15 demo_box_titled "Restore the previous version" && echo yes || echo no)"
  demo_confirm_yes_in "Restore the previous version"
  e2e_check "RESTORE PREVIOUS puts back the livery the install replaced" yes \
    "$(krv_until 40 demo_file_is "$DEMO_GAME/$livery" "${sha:-none}" && echo yes || echo no)"
  e2e_check "after the restore the card asks for the update again" yes \
    "$(krv_until 40 demo_badge_is "$id" 0 "$DEMO_UPDATE_REQUIRED" "$shots/15-restored.png" &&
      echo yes || echo no)"
}

e2e_tests() {
  local client="$KRV_BUILD/windows/KRV-Client.exe" work="$KRV_BUILD/e2e"
  local shots="$KRV_BUILD/artifacts/e2e" pid id
  [ -f "$client" ] || { echo "KRV-Client.exe not built"; return 1; }
  rm -rf "$work" "$shots"; mkdir -p "$work" "$shots"
  DEMO_LEAGUE="$work/league"
  # The slow files take 20 s: the manual mod's download is still under way
  # when CANCEL is pressed, however long the steps before it take.
  DEMO_SLOW_SECONDS=20 demo_server_start "$DEMO_LEAGUE" "$work" ostrel-ring,endurance-liveries || return 1
  demo_xvfb_start "$work" || { demo_server_stop; return 1; }
  demo_prepare "$work"

  wine "$client" >"$work/client.log" 2>&1 &
  pid=$!
  if id=$(demo_find); then
    e2e_verify_all "$id" "$shots"
    DEMO_OUTCOME_SHOT=e2e_outcome_shot demo_walk "$id" "$shots" e2e_check
    e2e_outcomes "$shots"
    e2e_restore "$id" "$shots"
    # With no job running the window closes, and the program ends with 0.
    # shellcheck disable=SC2086  # "x y" splits into two arguments
    demo_click "$id" $DEMO_CLOSE
    local rc=124 i
    for _ in $(seq 1 60); do
      kill -0 "$pid" 2>/dev/null || { wait "$pid"; rc=$?; break; }
      sleep 0.5
    done
    e2e_check "close without a job ends the program with status 0" 0 "$rc"
  else
    e2e_check "KRV-Client.exe window appears" found missing
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  demo_xvfb_stop
  demo_server_stop
  echo "e2e screenshots: $shots"
  return 0
}

task e2e "end to end under Wine + Xvfb" --after "build-windows wine-prefix" --expect 55 --wine \
  -- e2e_tests
