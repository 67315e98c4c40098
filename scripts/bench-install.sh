#!/usr/bin/env bash
# Install benchmark: the client's archive install against the same work
# done by standard tools, in the same run, from the page cache.
#
#   scripts/bench-install.sh [DATA_DIR]
#
# The archive: about 1 GiB in 1,000 files below UserData (made once and kept
# in DATA_DIR, default build/bench-install). Client: prove the archive,
# screen it, extract and verify every file into a staging folder, back up
# nothing (the game folder starts empty), write the journal, replace into
# the game folder with each file flushed to disk before its rename. Tools:
# `openssl dgst -sha256` of the archive, `unzip` into a staging folder, `cp`
# into the game folder, then `sync`, so both sides pay for durability. The
# client also runs once per round without its flushes (--no-flush), to show
# what they cost. Prints the best of KRV_BENCH_RUNS rounds (default 3) for
# each, the time ratios and the client's peak resident memory.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-install}"
RUNS="${KRV_BENCH_RUNS:-3}"
mkdir -p "$KRV_BUILD" "$DATA"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BIN="$KRV_BUILD/bench"
ARCHIVE="$DATA/bench.zip"

if [ ! -f "$DATA/.made" ]; then
  echo "making a 1 GiB archive of 1,000 files in $DATA ..."
  python3 - "$ARCHIVE" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(1000):
        # Half random, half repetitive: liveries compress a little.
        data = os.urandom(512 << 10) + bytes([i % 251]) * (512 << 10)
        z.writestr("UserData/bench/livery%04d.dds" % i, data)
PY
  "$BIN/krv-client" -make-package "$ARCHIVE" -id bench -name Bench -version 1 \
    -url https://example.test/bench.zip -output "$DATA/package.json" >/dev/null
  touch "$DATA/.made"
fi

fresh_game() {
  rm -rf "$DATA/game" "$DATA/data" "$DATA/stage"
  mkdir -p "$DATA/game" "$DATA/data/Downloads"
  echo x >"$DATA/game/AMS2.exe"
  # Nothing dirty from before may be written back on the next run's time.
  sync
}

# timed command...: sets WALL (ms) and RSS (KiB).
timed() {
  local tf="$DATA/time.txt" out TIMEFORMAT='%3R'
  out=$({ time /usr/bin/time -v -o "$tf" "$@" >/dev/null; } 2>&1)
  WALL=$(awk -v r="$out" 'BEGIN { printf "%d", r * 1000 }')
  RSS=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tf")
}

# client_run [--no-flush]: one install into an empty game folder.
client_run() {
  fresh_game
  ln "$ARCHIVE" "$DATA/data/Downloads/bench@1.zip"
  timed "$BIN/krv-bench-install" "$DATA/data" "$DATA/game" "$DATA/package.json" "$@"
  local n
  n=$(find "$DATA/game/UserData/bench" -type f | wc -l)
  [ "$n" -eq 1000 ] || { echo "client installed $n files, expected 1000"; exit 1; }
}

best() { [ "$1" -eq 0 ] || [ "$2" -lt "$1" ] && echo "$2" || echo "$1"; }

best_client=0; best_noflush=0; best_tools=0; rss_client=0
for run in $(seq "$RUNS"); do
  client_run
  best_client=$(best "$best_client" "$WALL")
  [ "$RSS" -gt "$rss_client" ] && rss_client=$RSS
  client_run --no-flush
  best_noflush=$(best "$best_noflush" "$WALL")
  [ "$RSS" -gt "$rss_client" ] && rss_client=$RSS

  fresh_game
  timed sh -c "openssl dgst -sha256 '$ARCHIVE' && unzip -q '$ARCHIVE' -d '$DATA/stage' && cp -r '$DATA/stage/.' '$DATA/game/' && sync"
  best_tools=$(best "$best_tools" "$WALL")
  echo "run $run: client ${best_client} ms, without flushes ${best_noflush} ms, tools ${best_tools} ms (best so far)"
done
fresh_game

echo "install of 1 GiB in 1,000 files (best of $RUNS):"
echo "  client: $best_client ms, peak memory $rss_client KiB"
echo "  client without flushes: $best_noflush ms"
echo "  tools (openssl dgst + unzip + cp + sync): $best_tools ms"
awk -v c="$best_client" -v t="$best_tools" 'BEGIN { printf "  time ratio client/tools: %.3f (target at most 1.3)\n", c / t }'
awk -v c="$best_noflush" -v t="$best_tools" 'BEGIN { printf "  time ratio client without flushes/tools: %.3f\n", c / t }'
