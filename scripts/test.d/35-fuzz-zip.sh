# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh, whose passed, failed and status it sets
# Fuzzes the ZIP reader for about 30 seconds (clang + libFuzzer, native) from
# the seed archives in tests/fuzz/zip_corpus. A clean run counts as passed,
# a crash or a broken build as failed; crash inputs stay in
# build/fuzz/artifacts.
fuzz_zip_reader() {
  # The fuzz build folder of 30-fuzz.sh.
  local dir="$KRV_BUILD/fuzz"
  fuzz_configure || return 1
  ninja -C "$dir" -j "$KRV_JOBS" fuzz_zip_reader || return 1
  rm -rf "$dir/work"
  mkdir -p "$dir/work" "$dir/artifacts"
  (cd "$dir" && ./fuzz_zip_reader -max_total_time="${KRV_FUZZ_SECONDS:-30}" -max_len=8192 \
    -rss_limit_mb=2048 -artifact_prefix=artifacts/ work "$KRV_ROOT/tests/fuzz/zip_corpus" \
    >"$KRV_BUILD/logs/fuzz-zip.log" 2>&1)
  local rc=$?
  tail -n 1 "$KRV_BUILD/logs/fuzz-zip.log"
  return "$rc"
}
if step "fuzz ZIP reader (libFuzzer, ${KRV_FUZZ_SECONDS:-30} s)" fuzz_zip_reader; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
fi
