# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The setup program: its unit tests (portable pieces natively, everything
# under Wine), then black-box runs of krv-setup.exe under Wine and Xvfb with
# LOCALAPPDATA and the account's Desktop and Start-menu folders pointed at
# test folders whose names hold Czech, Hebrew and Japanese letters, and a
# recording stand-in powershell.exe first on PATH. Screenshots go to
# build/artifacts/.
#
# Wine hands every shortcut that is saved to winemenubuilder, which would put
# icons and menu entries into the Linux desktop: it is disabled for every
# Wine program started here.
SE_WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

run_setup_native_tests() {
  local log="$KRV_BUILD/logs/setup-native-tests.log"
  "$KRV_BUILD/native/krv-setup-tests" >"$log" 2>&1
  local rc=$?
  count_gtest "$log"
  grep -E '^\[  (FAILED|PASSED) ' "$log"
  return "$rc"
}

run_setup_windows_tests() {
  local log="$KRV_BUILD/logs/setup-windows-tests.log"
  # Output to a file: Wine helper processes keep inherited pipes open.
  (cd "$KRV_BUILD/windows" &&
    WINEDLLOVERRIDES="$SE_WINEDLLOVERRIDES" timeout 300 wine krv-setup-tests.exe >"$log" 2>&1)
  local rc=$?
  count_gtest "$log"
  grep -E '^\[  (FAILED|PASSED) |: Failure' "$log"
  return "$rc"
}

# The unit tests under Wine point the account's shell folders at test
# folders, as the black-box runs do: each has a prefix of its own.
task setup-native "setup unit tests (native)" --after build-native --expect 1 -- \
  krv_if_built "$KRV_BUILD/native/krv-setup-tests" run_setup_native_tests
task setup-wine "setup unit tests (Wine)" --after "build-windows wine-prefix" --expect 10 --wine -- \
  krv_if_built "$KRV_BUILD/windows/krv-setup-tests.exe" run_setup_windows_tests

# ------------------------------------------------------------ black-box runs
SE="$KRV_BUILD/setup-e2e"
SE_WIN="$KRV_BUILD/windows"

se_winpath() { echo "Z:${1//\//\\}"; }

se_check() {  # se_check LABEL command...
  local label="$1"; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: setup: $label"
    failed=$((failed + 1)); status=1
  fi
}

# Starts a program under Wine with LOCALAPPDATA=$1 through a batch file (Wine
# sets its own LOCALAPPDATA for programs started directly); sets SE_PID, and
# the exit status lands in $SE/rc. The paths reach the batch file through
# variables of Wine's environment, which keep every letter: the batch file's
# own text is read in the OEM code page.
se_start() {
  local lad="$1" exe="$2"; shift 2
  rm -f "$SE/rc"
  printf '@set LOCALAPPDATA=%%SE_LAD%%\r\n@"%%SE_EXE%%" %s\r\n@exit /b %%errorlevel%%\r\n' \
    "$*" >"$SE/run.cmd"
  (SE_LAD="$(se_winpath "$lad")" SE_EXE="$(se_winpath "$exe")" \
    FAKE_PS_RECORD="$(se_winpath "$SE/rec")" WINEPATH="$(se_winpath "$SE/bin")" \
    WINEDLLOVERRIDES="$SE_WINEDLLOVERRIDES" \
    wine cmd /c "$(se_winpath "$SE/run.cmd")" >>"$SE/wine.log" 2>&1; echo $? >"$SE/rc") &
  SE_PID=$!
}

# The account's Desktop and Start-menu Programs folders, pointed at test
# folders for the black-box runs and restored afterwards. The saved values
# stay outside $SE until they are restored, so a run that ended early is
# mended by the next one instead of saving its test folders as the originals.
SE_SHELL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
SE_SHELL_SAVED="$KRV_BUILD/setup-shell-folders.reg"
se_point_shell_folders() {
  { [ -s "$SE_SHELL_SAVED" ] ||
    wine reg export "$SE_SHELL_KEY" "$(se_winpath "$SE_SHELL_SAVED")" /y >/dev/null 2>&1; } &&
    wine reg add "$SE_SHELL_KEY" /v Desktop /t REG_EXPAND_SZ /d "$(se_winpath "$1")" /f \
      >/dev/null 2>&1 &&
    wine reg add "$SE_SHELL_KEY" /v Programs /t REG_EXPAND_SZ /d "$(se_winpath "$2")" /f \
      >/dev/null 2>&1
}
se_restore_shell_folders() {
  wine reg import "$(se_winpath "$SE_SHELL_SAVED")" >/dev/null 2>&1 && rm -f "$SE_SHELL_SAVED"
}

# True when the file holds the text in UTF-16 (as a shortcut keeps its paths).
se_holds_utf16() {
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$2"
}

se_window() {  # the id of the window with exactly this title, within 60 s
  # Only mapped windows: Wine keeps a closed message box's X window around.
  timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

se_gone() {  # true once the window has disappeared (30 s)
  local i
  for _ in $(seq 300); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

se_key() { xdotool windowfocus --sync "$1" key "$2"; }

se_click() {  # a real pointer click at client offset x, y of window $1
  local X=0 Y=0  # stays 0 when the window is missing, so a failed step does not end the run
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y)=')"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
# Whether the setup's window is drawn: its Install button's face in place
# (a click on a window shown but not yet drawn may be lost).
se_drawn() {  # se_drawn WINDOW
  local X=0 Y=0
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y)=')"
  import -window root "$SE/drawn.png" 2>/dev/null &&
    [ "$(convert "$SE/drawn.png" -format "%[fx:round(255*p{$((X + 295)),$((Y + 262))}.r)]" info:)" = 245 ]
}
se_click_install() {
  krv_until 30 se_drawn "$1"
  se_click "$1" $((287 + 75)) $((254 + 16))
}
se_click_cancel() { se_click "$1" $((449 + 50)) $((254 + 16)); }

# se_start, then the id of the setup's window in SE_W. A start that ends without
# ever showing a window (Wine's own start-up failing, not the setup: the
# setup shows its window before it does anything) is reported with its
# status and Wine's last words, and made once more.
se_start_window() {  # se_start_window LAD EXE [ARGS...]
  se_start "$@"
  SE_W=$(se_window "KRV Client Setup - Korvane")
  if [ -z "$SE_W" ] && [ -s "$SE/rc" ]; then
    echo "note: $(basename "$2") ended without a window (status $(cat "$SE/rc")); started again" >&2
    tail -n 5 "$SE/wine.log" >&2
    wait "$SE_PID" 2>/dev/null
    krv_wine_restart
    se_start "$@"
    SE_W=$(se_window "KRV Client Setup - Korvane")
  fi
}

se_ended_ok() {  # the started program ended (within 60 s) with status 0
  local i
  for _ in $(seq 600); do
    [ -s "$SE/rc" ] && break
    sleep 0.1
  done
  if [ ! -s "$SE/rc" ]; then
    # Still running: end this prefix's Windows processes so the next run
    # starts clean, then restart the server.
    krv_wine_kill; wait "$SE_PID" 2>/dev/null
    wineserver -p >/dev/null 2>&1
    return 1
  fi
  wait "$SE_PID" 2>/dev/null
  [ "$(cat "$SE/rc")" = "0" ]
}

se_records() { compgen -G "$SE/rec/*.done" | wc -l; }
se_records_reach() { [ "$(se_records)" -ge "$1" ]; }  # se_records_reach N

# Whether a process of this run's Wine prefix has a command line that
# matches the pattern (other runs on the machine have prefixes of their own).
se_running_here() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

se_not_running_here() { ! se_running_here "$1"; }

se_shot() { mkdir -p "$KRV_BUILD/artifacts"; import -window root "$KRV_BUILD/artifacts/$1"; }
se_same() { cmp -s "$1" "$2"; }
se_absent() { [ ! -e "$1" ]; }
se_state() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

setup_blackbox() {
  # Letters from three scripts that no single ANSI code page holds.
  local letters
  letters="Ji$(printf '\xc5\x99\xc3\xad') $(printf '\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d') $(printf '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e')"
  local lad="$SE/AppData $letters/Local"
  local desktop="$SE/Plocha $letters" programs="$SE/Start $letters/Programs"
  rm -rf "$SE"; mkdir -p "$SE/rec" "$SE/bin" "$lad" "$SE/lad2" "$desktop" "$programs"
  cp "$SE_WIN/krv-fake-powershell.exe" "$SE/bin/powershell.exe"
  Xvfb -displayfd 7 -screen 0 1280x900x24 7>"$SE/display" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$SE/display" ] && break; sleep 0.1; done
  DISPLAY=":$(cat "$SE/display")"
  export DISPLAY
  # A Wine desktop made earlier without a display would refuse the first
  # window: restart the server so that the desktop is made on this display.
  krv_wine_restart
  se_check "shell folders pointed at the test" se_point_shell_folders "$desktop" "$programs"
  local dir="$lad/Programs/Korvane/KRV Client" w box

  # Ready state, Install through a real click, the launch question answered No.
  se_start "$lad" "$SE_WIN/krv-setup.exe"
  w=$(se_window "KRV Client Setup - Korvane")
  se_check "window shown" test -n "$w"
  sleep 0.5; se_shot setup-ready.png
  se_click_install "$w"
  box=$(se_window "KRV Client Setup")
  se_check "launch question shown" test -n "$box"
  se_shot setup-launch-question.png
  se_key "$box" n
  se_check "setup ends with status 0 after No" se_ended_ok
  se_check "installed client equals the build's" se_same "$SE_WIN/KRV-Client.exe" "$dir/KRV-Client.exe"
  se_check "uninstaller is the setup" se_same "$SE_WIN/krv-setup.exe" "$dir/Uninstall-KRV-Client.exe"
  se_check "no temporary file" se_absent "$dir/KRV-Client-new.exe.tmp"
  se_check "no backup on first install" se_absent "$dir/KRV-Client.backup.exe"
  se_check "registration ran once" test "$(se_records)" = 1
  se_check "registration script recorded" grep -q "New-ItemProperty -Path \$key -Name 'UninstallString'" "$SE/rec/001.ps1"
  se_check "registration script catches its own failure" grep -qx 'guarded=yes' "$SE/rec/001.info"
  se_check "registration saw the Unicode LOCALAPPDATA" grep -qxF "localappdata=$(se_winpath "$lad")" "$SE/rec/001.info"
  se_check "desktop shortcut made" se_holds_utf16 "$desktop/KRV Client.lnk" "$(se_winpath "$dir")"
  se_check "Start-menu shortcut made" se_holds_utf16 "$programs/Korvane/KRV Client.lnk" "$(se_winpath "$dir")"
  se_check "client not started after No" se_not_running_here 'Korvane.KRV Client.KRV-Client\.exe'

  # The installed uninstaller started without --uninstall is the setup; it
  # installs again without copying itself onto itself, also when its path
  # is spelled in other letter case (Windows names ignore case).
  se_start "$lad" "$lad/PROGRAMS/korvane/krv client/UNINSTALL-krv-client.EXE" /uninstall -uninstall
  w=$(se_window "KRV Client Setup - Korvane")
  se_check "uninstaller without --uninstall shows the window" test -n "$w"
  se_click_install "$w"
  box=$(se_window "KRV Client Setup")
  se_key "$box" n
  se_check "install from the uninstaller's place succeeds" se_ended_ok
  se_check "uninstaller unchanged" se_same "$SE_WIN/krv-setup.exe" "$dir/Uninstall-KRV-Client.exe"
  se_check "backup is the previous client" se_same "$SE_WIN/KRV-Client.exe" "$dir/KRV-Client.backup.exe"
  se_check "registration ran again" test "$(se_records)" = 2

  # Closing while the installation runs waits for it: registration is held
  # until a gate file appears, meanwhile Cancel and Alt+F4 change nothing.
  export FAKE_PS_GATE; FAKE_PS_GATE="$(se_winpath "$SE/gate")"
  se_start_window "$lad" "$SE_WIN/krv-setup.exe"; w=$SE_W
  se_click_install "$w"
  # The installation is under way once the registration waits at the gate.
  krv_until 30 se_running_here 'powershell\.exe'
  se_click_cancel "$w"
  xdotool windowfocus --sync "$w" key alt+F4
  sleep 1
  se_check "closing refused while installing" test -n "$(xdotool search --onlyvisible --name '^KRV Client Setup - Korvane$')"
  se_check "setup still running while installing" test ! -s "$SE/rc"
  touch "$SE/gate"
  box=$(se_window "KRV Client Setup")
  se_check "installation finished after the refused close" test -n "$box"
  se_key "$box" n
  se_check "setup ends after the held installation" se_ended_ok
  unset FAKE_PS_GATE

  # A payload whose digest does not match: the error box, the window stays,
  # Install works again, nothing is left behind.
  mkdir -p "$SE/lad2/Programs/Korvane/KRV Client"
  printf 'old client' >"$SE/lad2/Programs/Korvane/KRV Client/KRV-Client.exe"
  local before; before=$(se_state "$SE/lad2")
  local records; records=$(se_records)
  se_start "$SE/lad2" "$SE_WIN/krv-setup-baddigest.exe"
  w=$(se_window "KRV Client Setup - Korvane")
  se_click_install "$w"
  box=$(se_window "KRV Client Setup")
  se_check "checksum error shown" test -n "$box"
  se_shot setup-install-failed.png
  se_key "$box" Return
  se_check "error box closed" se_gone "KRV Client Setup"
  se_click_install "$w"
  box=$(se_window "KRV Client Setup")
  se_check "Install enabled again after a failure" test -n "$box"
  se_key "$box" Return
  se_gone "KRV Client Setup"
  se_click_cancel "$w"
  se_check "Cancel ends the failed setup" se_ended_ok
  se_check "damaged payload changes nothing" test "$(se_state "$SE/lad2")" = "$before"
  se_check "damaged payload registers nothing" test "$(se_records)" = "$records"

  # --uninstall answered No changes nothing.
  mkdir -p "$lad/KRV-Client" "$SE/game/UserData"
  echo '{}' >"$lad/KRV-Client/config.json"; echo skin >"$SE/game/UserData/skin.dds"
  before=$(se_state "$lad"); records=$(se_records)
  se_start "$lad" "$SE_WIN/krv-setup.exe" --uninstall
  box=$(se_window "Uninstall KRV Client")
  se_check "uninstall confirmation shown" test -n "$box"
  se_shot setup-uninstall-question.png
  se_key "$box" n
  se_check "uninstall No ends with status 0" se_ended_ok
  se_check "uninstall No changes nothing" test "$(se_state "$lad")" = "$before"
  se_check "uninstall No runs no script" test "$(se_records)" = "$records"

  # --uninstall answered Yes, from the installed uninstaller.
  se_start "$lad" "$dir/Uninstall-KRV-Client.exe" --uninstall
  box=$(se_window "Uninstall KRV Client")
  se_key "$box" y
  box=$(se_window "KRV Client Uninstall")
  se_check "uninstall result shown" test -n "$box"
  se_shot setup-uninstalled.png
  se_key "$box" Return
  se_check "uninstall ends with status 0" se_ended_ok
  se_check "client removed" se_absent "$dir/KRV-Client.exe"
  se_check "backup removed" se_absent "$dir/KRV-Client.backup.exe"
  se_check "data folder kept" test -s "$lad/KRV-Client/config.json"
  se_check "game folder kept" test -s "$SE/game/UserData/skin.dds"
  krv_until 30 se_records_reach $((records + 2))
  se_check "unregistration and delayed removal ran" test "$(se_records)" = $((records + 2))

  se_check "shell folders restored" se_restore_shell_folders
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  unset DISPLAY
}

setup_blackbox_built() {
  krv_if_built "$SE_WIN/krv-fake-powershell.exe" krv_if_built "$SE_WIN/krv-setup.exe" setup_blackbox
}
task setup-blackbox "setup black-box runs (Wine + Xvfb)" --after "build-windows wine-prefix" \
  --expect 30 --wine -- setup_blackbox_built

# ------------------------------------------------------------ the update
# The quiet update with real programs: a client installed at OLD by the
# setup at OLD (window, real click), then the setup at NEW started by that
# client as the client starts it (--update --wait PID), replacing it and
# watching the new client's trial. The programs that play the client are
# the stand-ins that the two test setups carry (setup/tests/update_client.cpp);
# KRV_UPDATE_OLD_SETUP / KRV_UPDATE_NEW_SETUP (with KRV_UPDATE_OLD_VERSION /
# KRV_UPDATE_NEW_VERSION and the clients they carry, KRV_UPDATE_OLD_CLIENT /
# KRV_UPDATE_NEW_CLIENT) point the walk at other builds.
SU_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KRVClient'

su_display_version() {
  wine reg query "$SU_KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *DisplayVersion *REG_SZ *//p'
}
su_is_version() { [ "$(su_display_version)" = "$1" ]; }

# The Linux process ids of this prefix's processes whose command line matches.
su_pids_here() {
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

su_log_has() { grep -qxF -- "$1" "$SE/client.log" 2>/dev/null; }

# The installed client back at OLD, as the setup at OLD left it.
su_reset() {
  cp "$SU_OLD_CLIENT" "$SU_DIR/KRV-Client.exe"
  rm -f "$SU_DIR/KRV-Client.previous.exe" "$SU_DIR/KRV-Client.trial" "$SU_DIR/KRV-Client.wentback" \
    "$SE/client.log" "$SE/paused"
  wine reg add "$SU_KEY" /v DisplayVersion /t REG_SZ /d "$SU_OLD" /f >/dev/null 2>&1
}

# The running client hands over to the setup copy in the data folder and
# ends; the setup goes on alone. su_handover [--start-command]
su_handover() {
  se_start "$SU_LAD" "$SU_DIR/KRV-Client.exe" --handover "$(se_winpath "$SU_COPY")" "$@"
  krv_until 60 su_log_has "handed over"
  se_ended_ok
}

su_setup_ended() { [ -z "$(su_pids_here 'KRV-Client-Setup-')" ]; }

# The run-once entry that starts the kept setup's trial check at sign-in.
su_trial_check_set() {
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' \
    /v '!KRVClientTrialCheck' 2>/dev/null | tr -d '\r' | grep -qF -- "KRV-Client.trialcheck.exe\" --trial-check"
}
su_trial_check_gone() { ! su_trial_check_set; }

su_ended_with() {  # the started program ended (within 90 s) with this status
  krv_until 90 test -s "$SE/rc"
  wait "$SE_PID" 2>/dev/null
  [ "$(cat "$SE/rc" 2>/dev/null)" = "$1" ]
}

setup_update_blackbox() {
  local SE="$KRV_BUILD/setup-update-e2e" SE_SHELL_SAVED="$KRV_BUILD/setup-update-shell-folders.reg"
  SU_OLD="${KRV_UPDATE_OLD_VERSION:-1.5.0}" SU_NEW="${KRV_UPDATE_NEW_VERSION:-1.6.0}"
  SU_OLD_CLIENT="${KRV_UPDATE_OLD_CLIENT:-$SE_WIN/krv-update-client-old.exe}"
  local new_client="${KRV_UPDATE_NEW_CLIENT:-$SE_WIN/krv-update-client-new.exe}"
  local old_setup="${KRV_UPDATE_OLD_SETUP:-$SE_WIN/krv-setup-update-old.exe}"
  local new_setup="${KRV_UPDATE_NEW_SETUP:-$SE_WIN/krv-setup-update-new.exe}"
  SU_LAD="$SE/AppData/Local"
  SU_DIR="$SU_LAD/Programs/Korvane/KRV Client"
  SU_COPY="$SE/AppData/Roaming/Korvane/KRVClient/Update/KRV-Client-Setup-$SU_NEW.exe"
  rm -rf "$SE"; mkdir -p "$SE/rec" "$SE/bin" "$SU_LAD" "$SE/desktop" "$SE/programs" "$(dirname "$SU_COPY")"
  cp "$SE_WIN/krv-fake-powershell.exe" "$SE/bin/powershell.exe"
  cp "$new_setup" "$SU_COPY"
  export KRV_UPDATE_CLIENT_LOG; KRV_UPDATE_CLIENT_LOG="$(se_winpath "$SE/client.log")"
  export KRV_SETUP_PAUSE_MARK; KRV_SETUP_PAUSE_MARK="$(se_winpath "$SE/paused")"
  Xvfb -displayfd 7 -screen 0 1280x900x24 7>"$SE/display" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$SE/display" ] && break; sleep 0.1; done
  DISPLAY=":$(cat "$SE/display")"
  export DISPLAY
  krv_wine_restart
  se_check "update: shell folders pointed at the test" se_point_shell_folders "$SE/desktop" "$SE/programs"

  # The client at OLD, installed by the setup at OLD.
  local w box
  se_start_window "$SU_LAD" "$old_setup"; w=$SE_W
  se_click_install "$w"
  box=$(se_window "KRV Client Setup")
  se_key "$box" n
  se_check "update: setup at OLD installs" se_ended_ok
  se_check "update: client at OLD installed" se_same "$SU_OLD_CLIENT" "$SU_DIR/KRV-Client.exe"
  su_reset
  local before; before=$(se_state "$SE/desktop"; se_state "$SE/AppData/Roaming")

  # The new client marks itself good: NEW stays, OLD is kept beside it.
  su_handover
  krv_until 90 su_setup_ended
  se_check "update: new client installed" se_same "$new_client" "$SU_DIR/KRV-Client.exe"
  se_check "update: previous client kept" se_same "$SU_OLD_CLIENT" "$SU_DIR/KRV-Client.previous.exe"
  se_check "update: new client started with no arguments" su_log_has "started $SU_NEW"
  se_check "update: new client marked itself good" su_log_has "marked good"
  se_check "update: no trial record left" se_absent "$SU_DIR/KRV-Client.trial"
  se_check "update: no temporary files left" test -z "$(compgen -G "$SU_DIR/*.tmp"; compgen -G "$SU_DIR/*.new")"
  se_check "update: DisplayVersion NEW" su_is_version "$SU_NEW"
  se_check "update: uninstaller untouched" se_same "$old_setup" "$SU_DIR/Uninstall-KRV-Client.exe"
  se_check "update: shortcuts and data folder untouched" \
    test "$(se_state "$SE/desktop"; se_state "$SE/AppData/Roaming")" = "$before"

  # Started from the command line: the new client runs its update check.
  su_reset
  su_handover --start-command
  krv_until 90 su_setup_ended
  se_check "update: new client started as -update-check" su_log_has "started $SU_NEW -update-check"
  se_check "update: -update-check run installs NEW" se_same "$new_client" "$SU_DIR/KRV-Client.exe"

  # The new client exits at once: the old one is back, DisplayVersion OLD,
  # the went-back record written (the old client reads and deletes it).
  su_reset
  export KRV_UPDATE_CLIENT_FAIL="$SU_NEW"
  su_handover
  krv_until 90 su_setup_ended
  unset KRV_UPDATE_CLIENT_FAIL
  se_check "update: failing new client was started" su_log_has "exit 3"
  se_check "update: old client back after the failed start" se_same "$SU_OLD_CLIENT" "$SU_DIR/KRV-Client.exe"
  se_check "update: DisplayVersion back to OLD" su_is_version "$SU_OLD"
  se_check "update: trial record removed" se_absent "$SU_DIR/KRV-Client.trial"
  se_check "update: old client started with the went-back record" \
    su_log_has "wentback {\"failed\":\"$SU_NEW\",\"version\":\"$SU_OLD\"}"

  # The setup killed while replacing (after the trial record, and after the
  # rename): the next start works, and the next update too.
  local step pid
  for step in 4 5; do
    su_reset
    export KRV_SETUP_PAUSE_AFTER=$step
    su_handover
    krv_until 60 test -e "$SE/paused"
    for pid in $(su_pids_here 'KRV-Client-Setup-'); do kill -9 "$pid"; done
    krv_until 30 su_setup_ended
    unset KRV_SETUP_PAUSE_AFTER
    se_check "update: killed after step $step: the trial check is set for the next sign-in" \
      su_trial_check_set
    rm -f "$SE/client.log"
    se_start "$SU_LAD" "$SU_DIR/KRV-Client.exe"
    se_check "update: killed after step $step: the next start works" se_ended_ok
    if [ "$step" = 4 ]; then
      se_check "update: killed after step $step: the old client starts" su_log_has "started $SU_OLD"
    else
      se_check "update: killed after step $step: the new client starts and marks itself" \
        su_log_has "marked good"
    fi
    su_handover
    krv_until 90 su_setup_ended
    se_check "update: killed after step $step: the next update installs NEW" \
      se_same "$new_client" "$SU_DIR/KRV-Client.exe"
  done

  # The setup killed after the rename, and the new client does not start:
  # the trial check of the next sign-in puts the old client back.
  su_reset
  export KRV_SETUP_PAUSE_AFTER=5
  su_handover
  krv_until 60 test -e "$SE/paused"
  for pid in $(su_pids_here 'KRV-Client-Setup-'); do kill -9 "$pid"; done
  krv_until 30 su_setup_ended
  unset KRV_SETUP_PAUSE_AFTER
  rm -f "$SE/client.log"
  export KRV_UPDATE_CLIENT_FAIL="$SU_NEW"
  se_start "$SU_LAD" "$SU_DIR/KRV-Client.trialcheck.exe" --trial-check
  se_check "update: the trial check goes back (status 2)" su_ended_with 2
  unset KRV_UPDATE_CLIENT_FAIL
  se_check "update: the trial check put the old client back" \
    se_same "$SU_OLD_CLIENT" "$SU_DIR/KRV-Client.exe"
  se_check "update: the trial check started the old client with the went-back record" \
    su_log_has "wentback {\"failed\":\"$SU_NEW\",\"version\":\"$SU_OLD\"}"
  se_check "update: the trial check's entry is gone" su_trial_check_gone
  se_check "update: after the trial check DisplayVersion OLD" su_is_version "$SU_OLD"

  se_check "update: shell folders restored" se_restore_shell_folders
  unset KRV_UPDATE_CLIENT_LOG KRV_SETUP_PAUSE_MARK
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  unset DISPLAY
}

setup_update_blackbox_built() {
  krv_if_built "$SE_WIN/krv-fake-powershell.exe" krv_if_built "$SE_WIN/krv-setup-update-new.exe" \
    setup_update_blackbox
}
task setup-update "setup update black-box runs (Wine + Xvfb)" --after "build-windows wine-prefix" \
  --expect 20 --wine -- setup_update_blackbox_built
