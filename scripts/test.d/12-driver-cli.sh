# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Black-box tests of the drivers' command line (-status, -sync, -verify,
# -restore, -remove) on
# both builds, against the sample league on the scripted test server: JSON
# and text reports, exit statuses, refusals, the bytes fetched, Ctrl+C
# during a download and its resume, the dry run, the progress in a log and
# on a 50-column terminal, the rate of a resumed download, the install
# lock, a Steam library (tests/cli/driver_cli.py).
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
# Its native client refuses to sync while a unit test's stand-in AMS2.exe runs.
task driver-cli "drivers' command line (native and Wine)" \
  --after "build-native build-windows wine-prefix" --expect 35 --excl native-game --wine \
  -- driver_cli_tests

# A short soak of what the data folder keeps: the native command line's
# -sync, -restore and -remove, some killed at random moments, against
# versions published faster than installs finish (scripts/soak-retention.sh).
soak_retention_short() {
  local log="$KRV_BUILD/logs/soak-retention.log" rc=0
  bash "$KRV_ROOT/scripts/soak-retention.sh" --short "$KRV_BUILD/soak-retention-short" \
    >"$log" 2>&1 || rc=$?
  grep -E '^soak:|Traceback' "$log"
  if [ "$rc" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  return "$rc"
}
task soak-retention "data folder soak (short)" \
  --after "build-native" --expect 1 --excl native-game -- soak_retention_short
