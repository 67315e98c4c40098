#!/usr/bin/env bash
# Runs the static checks (scripts/check.sh), then builds everything and runs
# every test: the unit tests natively (with
# AddressSanitizer and UndefinedBehaviorSanitizer) and as a Windows program
# under Wine, then the further steps in scripts/test.d/ in name order.
# Ends with one line "tests: N passed, N failed".
set -uo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash "$KRV_ROOT/scripts/deps.sh" || exit 1
mkdir -p "$KRV_BUILD/logs"

passed=0
failed=0
status=0

# Adds the counts of one GoogleTest log to the totals.
count_gtest() {
  local log="$1" p f
  p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -n1 | grep -oE '[0-9]+' | head -n1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
}

# Runs a step: step NAME command... ; a failed step fails the run.
step() {
  local name="$1"; shift
  echo "==> $name"
  if ! "$@"; then
    echo "FAILED: $name"
    status=1
    return 1
  fi
}

run_native_tests() {
  local log="$KRV_BUILD/logs/native-tests.log"
  "$KRV_BUILD/native/krv-tests" 2>&1 | tee "$log" | grep -E '^\[  (FAILED|PASSED) |^\[==========\]|Failure|error'
  local rc=${PIPESTATUS[0]}
  count_gtest "$log"
  return "$rc"
}

run_windows_tests() {
  local log="$KRV_BUILD/logs/windows-tests.log"
  (cd "$KRV_BUILD/windows" && wine krv-tests.exe) 2>&1 | tee "$log" | grep -E '^\[  (FAILED|PASSED) |^\[==========\]|Failure|error'
  local rc=${PIPESTATUS[0]}
  count_gtest "$log"
  return "$rc"
}

# The scripted HTTP test server for the Windows unit tests: Wine programs
# share the host's loopback, so they reach it through KRV_TEST_HTTP. (The
# native test program starts its own, with TLS.)
start_http_server() {
  local info="$KRV_BUILD/logs/http-server.info"
  rm -f "$info"
  python3 "$KRV_ROOT/tests/support/http_test_server.py" --info "$info" \
    >"$KRV_BUILD/logs/http-server.log" 2>&1 &
  KRV_HTTP_PID=$!
  for _ in $(seq 100); do [ -f "$info" ] && break; sleep 0.1; done
  [ -f "$info" ] || { echo "the test HTTP server did not start"; return 1; }
  KRV_TEST_HTTP="127.0.0.1:$(sed -n 's/^http=//p' "$info")"
  export KRV_TEST_HTTP
}
stop_services() {
  krv_wine_stop
  [ -n "${KRV_HTTP_PID:-}" ] && kill "$KRV_HTTP_PID" 2>/dev/null
  return 0
}

# The static gate comes first: a finding there stops the run before any build.
if ! step "static checks (scripts/check.sh)" bash "$KRV_ROOT/scripts/check.sh"; then
  echo "tests: $passed passed, 1 failed"
  exit 1
fi
step "native build (ASan + UBSan)" krv_build_native || true
step "windows build (MinGW-w64)" krv_build_windows || true
[ -x "$KRV_BUILD/native/krv-tests" ] && { step "native unit tests" run_native_tests || true; }
krv_wine_start
trap stop_services EXIT
step "test HTTP server" start_http_server || true
[ -f "$KRV_BUILD/windows/krv-tests.exe" ] && { step "windows unit tests (Wine)" run_windows_tests || true; }

for extra in "$KRV_ROOT"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  # Each step file may call step and count_gtest, and add to passed/failed.
  # shellcheck source=/dev/null
  source "$extra"
done

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
