# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Black-box tests of a signed league through the command line on both
# builds: -keygen and -sign, the first-use trust and the refusals of a
# changed manifest, an older signed pair, a missing statement and a damaged
# trust state (tests/cli/signing_cli.py).
signing_cli_tests() {
  local log="$KRV_BUILD/logs/signing-cli.log" kinds=() p f
  [ -x "$KRV_BUILD/native/krv-client" ] && kinds+=(native)
  [ -f "$KRV_BUILD/windows/KRV-Client.exe" ] && kinds+=(windows)
  [ "${#kinds[@]}" -gt 0 ] || { echo "no client built"; return 1; }
  python3 "$KRV_ROOT/tests/cli/signing_cli.py" "$KRV_BUILD" "${kinds[@]}" >"$log" 2>&1
  grep -E '^FAILED|^signing-cli:|Traceback' "$log"
  p=$(sed -n 's/^signing-cli: \([0-9]*\) passed, [0-9]* failed$/\1/p' "$log")
  f=$(sed -n 's/^signing-cli: [0-9]* passed, \([0-9]*\) failed$/\1/p' "$log")
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-1}))
  [ "${f:-1}" -eq 0 ]
}
task signing-cli "league signing on the command line (native and Wine)" \
  --after "build-native build-windows wine-prefix" --expect 20 --excl native-game --wine \
  -- signing_cli_tests
