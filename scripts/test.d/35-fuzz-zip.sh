# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Fuzzes the ZIP reader for about 30 seconds (clang + libFuzzer, native) from
# the seed archives in tests/fuzz/zip_corpus, two targets side by side: the
# archive read whole (fuzz_zip_reader) and read in parts as the update by
# ranges reads it (fuzz_zip_ranges). A clean run of both counts as passed, a
# crash or a broken build as failed; crash inputs stay in
# build/fuzz/artifacts.
fuzz_zip_one() {
  local name="$1" dir="$KRV_BUILD/fuzz"
  rm -rf "$dir/work-$name"
  mkdir -p "$dir/work-$name" "$dir/artifacts"
  (cd "$dir" && "./fuzz_zip_$name" -max_total_time="${KRV_FUZZ_SECONDS:-30}" -max_len=8192 \
    -rss_limit_mb=2048 -artifact_prefix="artifacts/zip-$name-" "work-$name" \
    "$KRV_ROOT/tests/fuzz/zip_corpus" >"$KRV_BUILD/logs/fuzz-zip-$name.log" 2>&1)
}

fuzz_zip() {
  # The fuzz build folder of 30-fuzz.sh.
  local dir="$KRV_BUILD/fuzz" rc=0 pids=() name
  fuzz_configure || return 1
  ninja -C "$dir" -j "$(krv_step_jobs)" fuzz_zip_reader fuzz_zip_ranges || return 1
  for name in reader ranges; do
    fuzz_zip_one "$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  for name in reader ranges; do
    echo "fuzz_zip_$name: $(tail -n 1 "$KRV_BUILD/logs/fuzz-zip-$name.log")"
  done
  return "$rc"
}
fuzz_zip_test() {
  if fuzz_zip; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); status=1; return 1
  fi
}
# After the fuzz build: both build in the same folder, and two ninja runs in
# one folder at once would spoil its logs.
task fuzz-zip "fuzz ZIP reader, whole and in parts (libFuzzer, ${KRV_FUZZ_SECONDS:-30} s)" \
  --slots 2 --after build-fuzz --expect $((${KRV_FUZZ_SECONDS:-30} + 5)) -- fuzz_zip_test
