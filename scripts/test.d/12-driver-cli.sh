# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh, whose passed, failed and status it sets
# Black-box tests of the drivers' command line (-status, -sync, -verify) on
# both builds, against the sample league on the scripted test server: JSON
# and text reports, exit statuses, refusals, the bytes fetched, Ctrl+C
# during a download and its resume, the install lock, a Steam library
# (tests/cli/driver_cli.py).
driver_cli_tests() {
  local log="$KRV_BUILD/logs/driver-cli.log" kinds=() p f
  [ -x "$KRV_BUILD/native/krv-client" ] && kinds+=(native)
  [ -f "$KRV_BUILD/windows/KRV-Client.exe" ] && kinds+=(windows)
  [ "${#kinds[@]}" -gt 0 ] || { echo "no client built"; return 1; }
  python3 "$KRV_ROOT/tests/cli/driver_cli.py" "$KRV_BUILD" "${kinds[@]}" >"$log" 2>&1
  grep -E '^FAILED|^driver-cli:|Traceback' "$log"
  p=$(sed -n 's/^driver-cli: \([0-9]*\) passed, [0-9]* failed$/\1/p' "$log")
  f=$(sed -n 's/^driver-cli: [0-9]* passed, \([0-9]*\) failed$/\1/p' "$log")
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-1}))
  [ "${f:-1}" -eq 0 ]
}
step "drivers' command line (native and Wine)" driver_cli_tests || true
