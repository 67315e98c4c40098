# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The client's update of itself, walked with the real programs under Wine
# and Xvfb: the client of the Windows build (OLD, its version) installed by
# that build's setup, a release at OLD's next patch version (NEW) made by
# scripts/release.sh, its setup served over HTTPS by the scripted test
# server and named by the league's statement (-sign -release). The test
# authority that the server makes is trusted in this step's own Wine prefix
# only (the current user's Root store, in the registry form Wine reads).
# The league's key is configured in config.json before the client's first
# start.
#   - UPDATE CLIENT in the window (the button, the question's Yes) and
#     -self-update -yes each end with NEW running: DisplayVersion NEW,
#     KRV-Client.previous.exe the old client, config.json's members, the
#     data folder's own files and the game folder unchanged;
#   - a setup with one byte changed, and a statement signed by another key,
#     start nothing and leave OLD;
#   - a NEW client that exits at once (KRV_TEST_EXIT_AT_START) brings OLD
#     back, whose message line tells so (read by tesseract);
#   - an unsigned league's newer client only opens its page (a stand-in
#     browser), nothing downloaded.
# The release build folder stays in build/ between runs (only what changed
# is built again); the NEW client that exits at once is built in it too,
# and the folder is left configured as release.sh wants it.

sw_check() {  # sw_check LABEL command...
  local label="$1"; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: self-update: $label"
    failed=$((failed + 1)); status=1
  fi
}

sw_winpath() { winepath -w "$1" 2>/dev/null; }

# The release at NEW (release.sh), then a setup at NEW that carries a
# client exiting at once, from the same build folder.
sw_build() {
  local build="$KRV_BUILD/self-update-build" log="$KRV_BUILD/logs/self-update-build.log"
  : >"$log"
  # A run broken off while the folder built the client that exits at once.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -B "$build" -DKRV_TEST_EXIT_AT_START=OFF >>"$log" 2>&1 || { tail -n 20 "$log"; return 1; }
  fi
  KRV_RELEASE_OUT="$SW/release" KRV_RELEASE_BUILD="$build" \
    bash "$KRV_ROOT/scripts/release.sh" "$SW_NEW" "$SW_HTTPS/KRV-Client-Setup-$SW_NEW.exe" \
    >>"$log" 2>&1 || { tail -n 20 "$log"; return 1; }
  mkdir -p "$SW/exit"
  { cmake -B "$build" -DKRV_TEST_EXIT_AT_START=ON -DKRV_SETUP_CLIENT="$SW/exit/KRV-Client.exe" &&
    ninja -C "$build" -j "$(krv_step_jobs)" krv-client &&
    cp "$build/KRV-Client.exe" "$SW/exit/KRV-Client.exe" &&
    ninja -C "$build" -j "$(krv_step_jobs)" krv-setup &&
    cp "$build/krv-setup.exe" "$SW/exit/KRV-Client-Setup-$SW_NEW.exe" &&
    cmake -B "$build" -DKRV_TEST_EXIT_AT_START=OFF; } >>"$log" 2>&1 || { tail -n 20 "$log"; return 1; }
}

# The test authority in the current user's Root store: a registry key
# named by the certificate's SHA-1 whose Blob holds it as a serialized
# certificate property.
sw_trust_ca() {
  python3 - "$1" >"$SW/ca.reg" <<'PY'
import hashlib, ssl, struct, sys
der = ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())
blob = struct.pack("<III", 32, 1, len(der)) + der  # CERT_CERT_PROP_ID, one, length
key = "HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
sys.stdout.write("Windows Registry Editor Version 5.00\r\n\r\n[%s%s]\r\n\"Blob\"=hex:%s\r\n"
                 % (key, hashlib.sha1(der).hexdigest().upper(), ",".join("%02x" % b for b in blob)))
PY
  wine reg import "$(sw_winpath "$SW/ca.reg")" >/dev/null 2>&1
}

# The league's statement, signed with a key file and a release record.
sw_publish() {  # sw_publish KEYFILE RECORD
  KRV_KEY_PASSPHRASE="$SW_PASS" wine "$SW_OLD_CLIENT" -sign "$(sw_winpath "$SW/www/league/manifest-v3.json")" \
    -key "$(sw_winpath "$1")" -release "$(sw_winpath "$2")" >>"$SW/sign.log" 2>&1
}

# A release record for a setup served at a path of the HTTPS server.
sw_record() {  # sw_record SETUP URL-PATH OUT
  python3 - "$1" "$SW_HTTPS/$2" "$SW_NEW" "$3" <<'PY'
import hashlib, json, os, sys
setup, url, version, out = sys.argv[1:5]
json.dump({"version": version, "setupUrl": url, "size": os.path.getsize(setup),
           "sha256": hashlib.sha256(open(setup, "rb").read()).hexdigest(),
           "note": "KRV Client " + version}, open(out, "w"))
PY
}

sw_display_version() {
  wine reg query "$SU_KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *DisplayVersion *REG_SZ *//p'
}
sw_is_version() { [ "$(sw_display_version)" = "$1" ]; }

# The installed client back at OLD, as the setup at OLD left it.
sw_reset() {
  krv_wine_restart
  cp "$SW_OLD_CLIENT" "$SW_DIR/KRV-Client.exe"
  rm -f "$SW_DIR/KRV-Client.previous.exe" "$SW_DIR/KRV-Client.trial" "$SW_DIR/KRV-Client.wentback"
  rm -rf "$SW_DATA/Update"
  wine reg add "$SU_KEY" /v DisplayVersion /t REG_SZ /d "$SW_OLD" /f >/dev/null 2>&1
}

# config.json's members as they were written before the update.
sw_settings_kept() {
  python3 - "$SW/config.before" "$SW_DATA/config.json" <<'PY'
import json, sys
before, after = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
changed = [k for k in before if after.get(k) != before[k]]
if changed:
    print("config.json changed: " + ", ".join(changed))
sys.exit(bool(changed))
PY
}
# The data folder's files of its own, and the game folder, as before.
sw_folders_kept() { [ "$(se_state "$SW_DATA/Kept"; se_state "$SW/game")" = "$SW_FOLDERS" ]; }

sw_trial_over() { [ ! -e "$SW_DIR/KRV-Client.trial" ] && su_setup_ended; }

# What an update that reached NEW leaves.
sw_updated() {  # sw_updated HOW
  sw_check "$1: DisplayVersion $SW_NEW" sw_is_version "$SW_NEW"
  sw_check "$1: the installed client is the release's" se_same "$SW/release/KRV-Client.exe" "$SW_DIR/KRV-Client.exe"
  sw_check "$1: KRV-Client.previous.exe is the old client" se_same "$SW_OLD_CLIENT" "$SW_DIR/KRV-Client.previous.exe"
  sw_check "$1: the new client marked its trial good" se_absent "$SW_DIR/KRV-Client.trial"
  sw_check "$1: config.json's members unchanged" sw_settings_kept
  sw_check "$1: data and game folders unchanged" sw_folders_kept
}

# What a refused update leaves: OLD installed, no setup started.
sw_refused() {  # sw_refused HOW
  sw_check "$1: nothing started" test -z "$(su_pids_here 'KRV-Client-Setup-')"
  sw_check "$1: no setup in the Update folder" test -z "$(compgen -G "$SW_DATA/Update/*")"
  sw_check "$1: the old client stays" se_same "$SW_OLD_CLIENT" "$SW_DIR/KRV-Client.exe"
  sw_check "$1: DisplayVersion stays $SW_OLD" sw_is_version "$SW_OLD"
  sw_check "$1: no trial record" se_absent "$SW_DIR/KRV-Client.trial"
}

# The window's size, and a screenshot of it.
sw_geometry() {  # sets SW_X SW_Y SW_W
  local X=0 Y=0 WIDTH=0
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y|WIDTH)=')"
  SW_X=$X SW_Y=$Y SW_W=$WIDTH
}
# The header's new-client button (UPDATE CLIENT or NEW CLIENT vX) is drawn: red.
sw_button_shown() {  # sw_button_shown ID SHOT
  sw_geometry "$1"
  demo_shot "$1" "$2" && [ "$SW_W" -gt 0 ] && demo_is_red "$2" $((SW_W - 476)) 62
}
sw_click_button() {  # the header's new-client button
  sw_geometry "$1"
  demo_click "$1" $((SW_W - 381)) 72
}
# A pointer click on the Yes button of a Yes/No message box: the two
# buttons stand at the foot of the box, left and right of its middle.
sw_click_yes() {  # sw_click_yes TITLE
  local box X=0 Y=0 WIDTH=0 HEIGHT=0
  box=$(se_window "$1")
  [ -n "$box" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$box" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  xdotool mousemove $((X + WIDTH / 2 - 33)) $((Y + HEIGHT - 21)) click 1
}
sw_client_window() {  # the id of a client window shown, within 60 s
  timeout 60 xdotool search --sync --onlyvisible --name '^KRV Client - Korvane$' 2>/dev/null | head -n1
}
sw_message_says() {  # sw_message_says ID TEXT SHOT
  demo_shot "$1" "$3" && e2e_message_text "$3" | grep -qF "$2"
}
# The footer's right end names the running client's version.
sw_footer_says() {  # sw_footer_says ID TEXT SHOT
  demo_shot "$1" "$3" || return 1
  sw_geometry "$1"
  convert "$3" -crop 300x30+$((SW_W - 300))+$(($(identify -format %h "$3") - 32)) +repage \
    -resize 300% -colorspace Gray -negate "${3%.png}-footer.png" &&
    tesseract "${3%.png}-footer.png" - --psm 7 2>/dev/null | grep -qF "$2"
}

self_update_walk() {
  local SE="$KRV_BUILD/self-update-e2e" SW="$KRV_BUILD/self-update-e2e"
  local shots="$KRV_BUILD/artifacts/self-update" srv xvfb id
  SW_OLD=$(sed -n 's/^KRV_VERSION:[A-Z]*=//p' "$SE_WIN/CMakeCache.txt")
  SW_NEW="${SW_OLD%.*}.$((${SW_OLD##*.} + 1))"
  SW_OLD_CLIENT="$SE_WIN/KRV-Client.exe"
  SW_PASS="self-update walk passphrase"
  rm -rf "$SW" "$shots"; mkdir -p "$SW/rec" "$SW/bin" "$SW/www/league" "$SW/www/unsigned" \
    "$SW/www/tampered" "$SW/www/exit" "$SW/game/UserData" "$shots"
  cp "$SE_WIN/krv-fake-powershell.exe" "$SW/bin/powershell.exe"

  python3 "$KRV_ROOT/tests/support/http_test_server.py" --tls-dir "$SW/tls" --root "$SW/www" \
    --info "$SW/server.info" >"$SW/server.log" 2>&1 &
  srv=$!
  krv_until 30 test -s "$SW/server.info" || { echo "the test server did not start"; kill "$srv"; return 1; }
  SW_HTTP=$(sed -n 's/^http=//p' "$SW/server.info")
  # Wine's certificate check matches the server's name against the
  # certificate's DNS names, not its IP address: localhost.
  SW_HTTPS="https://localhost:$(sed -n 's/^https=//p' "$SW/server.info")"
  if ! sw_build; then
    sw_check "release builds at $SW_NEW" false
    kill "$srv"; wait "$srv" 2>/dev/null; return 1
  fi
  local setup="$SW/www/KRV-Client-Setup-$SW_NEW.exe"
  cp "$SW/release/KRV-Client-Setup-$SW_NEW.exe" "$setup"
  cp "$SW/exit/KRV-Client-Setup-$SW_NEW.exe" "$SW/www/exit/"
  # One byte changed in the middle, the size kept.
  python3 - "$setup" "$SW/www/tampered/KRV-Client-Setup-$SW_NEW.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
  python3 - "$SW/release/release.json" "$SW/tampered.json" <<'PY'
import json, sys
record = json.load(open(sys.argv[1]))
record["setupUrl"] = record["setupUrl"].replace("/KRV-Client-Setup-", "/tampered/KRV-Client-Setup-")
json.dump(record, open(sys.argv[2], "w"))
PY
  sw_record "$SW/www/exit/KRV-Client-Setup-$SW_NEW.exe" "exit/KRV-Client-Setup-$SW_NEW.exe" "$SW/exit.json"
  echo '{"format": 1, "updated": "2027-01-01", "championships": []}' >"$SW/www/league/manifest-v3.json"
  printf '{"format": 1, "updated": "2027-01-01", "client": {"latestVersion": "%s", "releaseUrl": "https://league.example/krv-client"}, "championships": []}\n' \
    "$SW_NEW" >"$SW/www/unsigned/manifest-v3.json"
  printf '#!/bin/sh\necho "$@" >>"%s/browsed"\n' "$SW" >"$SW/bin/browser.sh"; chmod +x "$SW/bin/browser.sh"

  Xvfb -displayfd 7 -screen 0 1400x900x24 -nolisten tcp 7>"$SW/display" >/dev/null 2>&1 &
  xvfb=$!
  krv_until 10 test -s "$SW/display"
  DISPLAY=":$(cat "$SW/display")"; export DISPLAY
  krv_wine_restart
  sw_check "the test authority trusted in the prefix" sw_trust_ca "$SW/tls/ca.pem"
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$SW/bin/browser.sh" /f \
    >/dev/null 2>&1

  # The league's key and the other key; the statement names the release.
  local pub
  pub=$(KRV_KEY_PASSPHRASE="$SW_PASS" wine "$SW_OLD_CLIENT" -keygen "$(sw_winpath "$SW/league.key")" 2>>"$SW/sign.log" | tr -d '\r')
  KRV_KEY_PASSPHRASE="$SW_PASS" wine "$SW_OLD_CLIENT" -keygen "$(sw_winpath "$SW/other.key")" >/dev/null 2>>"$SW/sign.log"
  sw_check "the league signs the release into its statement" sw_publish "$SW/league.key" "$SW/release/release.json"

  # The client at OLD, installed by the setup at OLD (real click), with
  # the league and its key configured before its first start.
  local lad appdata
  lad=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
  SW_DIR="$lad/Programs/Korvane/KRV Client" SW_DATA="$appdata/Korvane/KRVClient"
  se_start_window "$lad" "$SE_WIN/krv-setup.exe"
  se_click_install "${SE_W:-}"  # set by se_start_window
  se_key "$(se_window "KRV Client Setup")" n
  sw_check "the setup at $SW_OLD installs" se_ended_ok
  : >"$SW/game/AMS2.exe"; echo "skin" >"$SW/game/UserData/skin.dds"
  rm -rf "$SW_DATA"; mkdir -p "$SW_DATA/Kept"; echo "kept" >"$SW_DATA/Kept/notes.txt"
  local manifest="http://127.0.0.1:$SW_HTTP/league/manifest-v3.json"
  python3 - "$(sw_winpath "$SW/game")" "$manifest" "$pub" >"$SW_DATA/config.json" <<'PY'
import json, sys
game, url, key = sys.argv[1:4]
print(json.dumps({"ams2Path": game, "manifestUrl": url, "autoCheck": True,
                  "trustedKeys": {url: [key]}}, indent=2))
PY
  cp "$SW_DATA/config.json" "$SW/config.before"
  SW_FOLDERS=$(se_state "$SW_DATA/Kept"; se_state "$SW/game")
  sw_reset

  # UPDATE CLIENT in the window: the button, the question answered Yes; the
  # old client ends, the setup installs NEW and starts it, NEW marks itself.
  se_start "$lad" "$SW_DIR/KRV-Client.exe"
  id=$(sw_client_window)
  sw_check "window: the old client's window shown" test -n "$id"
  sw_check "window: UPDATE CLIENT offered" krv_until 60 sw_button_shown "$id" "$shots/01-offered.png"
  sw_click_button "$id"
  sw_check "window: UPDATE CLIENT asks first" krv_until 15 demo_box_titled "Update KRV Client"
  import -window root "$shots/02-question.png"
  sw_click_yes "Update KRV Client"
  sw_check "window: the question closed by its Yes" krv_until 15 se_gone "Update KRV Client"
  sw_check "window: the old client ends for the setup" krv_until 120 test -s "$SW/rc"
  krv_until 120 sw_is_version "$SW_NEW"
  sw_check "window: the new client marks itself good" krv_until 120 sw_trial_over
  id=$(sw_client_window)
  sw_check "window: the new client running" se_running_here 'Korvane.KRV Client.KRV-Client\.exe'
  sw_check "window: the window's footer names $SW_NEW" krv_until 30 sw_footer_says "$id" \
    "CLIENT $SW_NEW" "$shots/03-new-client.png"
  sw_updated "window"

  # -self-update -yes from the command line.
  sw_reset
  # Into files: the setup it starts inherits its standard handles.
  wine "$SW_DIR/KRV-Client.exe" -self-update -yes >"$SW/cli.out" 2>"$SW/cli.err"
  sw_check "-self-update: the setup is handed the update" \
    grep -qF "Installing KRV Client $SW_NEW: it starts when the setup is done." "$SW/cli.out"
  krv_until 120 sw_is_version "$SW_NEW"
  sw_check "-self-update: the new client marks itself good" krv_until 120 sw_trial_over
  sw_updated "-self-update"

  # One byte changed in the setup: refused before anything runs.
  sw_reset
  sw_publish "$SW/league.key" "$SW/tampered.json"
  wine "$SW_DIR/KRV-Client.exe" -self-update -yes >"$SW/cli.out" 2>"$SW/cli.err"
  sw_check "changed setup: refused" grep -qF "The new client's download did not match what the league signed" "$SW/cli.err"
  sw_refused "changed setup"
  # The same in the window: the message line tells it, the client stays.
  se_start "$lad" "$SW_DIR/KRV-Client.exe"
  id=$(sw_client_window)
  sw_check "changed setup, window: UPDATE CLIENT offered" krv_until 60 sw_button_shown "$id" "$shots/06-changed.png"
  sw_click_button "$id"
  sw_click_yes "Update KRV Client"
  sw_check "changed setup, window: the message line tells the mismatch" krv_until 60 sw_message_says "$id" \
    "The new client's download did not match what the league signed" "$shots/07-changed-refused.png"
  sw_check "changed setup, window: the old client still running" test ! -s "$SW/rc"
  sw_refused "changed setup, window"

  # The release signed by a key the client does not trust: the statement is
  # refused at the refresh, no release offered, nothing fetched.
  sw_reset
  sw_publish "$SW/other.key" "$SW/release/release.json"
  local asked; asked=$(curl -s "http://127.0.0.1:$SW_HTTP/_log?prefix=/KRV-Client-Setup-" | wc -l)
  wine "$SW_DIR/KRV-Client.exe" -self-update -yes >"$SW/cli.out" 2>"$SW/cli.err"
  sw_check "another key: refused as untrusted" grep -qF "signed by a key this client does not trust" "$SW/cli.err"
  sw_check "another key: the setup not fetched" \
    test "$(curl -s "http://127.0.0.1:$SW_HTTP/_log?prefix=/KRV-Client-Setup-" | wc -l)" = "$asked"
  sw_refused "another key"

  # A new client that exits at once: the setup brings OLD back and starts
  # it, and its message line tells so.
  sw_reset
  sw_publish "$SW/league.key" "$SW/exit.json"
  wine "$SW_DIR/KRV-Client.exe" -self-update -yes >"$SW/cli.out" 2>"$SW/cli.err"
  sw_check "failed start: the setup is handed the update" grep -qF "Installing KRV Client $SW_NEW" "$SW/cli.out"
  id=$(sw_client_window)
  sw_check "failed start: the old client's window back" test -n "$id"
  sw_check "failed start: the message line tells of the way back" krv_until 60 sw_message_says "$id" \
    "The update to $SW_NEW did not start; KRV Client went back to $SW_OLD." "$shots/04-went-back.png"
  sw_check "failed start: the old client is installed" se_same "$SW_OLD_CLIENT" "$SW_DIR/KRV-Client.exe"
  sw_check "failed start: DisplayVersion back to $SW_OLD" sw_is_version "$SW_OLD"
  sw_check "failed start: the went-back record taken" krv_until 10 se_absent "$SW_DIR/KRV-Client.wentback"
  sw_check "failed start: config.json's members unchanged" sw_settings_kept

  # An unsigned league's newer client: the notice opens its page only.
  sw_reset
  python3 - "$SW_DATA/config.json" "http://127.0.0.1:$SW_HTTP/unsigned/manifest-v3.json" <<'PY'
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["manifestUrl"] = sys.argv[2]
json.dump(config, open(sys.argv[1], "w", encoding="utf-8"), indent=2)
PY
  asked=$(curl -s "http://127.0.0.1:$SW_HTTP/_log?prefix=/" | grep -c 'KRV-Client-Setup-')
  se_start "$lad" "$SW_DIR/KRV-Client.exe"
  id=$(sw_client_window)
  sw_check "unsigned: NEW CLIENT offered" krv_until 60 sw_button_shown "$id" "$shots/05-unsigned.png"
  sw_click_button "$id"
  sw_check "unsigned: the release page opened" krv_until 30 grep -qxF "https://league.example/krv-client" "$SW/browsed"
  sw_check "unsigned: no setup fetched" \
    test "$(curl -s "http://127.0.0.1:$SW_HTTP/_log?prefix=/" | grep -c 'KRV-Client-Setup-')" = "$asked"
  sw_check "unsigned: nothing in the Update folder" test -z "$(compgen -G "$SW_DATA/Update/*")"
  sw_check "unsigned: the old client stays" se_same "$SW_OLD_CLIENT" "$SW_DIR/KRV-Client.exe"

  krv_wine_restart
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1
  krv_wine_kill
  kill "$xvfb" "$srv" 2>/dev/null; wait "$xvfb" "$srv" 2>/dev/null
  unset DISPLAY
  echo "self-update screenshots: $shots"
}

self_update_walk_built() {
  krv_if_built "$SE_WIN/krv-fake-powershell.exe" krv_if_built "$SE_WIN/krv-setup.exe" self_update_walk
}
task self-update "the client's own update, real programs (Wine + Xvfb, HTTPS)" \
  --after "build-windows wine-prefix" --slots build --expect 120 --wine -- self_update_walk_built
