#!/usr/bin/env bash
# Hashing benchmark: the client's package scan against `openssl dgst -sha256`
# over the same files in the same run, from the page cache.
#
#   scripts/bench-hash.sh [DATA_DIR]
#
# Two file sets: about 1 GiB in 64 files, and 20,000 files of 4 KiB. For each
# it prints the best wall time of both tools over KRV_BENCH_RUNS runs
# (default 5, alternating), the throughput ratios client/openssl by wall time
# and by CPU time, and the peak resident memory of each (from
# /usr/bin/time -v). The scan hashes on one thread per core (at most 8), so
# its wall-time ratio is the figure to read: on two free cores the targets
# are 1.7 (large set) and 1.4 (small set). The CPU-time ratio shows the
# cost per byte; on a machine busy with other sessions' work, a process
# gets about one core's share whatever its threads, and the wall-time
# ratio falls towards it.
#
# Then the scan cache: 2 GiB in 5,000 files scanned through the cache as
# the App scans (krv-bench-hash --cache). The first scan hashes every file;
# the rescan of the unchanged files only reads their metadata. It prints the
# ratios rescan / first scan (goal at most 0.02) and rescan / the metadata
# read of `find -printf '%s %T@ %i'` over the same files (goal at most 3),
# the number of files hashed after one file changed (goal: exactly 1), and
# the peak memory of a rescan of 25,000 listed files (goal under 32 MiB).
# The first scan is timed twice: as after a restart, with the files'
# content dropped from the page cache so that it comes from the disk (the
# case the cache is for), and with the content in the page cache, where the
# hashing runs at memory speed and the metadata read alone (find) may
# already cost more than 0.02 of it.
# Each ratio is printed twice: by the whole benchmark process (which also
# starts up, loading the network libraries the client links, and reads the
# digest list) and by the scan's own time in that process ("scan ms": what
# a refresh of the running client waits for).
#
# The file sets are kept in DATA_DIR (default build/bench-data) and reused
# by later runs.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-data}"
RUNS="${KRV_BENCH_RUNS:-5}"
BENCH_BUILD="$KRV_BUILD/bench"

# A release build without sanitizers or tests.
mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BENCH="$BENCH_BUILD/krv-bench-hash"

# Game folder with the sets below UserData; random content, each set made
# once.
GAME="$DATA/game"
make_set() {
  local name="$1" count="$2" size="$3"
  [ -f "$DATA/.made-$name" ] && return 0
  echo "making the $name file set in $DATA ..."
  rm -rf "${GAME:?}/UserData/$name"
  mkdir -p "$GAME/UserData/$name"
  [ -f "$GAME/AMS2AVX.exe" ] || printf bench >"$GAME/AMS2AVX.exe"
  python3 - "$GAME/UserData/$name" "$count" "$size" <<'PY'
import os, sys
d, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
  touch "$DATA/.made-$name"
}
mkdir -p "$GAME"
make_set large 64 $((16 << 20))
make_set small 20000 4096
make_set cache 5000 $(((2 << 30) / 5000))
make_set many 25000 4096

# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

bench_set() {
  local name="$1" label="$2" target="$3"
  local files=() list="$DATA/$name.sha256" bytes i
  cd "$GAME"
  mapfile -t files < <(find "UserData/$name" -type f | sort)
  bytes=$(du -cb "UserData/$name" | tail -n1 | cut -f1)
  # The untimed first run warms the page cache and gives the expected digests.
  openssl dgst -sha256 -r "${files[@]}" >"$list"
  "$BENCH" "$GAME" "$list" >/dev/null || { echo "client scan disagrees with openssl"; exit 1; }

  best=()
  for ((i = 0; i < RUNS; i++)); do
    run_timed openssl dgst -sha256 -r "${files[@]}"
    keep_best openssl
    run_timed "$BENCH" "$GAME" "$list"
    keep_best krv
  done
  awk -v label="$label" -v n="${#files[@]}" -v b="$bytes" \
      -v ow="${best[openssl.wall]}" -v oc="${best[openssl.cpu]}" -v om="${best[openssl.rss]}" \
      -v kw="${best[krv.wall]}" -v kc="${best[krv.cpu]}" -v km="${best[krv.rss]}" \
      -v t="$target" 'BEGIN {
    printf "%s: %d files, %.1f MiB\n", label, n, b / 1048576
    printf "  %-22s %10s %10s %10s %12s\n", "", "wall s", "MB/s", "cpu s", "peak KiB"
    printf "  %-22s %10.3f %10.1f %10.3f %12d\n", "openssl dgst -sha256", ow / 1e3, b / ow / 1e3, oc / 1e3, om
    printf "  %-22s %10.3f %10.1f %10.3f %12d\n", "krv package scan", kw / 1e3, b / kw / 1e3, kc / 1e3, km
    printf "  throughput ratio krv/openssl: %.3f (wall time; target >= %s), %.3f (cpu time)\n", ow / kw, t, oc / kc
  }'
}

flip_first_byte() {
  python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    b = f.read(1)
    f.seek(0)
    f.write(bytes([b[0] ^ 0xFF]))' "$1"
}

# hashed_count OUTPUT: the number of files a cached scan hashed.
hashed_count() { sed -n 's/^hashed \([0-9]*\) of .*/\1/p' <<<"$1"; }

# evict FILE...: drops the files' pages from the page cache (only theirs:
# the machine's other work keeps its cache), so that the next read comes
# from the disk.
evict() {
  python3 - "$@" <<'PY'
import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}

# keep_scan NAME: the best "scan ms" (in microseconds) of the last run_timed,
# whose output went to $RUN_OUT.
keep_scan() {
  local us
  us=$(awk '/^scan ms / { printf "%d", $3 * 1000 }' "$RUN_OUT")
  [ -n "$us" ] || { echo "no scan time in the output: $(cat "$RUN_OUT")"; exit 1; }
  local b="${best[$1.scan]:-0}"
  ((b == 0 || us < b)) && best[$1.scan]=$us
  return 0
}

cache_set() {
  local dir="UserData/cache" list="$DATA/cache.sha256" cdata="$DATA/cache-data"
  local files=() bytes i out first changed
  cd "$GAME"
  mapfile -t files < <(find "$dir" -type f | sort)
  bytes=$(du -cb "$dir" | tail -n1 | cut -f1)
  # Warms the page cache and gives the expected digests.
  openssl dgst -sha256 -r "${files[@]}" >"$list"
  local RUN_OUT="$DATA/scan-out.txt"
  for ((i = 0; i < RUNS; i++)); do
    # The first scan as after a restart: the content is read from the disk.
    rm -rf "$cdata"
    evict "${files[@]}"
    run_timed "$BENCH" --cache "$cdata" "$GAME" "$list"
    keep_best cold
    keep_scan cold
    rm -rf "$cdata"
    run_timed "$BENCH" --cache "$cdata" "$GAME" "$list"
    keep_best first
    keep_scan first
    run_timed "$BENCH" --cache "$cdata" "$GAME" "$list"
    keep_best rescan
    keep_scan rescan
    RUN_OUT='' run_timed find "$dir" -type f -printf '%s %T@ %i\n'
    keep_best find
  done
  out=$("$BENCH" --cache "$cdata" "$GAME" "$list") || { echo "cached scan failed: $out"; exit 1; }
  [ "$(hashed_count "$out")" = 0 ] || { echo "the rescan hashed files: $out"; exit 1; }

  # One file changed (its first byte flipped), then put back.
  first="${files[0]}"
  flip_first_byte "$first"
  out=$("$BENCH" --cache "$cdata" "$GAME" "$list" || true)
  changed=$(hashed_count "$out")
  flip_first_byte "$first"
  "$BENCH" --cache "$cdata" "$GAME" "$list" >/dev/null || { echo "file set not restored"; exit 1; }

  awk -v n="${#files[@]}" -v b="$bytes" -v fw="${best[first.wall]}" -v rw="${best[rescan.wall]}" \
      -v dw="${best[find.wall]}" -v fm="${best[first.rss]}" -v rm="${best[rescan.rss]}" \
      -v dm="${best[find.rss]}" -v fs="${best[first.scan]}" -v rs="${best[rescan.scan]}" \
      -v cw="${best[cold.wall]}" -v cs="${best[cold.scan]}" -v cm="${best[cold.rss]}" \
      -v changed="$changed" 'BEGIN {
    printf "scan cache: %d files, %.1f MiB, unchanged since the last scan\n", n, b / 1048576
    printf "  %-34s %10s %10s %12s\n", "", "wall s", "scan s", "peak KiB"
    printf "  %-34s %10.3f %10.4f %12d\n", "first scan, content from the disk", cw / 1e3, cs / 1e6, cm
    printf "  %-34s %10.3f %10.4f %12d\n", "first scan, content in page cache", fw / 1e3, fs / 1e6, fm
    printf "  %-34s %10.3f %10.4f %12d\n", "rescan (through the cache)", rw / 1e3, rs / 1e6, rm
    printf "  %-34s %10.3f %10s %12d\n", "find -printf %s %T@ %i", dw / 1e3, "", dm
    printf "  rescan / first scan from the disk: %.4f by the scan, %.4f by the process (goal <= 0.02)\n", rs / cs, rw / cw
    printf "  rescan / first scan from the page cache: %.4f by the scan, %.4f by the process (goal <= 0.02)\n", rs / fs, rw / fw
    printf "  find / first scan from the page cache: %.4f (the metadata read alone)\n", dw / fw
    printf "  rescan / find metadata read: %.2f by the scan, %.2f by the process (goal <= 3)\n", rs / 1e3 / dw, rw / dw
    printf "  one file changed: hashed %s of %d files (goal: exactly 1)\n", changed, n
  }'
}

many_set() {
  local dir="UserData/many" list="$DATA/many.sha256" cdata="$DATA/many-data" files=() i
  cd "$GAME"
  mapfile -t files < <(find "$dir" -type f | sort)
  openssl dgst -sha256 -r "${files[@]}" >"$list"
  rm -rf "$cdata"
  "$BENCH" --cache "$cdata" "$GAME" "$list" >/dev/null || { echo "cached scan failed"; exit 1; }
  for ((i = 0; i < RUNS; i++)); do
    run_timed "$BENCH" --cache "$cdata" "$GAME" "$list"
    keep_best many
  done
  awk -v n="${#files[@]}" -v m="${best[many.rss]}" -v w="${best[many.wall]}" 'BEGIN {
    printf "scan cache, %d listed files: rescan %.3f s, peak memory %d KiB (goal < 32768 KiB)\n", n, w / 1e3, m
  }'
}

echo "best of $RUNS alternating runs each, files in the page cache; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_set large "large set (64 x 16 MiB)" 1.7
bench_set small "small set (20,000 x 4 KiB)" 1.4
cache_set
many_set
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
