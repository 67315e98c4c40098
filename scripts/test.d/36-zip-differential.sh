# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Differential test of the ZIP reader (native only: it needs python3). Python's
# zipfile writes a set of archives (ZIP64 with more than 65,535 entries and one
# past 4 GiB, symbolic links, directory entries, duplicate names); for each,
# the reader's listing must equal zipfile's, and every entry must read to its
# end with matching length and CRC-32. Each archive is one check.
zip_differential() {
  local dir="$KRV_BUILD/zip-differential" tool="$KRV_BUILD/native/krv-ziplist"
  local script="$KRV_ROOT/tests/zip/zip_differential.py"
  [ -x "$tool" ] || { echo "FAILED: zip differential: $tool missing"; failed=$((failed + 1)); status=1; return; }
  rm -rf "$dir"
  if ! python3 "$script" make "$dir" --huge; then
    echo "FAILED: zip differential: making the archives"; failed=$((failed + 1)); status=1; return
  fi
  local zipf want got
  for zipf in "$dir"/*.zip; do
    want=$(python3 "$script" list "$zipf" | sed 's/$/\tok/')
    got=$("$tool" --read "$zipf")
    if [ "$want" == "$got" ] && [ -n "$got$(basename "$zipf" | grep -x empty.zip)" ]; then
      passed=$((passed + 1))
    else
      echo "FAILED: zip differential: $(basename "$zipf")"
      diff <(echo "$want") <(echo "$got") | head -n 10
      failed=$((failed + 1)); status=1
    fi
  done
  rm -rf "$dir"
}
task zip-differential "ZIP reader against Python's zipfile" --after build-native --expect 12 \
  -- zip_differential
