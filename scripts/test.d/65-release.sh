# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Releasing: scripts/release.sh with a self-signed code-signing certificate
# made on the fly. Both executables pass osslsigncode verify and fail it
# after one changed byte; the setup carries the signed client; release.json
# names the setup's size and digest. The release build folder is kept in
# build/ between runs, so a run after the first builds only what changed.
rl_check() {  # rl_check LABEL command...
  local label="$1"; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: release: $label"
    failed=$((failed + 1)); status=1
  fi
}

rl_verifies() { osslsigncode verify -CAfile "$RL/cert.pem" -in "$1" >"$RL/verify.log" 2>&1; }
rl_fails_changed() {  # one byte inside the signed program changed
  python3 - "$1" "$RL/changed.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
  ! rl_verifies "$RL/changed.exe"
}
rl_record_is() {  # rl_record_is KEY VALUE
  python3 -c 'import json, sys; sys.exit(str(json.load(open(sys.argv[1]))[sys.argv[2]]) != sys.argv[3])' \
    "$RL/out/release.json" "$1" "$2"
}
# The setup holds the signed client's digest (the payload it proves).
rl_carries() { grep -qF "$(sha256sum "$1" | cut -d' ' -f1)" "$2"; }
# A program's version resource names the version (UTF-16).
rl_names_version() {
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$2"
}

# The league signs the record into its statement as it stands.
rl_signs_record() {
  local cli="$KRV_BUILD/native/krv-client" d="$RL/league"
  rm -rf "$d"; mkdir -p "$d"
  echo '{"format": 1, "championships": []}' >"$d/manifest-v3.json"
  export KRV_KEY_PASSPHRASE="release test passphrase"
  "$cli" -keygen "$d/league.key" >/dev/null 2>&1 && chmod 600 "$d/league.key" &&
    "$cli" -sign "$d/manifest-v3.json" -key "$d/league.key" -release "$RL/out/release.json" \
      >/dev/null 2>&1 &&
    python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["release"] != json.load(open(sys.argv[2])))' \
      "$d/manifest-v3.json.sig" "$RL/out/release.json"
  local rc=$?
  unset KRV_KEY_PASSPHRASE
  return "$rc"
}

release_test() {
  local RL="$KRV_BUILD/release-test" v=9.8.6 url="https://league.example.org/KRV-Client-Setup-9.8.6.exe"
  local pass="release key passphrase 7Q"
  rm -rf "$RL/out" "$RL/cert.pem" "$RL/key.pem" "${RL:?}/bin" "$RL/osslsigncode.args"
  mkdir -p "$RL/bin"
  openssl req -x509 -newkey rsa:2048 -passout "pass:$pass" -keyout "$RL/key.pem" \
    -out "$RL/cert.pem" -days 2 -subj "/CN=KRV Client test signing" \
    -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
  # osslsigncode through a stand-in that records its command line.
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\nexec "%s" "$@"\n' "$RL/osslsigncode.args" \
    "$(command -v osslsigncode)" >"$RL/bin/osslsigncode"
  chmod +x "$RL/bin/osslsigncode"
  if ! PATH="$RL/bin:$PATH" KRV_SIGN_CERT="$RL/cert.pem" KRV_SIGN_KEY="$RL/key.pem" \
    KRV_SIGN_PASS="$pass" KRV_RELEASE_NOTE="Test release" \
    KRV_RELEASE_OUT="$RL/out" KRV_RELEASE_BUILD="$KRV_BUILD/release-test-build" \
    bash "$KRV_ROOT/scripts/release.sh" "$v" "$url" >"$KRV_BUILD/logs/release.log" 2>&1; then
    tail -n 20 "$KRV_BUILD/logs/release.log"
    rl_check "release.sh succeeds" false
    return 1
  fi
  rl_check "the key's passphrase is on no command line" \
    test -s "$RL/osslsigncode.args" -a "$(grep -cF -- "$pass" "$RL/osslsigncode.args")" = 0
  rl_check "the key's passphrase is read from a file" grep -qx -- -readpass "$RL/osslsigncode.args"
  local client="$RL/out/KRV-Client.exe" setup="$RL/out/KRV-Client-Setup-$v.exe"
  rl_check "client signature verifies" rl_verifies "$client"
  rl_check "setup signature verifies" rl_verifies "$setup"
  rl_check "client with a changed byte fails verify" rl_fails_changed "$client"
  rl_check "setup with a changed byte fails verify" rl_fails_changed "$setup"
  rl_check "setup carries the signed client" rl_carries "$client" "$setup"
  rl_check "client built at the release's version" rl_names_version "$client" "$v"
  rl_check "setup built at the release's version" rl_names_version "$setup" "$v"
  rl_check "release.json: version" rl_record_is version "$v"
  rl_check "release.json: setupUrl" rl_record_is setupUrl "$url"
  rl_check "release.json: size" rl_record_is size "$(stat -c %s "$setup")"
  rl_check "release.json: sha256" rl_record_is sha256 "$(sha256sum "$setup" | cut -d' ' -f1)"
  rl_check "release.json: note" rl_record_is note "Test release"
  if [ -x "$KRV_BUILD/native/krv-client" ]; then
    rl_check "-sign -release puts release.json into the statement" rl_signs_record
  fi
  # A signing that fails (the key is none) leaves no file under a release
  # name, whatever an earlier release left there.
  local failed_out="$RL/failed-out"
  rm -rf "$failed_out"; mkdir -p "$failed_out"
  cp "$RL/out/release.json" "$failed_out/release.json"
  rl_check "a failed signing fails the release" \
    test "$(KRV_SIGN_CERT="$RL/cert.pem" KRV_SIGN_KEY="$RL/cert.pem" KRV_RELEASE_OUT="$failed_out" \
      KRV_RELEASE_BUILD="$KRV_BUILD/release-test-build" \
      bash "$KRV_ROOT/scripts/release.sh" "$v" "$url" >>"$KRV_BUILD/logs/release.log" 2>&1; echo $?)" != 0
  rl_check "a failed signing leaves no release files" test -z "$(ls -A "$failed_out")"
  rl_check "a version that is none is refused" \
    test "$(bash "$KRV_ROOT/scripts/release.sh" 1.2 "$url" >/dev/null 2>&1; echo $?)" = 2
  rl_check "a certificate without its key is refused" \
    test "$(KRV_SIGN_CERT="$RL/cert.pem" bash "$KRV_ROOT/scripts/release.sh" "$v" "$url" >/dev/null 2>&1; echo $?)" = 2
  rl_check "an address that is not https is refused" \
    test "$(bash "$KRV_ROOT/scripts/release.sh" "$v" http://x.org/s.exe >/dev/null 2>&1; echo $?)" = 2
}
task release "releasing: scripts/release.sh, Authenticode and the release record" \
  --after "build-windows build-native" --slots build --expect 60 -- release_test
