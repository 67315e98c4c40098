#!/usr/bin/env bash
# Runs the static checks (scripts/check.sh; all but clang-tidy first, as a
# gate), then builds everything and runs every test: the unit tests natively
# (with AddressSanitizer and UndefinedBehaviorSanitizer) and as a Windows
# program under Wine, and the further steps in scripts/test.d/. The builds,
# clang-tidy and the test steps are tasks (scripts/tasks.sh) that run side by
# side as far as what they need allows, within KRV_JOBS slots (by default
# one per core, scripts/lib.sh); each step's output is printed whole when it
# ends, with its wall time. Ends with one line "tests: N passed, N failed".
set -uo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=scripts/tasks.sh
source "$KRV_ROOT/scripts/tasks.sh"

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

# Runs a part of a step: step NAME command... ; a failed part fails the run.
step() {
  local name="$1"; shift
  echo "==> $name"
  if ! "$@"; then
    echo "FAILED: $name"
    status=1
    return 1
  fi
}

# Runs the command when the file has been built; otherwise says so, and
# the step has nothing to run: krv_if_built FILE COMMAND...
krv_if_built() {
  local file="$1"; shift
  [ -e "$file" ] || { echo "skipped: $file not built"; return 0; }
  "$@"
}

# The lines of a GoogleTest log that the run shows.
gtest_summary() { grep -E '^\[  (FAILED|PASSED) |^\[==========\]|Failure|error' "$1"; }

run_native_tests() {
  local log="$KRV_BUILD/logs/native-tests.log"
  [ -x "$KRV_BUILD/native/krv-tests" ] || { echo "not built"; return 1; }
  "$KRV_BUILD/native/krv-tests" >"$log" 2>&1
  local rc=$?
  gtest_summary "$log"
  count_gtest "$log"
  return "$rc"
}

# The scripted HTTP test server for the Windows unit tests: Wine programs
# share the host's loopback, so they reach it through KRV_TEST_HTTP. (The
# native test program starts its own, with TLS.)
run_windows_tests() {
  local log="$KRV_BUILD/logs/windows-tests.log" info="$KRV_BUILD/logs/http-server.info" pid rc
  [ -f "$KRV_BUILD/windows/krv-tests.exe" ] || { echo "not built"; return 1; }
  rm -f "$info"
  python3 "$KRV_ROOT/tests/support/http_test_server.py" --info "$info" \
    >"$KRV_BUILD/logs/http-server.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -f "$info" ] && break; sleep 0.1; done
  if [ ! -f "$info" ]; then
    echo "the test HTTP server did not start"; kill "$pid" 2>/dev/null; return 1
  fi
  (cd "$KRV_BUILD/windows" &&
    KRV_TEST_HTTP="127.0.0.1:$(sed -n 's/^http=//p' "$info")" wine krv-tests.exe) >"$log" 2>&1
  rc=$?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  gtest_summary "$log"
  count_gtest "$log"
  run_windows_console_tests || rc=1
  return "$rc"
}

# The console's code page can be seen only from a console, which Wine gives
# the test program under a pseudo-terminal (script(1)); without one those
# tests skip, so here they must run and pass.
run_windows_console_tests() {
  local xml="$KRV_BUILD/logs/windows-console-tests.xml"
  rm -f "$xml"
  (cd "$KRV_BUILD/windows" && script -qec \
    "wine krv-tests.exe --gtest_filter='ConsoleCodePage.*' --gtest_output=xml:console-tests.xml" \
    /dev/null) >"$KRV_BUILD/logs/windows-console-tests.log" 2>&1
  mv -f "$KRV_BUILD/windows/console-tests.xml" "$xml" 2>/dev/null
  if [ -f "$xml" ] && grep -q '<testsuites tests="[1-9]' "$xml" &&
     grep -q '<testsuites [^>]*failures="0"' "$xml" && ! grep -q '<skipped' "$xml"; then
    echo "console tests under a pseudo-terminal: passed"
    passed=$((passed + 1))
    return 0
  fi
  echo "FAILED: console tests under a pseudo-terminal (build/logs/windows-console-tests.log)"
  failed=$((failed + 1))
  return 1
}

# clang-tidy, the static check that takes minutes, beside the builds; a
# finding counts as one failed test.
run_tidy() {
  KRV_CHECK_TIDY=only bash "$KRV_ROOT/scripts/check.sh" || { failed=$((failed + 1)); return 1; }
}

# Every Wine step copies the base Wine prefix, whose first start takes a
# while: it is made while the static checks run.
task wine-prefix "Wine prefix (first start)" -- task_wine_base
task_start wine-prefix

# The static gate comes first: a finding there stops the run before any build.
gate_start=$SECONDS
if ! step "static checks (scripts/check.sh, all but clang-tidy)" \
    env KRV_CHECK_TIDY=0 bash "$KRV_ROOT/scripts/check.sh"; then
  task_stop_all
  echo "tests: $passed passed, 1 failed"
  exit 1
fi
echo "(static checks: $((SECONDS - gate_start)) s)"

# The build tasks; the test steps come from scripts/test.d/. --expect gives
# each step's wall time as on two cores, roughly: the steps with the longest
# chains ahead of them (the builds that the Wine walks wait for) start first.
task build-windows "windows build (MinGW-w64)" --slots build --expect 185 -- krv_build_windows
task build-native "native build (ASan + UBSan)" --slots build --expect 170 -- krv_build_native
task tidy "static checks: clang-tidy 16 (scripts/check.sh)" --slots build --expect 115 -- run_tidy
# The unit tests start stand-ins named AMS2.exe, which every native client on
# the machine sees as the game running (the system's process list, where a
# Windows program under Wine stands under its own name too); a client under
# Wine sees only the programs of its own prefix. The steps that start such
# stand-ins or run native clients that look for the game run one at a time
# (group native-game).
task native-tests "native unit tests" --after build-native --expect 65 --excl native-game \
  -- run_native_tests
task windows-tests "windows unit tests (Wine)" --after "build-windows wine-prefix" --expect 80 \
  --excl native-game --wine -- run_windows_tests

for extra in "$KRV_ROOT"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  # Each step file registers its tasks; a task's command may call step and
  # count_gtest, and add to passed/failed/status.
  # shellcheck source=/dev/null
  source "$extra"
done

task_run_all
task_summary
echo "whole run: $((SECONDS - TASK_T0)) s ($(task_clock $((SECONDS - TASK_T0))))"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
