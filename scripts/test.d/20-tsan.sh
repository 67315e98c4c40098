# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The job runner (UPDATE ALL too), the state snapshot, scans with their
# thread pool and cache, contexts, the download's hashing thread, retries,
# the parallel file fetch and the icon workers under ThreadSanitizer.
tsan_build() {
  local dir="$KRV_BUILD/tsan"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KRV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKRV_TSAN=ON \
      >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  fi
  ninja -C "$dir" -j "$(krv_step_jobs)" krv-tests >"$KRV_BUILD/logs/tsan-build.log" 2>&1 ||
    { tail -30 "$KRV_BUILD/logs/tsan-build.log"; return 1; }
  echo "log: $KRV_BUILD/logs/tsan-build.log"
}

run_tsan_tests() {
  local dir="$KRV_BUILD/tsan" log="$KRV_BUILD/logs/tsan-tests.log"
  task_ok build-tsan || { echo "the ThreadSanitizer build failed"; return 1; }
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$dir/krv-tests" \
    --gtest_filter='Jobs*:UpdateAll*:Snapshot*:*ScanAll*:GatedScanTest*:RefreshTest*:StartRecovery*:Context*:StreamCopy*:ArchiveDownload*:ArchiveResume*:FilesDownload*:FilesParallel*:WorkPool*:*ScanThreads*:CacheScan.*:IconCache*' \
    >"$log" 2>&1
  local rc=$?
  grep -E '^\[  (FAILED|PASSED) |WARNING: ThreadSanitizer' "$log"
  count_gtest "$log"
  return "$rc"
}
task build-tsan "ThreadSanitizer build" --slots build --expect 130 -- tsan_build
# Its tests start stand-ins named AMS2.exe, as the native unit tests do.
task tsan-tests "thread tests (ThreadSanitizer)" --after build-tsan --expect 30 --excl native-game \
  -- run_tsan_tests
