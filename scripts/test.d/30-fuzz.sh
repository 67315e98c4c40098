# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Fuzzing of the code that reads text from the network (the manifest
# reader, the path rules, the URL parser): libFuzzer under ASan + UBSan,
# each target for FUZZ_SECONDS (default 30) on top of the seed corpus in
# tests/fuzz/corpus/. A clean run counts as passed; a crash, a failed
# invariant, a hang (over 10 s for one input) or a memory blow-up (over
# 2 GB) counts as failed, and the input is kept in build/fuzz/artifacts/.
# Configures the fuzz build folder once (shared with the ZIP fuzz step).
fuzz_configure() {
  local dir="$KRV_BUILD/fuzz"
  [ -f "$dir/build.ninja" ] && return 0
  CC=clang-16 CXX=clang++-16 cmake -S "$KRV_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_FUZZ=ON -DKRV_TESTS=OFF \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}

fuzz_build() {
  if fuzz_configure && ninja -C "$KRV_BUILD/fuzz" -j "$(krv_step_jobs)" fuzz-manifest fuzz-paths fuzz-url; then
    return 0
  fi
  failed=$((failed + 1)); return 1
}

fuzz_run() {
  local name="$1" max_len="$2"
  local dir="$KRV_BUILD/fuzz"
  # A build that failed has counted its failure; its fuzzers do not run.
  task_ok build-fuzz || { echo "skipped: the fuzz build failed"; return 0; }
  local work="$dir/corpus/$name" log="$KRV_BUILD/logs/fuzz-$name.log"
  mkdir -p "$work" "$dir/artifacts"
  # New inputs go into the build folder's corpus; the repository's seeds
  # are only read.
  if "$dir/fuzz-$name" -max_total_time="${FUZZ_SECONDS:-30}" -max_len="$max_len" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" \
      "$work" "$KRV_ROOT/tests/fuzz/corpus/$name" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "fuzz-$name: clean, $(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$') runs"
  else
    failed=$((failed + 1)); status=1
    echo "FAILED: fuzz-$name (log: $log)"
    grep -E 'check failed|ERROR|SUMMARY|Test unit written' "$log" | head -n 5
  fi
}

task build-fuzz "fuzz build (clang 16, libFuzzer)" --slots build --expect 55 -- fuzz_build
task fuzz-manifest "fuzz the manifest reader (libFuzzer, ${FUZZ_SECONDS:-30} s)" --after build-fuzz \
  --expect "${FUZZ_SECONDS:-30}" -- fuzz_run manifest 16384
task fuzz-paths "fuzz the path rules (libFuzzer, ${FUZZ_SECONDS:-30} s)" --after build-fuzz \
  --expect "${FUZZ_SECONDS:-30}" -- fuzz_run paths 4096
task fuzz-url "fuzz the URL parser (libFuzzer, ${FUZZ_SECONDS:-30} s)" --after build-fuzz \
  --expect "${FUZZ_SECONDS:-30}" -- fuzz_run url 4096
