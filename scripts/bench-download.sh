#!/usr/bin/env bash
# Download benchmark: the client's archive download (App::download: stream,
# hash on the way, prove, move into the store) against `curl -o` from the
# same local static server in the same run.
#
#   scripts/bench-download.sh [DATA_DIR]
#
# Serves a random archive of KRV_BENCH_MIB MiB (default 1024) with lighttpd
# (installed from Debian when missing) on 127.0.0.1, then runs curl and the
# client KRV_BENCH_RUNS times each (default 3, alternating) and prints the
# best wall and CPU times of both, the time ratios client/curl (of the best
# times, and of the median wall times) and the peak resident memory of each
# (from /usr/bin/time -v). The client writes and hashes on a thread of its
# own, so its wall time matches curl's only while a second core is free; on
# a busy machine the median is the steadier figure.
# The archive is kept in DATA_DIR (default build/bench-download) and reused by later runs.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-download}"
RUNS="${KRV_BENCH_RUNS:-3}"
MIB="${KRV_BENCH_MIB:-1024}"

# A release build without sanitizers or tests.
mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BENCH="$KRV_BUILD/bench/krv-bench-download"

if ! command -v lighttpd >/dev/null && [ ! -x /usr/sbin/lighttpd ]; then
  echo "installing lighttpd ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lighttpd >/dev/null
fi
LIGHTTPD="$(command -v lighttpd || echo /usr/sbin/lighttpd)"

mkdir -p "$DATA/www"
DATA="$(cd "$DATA" && pwd)"
ARCHIVE="$DATA/www/archive.zip"
if [ "$(stat -c %s "$ARCHIVE" 2>/dev/null || echo 0)" != $((MIB * 1048576)) ]; then
  echo "making a $MIB MiB archive in $ARCHIVE ..."
  head -c "$((MIB * 1048576))" /dev/urandom >"$ARCHIVE"
fi
DIGEST="$(openssl dgst -sha256 -r "$ARCHIVE" | cut -d' ' -f1)"

PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$DATA/lighttpd.conf" <<EOF
server.document-root = "$DATA/www"
server.bind = "127.0.0.1"
server.port = $PORT
server.errorlog = "$DATA/lighttpd.log"
mimetype.assign = (".zip" => "application/zip")
EOF
"$LIGHTTPD" -D -f "$DATA/lighttpd.conf" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; rm -rf "$DATA/client" "$DATA/curl.zip"' EXIT
URL="http://127.0.0.1:$PORT/archive.zip"
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$URL" && break; sleep 0.1; done

# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

# An untimed first run of each warms the page cache and proves that the
# client accepts the archive.
curl -sf -o "$DATA/curl.zip" "$URL"
"$BENCH" "$URL" "$DIGEST" "$DATA/client" || { echo "the client's download failed"; exit 1; }

# Each timed run starts on a quiet disk: the previous output is removed and
# what is left to write back is flushed first, untimed, so neither tool pays
# for the other's writeback.
for ((i = 0; i < RUNS; i++)); do
  rm -f "$DATA/curl.zip"
  sync
  run_timed curl -sf -o "$DATA/curl.zip" "$URL"
  keep_best curl
  rm -f "$DATA/client/Downloads/bench-1.zip"
  sync
  run_timed "$BENCH" "$URL" "$DIGEST" "$DATA/client"
  keep_best krv
done
cmp -s "$DATA/curl.zip" "$DATA/client/Downloads/bench-1.zip" || { echo "outputs differ"; exit 1; }

echo "server: lighttpd $("$LIGHTTPD" -v 2>/dev/null | head -n1 | awk '{print $1}') on 127.0.0.1:$PORT"
echo "best of $RUNS alternating runs each; load: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v mib="$MIB" -v b="$((MIB * 1048576))" \
    -v cw="${best[curl.wall]}" -v cc="${best[curl.cpu]}" -v cm="${best[curl.rss]}" \
    -v kw="${best[krv.wall]}" -v kc="${best[krv.cpu]}" -v km="${best[krv.rss]}" \
    -v cmed="$(median_wall curl)" -v kmed="$(median_wall krv)" 'BEGIN {
  printf "archive: %d MiB\n", mib
  printf "  %-26s %10s %10s %10s %12s\n", "", "wall s", "MB/s", "cpu s", "peak KiB"
  printf "  %-26s %10.3f %10.1f %10.3f %12d\n", "curl -o", cw / 1e3, b / cw / 1e3, cc / 1e3, cm
  printf "  %-26s %10.3f %10.1f %10.3f %12d\n", "krv download (+SHA-256)", kw / 1e3, b / kw / 1e3, kc / 1e3, km
  printf "  time ratio krv/curl: %.3f (wall), %.3f (cpu)\n", kw / cw, kc / cc
  printf "  median wall: curl %.3f s, krv %.3f s, ratio %.3f\n", cmed / 1e3, kmed / 1e3, kmed / cmed
  printf "  client peak memory: %.1f MiB\n", km / 1024
}'
