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
# ratio falls towards it. The file sets are
# kept in DATA_DIR (default build/bench-data) and reused by later runs.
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

# Game folder with two sets below UserData; random content, made once.
GAME="$DATA/game"
if [ ! -f "$DATA/.made" ]; then
  echo "making file sets in $DATA ..."
  rm -rf "$DATA"
  mkdir -p "$GAME"
  python3 - "$GAME" <<'PY'
import os, sys
game = sys.argv[1]
open(os.path.join(game, "AMS2AVX.exe"), "wb").write(b"bench")
for name, count, size in (("large", 64, 16 << 20), ("small", 20000, 4096)):
    d = os.path.join(game, "UserData", name)
    os.makedirs(d)
    for i in range(count):
        with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
            f.write(os.urandom(size))
PY
  touch "$DATA/.made"
fi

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

echo "best of $RUNS alternating runs each, files in the page cache; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_set large "large set (64 x 16 MiB)" 1.7
bench_set small "small set (20,000 x 4 KiB)" 1.4
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
