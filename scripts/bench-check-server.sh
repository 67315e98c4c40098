#!/usr/bin/env bash
# Server-check benchmark: `krv-client -check-server -deep` of a league of
# archives against the reference that reads the same bytes, in the same run.
#
#   scripts/bench-check-server.sh [DATA_DIR]
#
# KRV_BENCH_ARCHIVES archives (default 4) of KRV_BENCH_MIB MiB each
# (default 256), random bytes, listed in one manifest. The reference is
# `curl -s URL | sha256sum` for each archive, one after another. Two
# servers:
#
#  fast       lighttpd (installed from Debian when missing): every byte as
#             fast as the machine goes. Goal: the check takes at most 1.2 x
#             the reference's time (it reads each byte once).
#  throttled  a small server of this script that sends each connection at
#             KRV_BENCH_RATE MiB/s (default 64), as a far server does. Goal:
#             at most 0.4 x (four archives at a time).
#
# Each timed tool runs KRV_BENCH_RUNS times (default 3, alternating); the
# best and median wall times are printed with the ratios.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-check-server}"
RUNS="${KRV_BENCH_RUNS:-3}"
MIB="${KRV_BENCH_MIB:-256}"
COUNT="${KRV_BENCH_ARCHIVES:-4}"
RATE="${KRV_BENCH_RATE:-64}"

mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
CLIENT="$KRV_BUILD/bench/krv-client"

mkdir -p "$DATA/www"
DATA="$(cd "$DATA" && pwd)"
BYTES=$((MIB * 1048576))
for ((k = 1; k <= COUNT; k++)); do
  if [ "$(stat -c %s "$DATA/www/a$k.zip" 2>/dev/null || echo 0)" != "$BYTES" ]; then
    echo "making a $MIB MiB archive a$k.zip ..."
    head -c "$BYTES" /dev/urandom >"$DATA/www/a$k.zip"
  fi
done

# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# manifest BASE_URL FILE: a valid manifest listing every archive.
manifest() {
  python3 - "$1" "$2" "$DATA/www" "$COUNT" <<'PY'
import hashlib, json, os, sys
base, out, www, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
packages = []
for k in range(1, count + 1):
    path = os.path.join(www, "a%d.zip" % k)
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    packages.append({"id": "a%d" % k, "name": "Archive %d" % k, "kind": "skinpack",
                     "version": "1", "installMode": "copy", "url": base + "a%d.zip" % k,
                     "archiveSha256": digest.hexdigest(), "size": os.path.getsize(path),
                     "files": [{"path": "UserData/a%d.txt" % k, "sha256": "0" * 64, "size": 1}]})
json.dump({"format": 1, "client": {}, "championships": [
    {"id": "bench", "name": "Bench", "packages": packages}]}, open(out, "w"), indent=2)
PY
}

wait_up() {
  for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$1" && return 0; sleep 0.1; done
  echo "server at $1 did not come up"; exit 1
}

# measure LABEL BASE_URL GOAL: the check and the reference, RUNS times each.
measure() {
  local label="$1" base="$2" goal="$3" i k
  manifest "$base" "$DATA/manifest-$label.json"
  wait_up "${base}a1.zip"
  # An untimed run proves that the check passes on this league.
  "$CLIENT" -check-server "$DATA/manifest-$label.json" -deep >"$DATA/check-$label.txt" 2>&1 || {
    cat "$DATA/check-$label.txt"; echo "the check failed"; exit 1; }
  best=() walls=()
  local urls=""
  for ((k = 1; k <= COUNT; k++)); do urls+=" ${base}a$k.zip"; done
  for ((i = 0; i < RUNS; i++)); do
    run_timed bash -c "for u in $urls; do curl -s \"\$u\" | sha256sum >/dev/null; done"
    keep_best curl
    run_timed "$CLIENT" -check-server "$DATA/manifest-$label.json" -deep
    keep_best krv
  done
  local ratio
  ratio=$(awk -v a="$(median_wall krv)" -v b="$(median_wall curl)" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s curl|sha256sum one after another: best %6d ms, median %6d ms\n' "$label" \
    "${best[curl.wall]}" "$(median_wall curl)"
  printf '%-10s -check-server -deep:               best %6d ms, median %6d ms\n' "$label" \
    "${best[krv.wall]}" "$(median_wall krv)"
  printf '%-10s ratio (medians) %s x, goal at most %s x: %s\n' "$label" "$ratio" "$goal" \
    "$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "met" : "NOT met" }')"
}

echo "$COUNT archives of $MIB MiB; load at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
for f in "$DATA"/www/*.zip; do cat "$f" >/dev/null; done  # into the page cache

if ! command -v lighttpd >/dev/null && [ ! -x /usr/sbin/lighttpd ]; then
  echo "installing lighttpd ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lighttpd >/dev/null
fi
LIGHTTPD="$(command -v lighttpd || echo /usr/sbin/lighttpd)"
PORT="$(free_port)"
cat >"$DATA/lighttpd.conf" <<CONF
server.document-root = "$DATA/www"
server.bind = "127.0.0.1"
server.port = $PORT
server.errorlog = "$DATA/lighttpd.log"
mimetype.assign = (".zip" => "application/zip")
CONF
"$LIGHTTPD" -D -f "$DATA/lighttpd.conf" &
PIDS+=($!)
measure fast "http://127.0.0.1:$PORT/" 1.2

# Each connection at RATE MiB/s: chunks of 64 KiB paced by the clock.
TPORT="$(free_port)"
python3 - "$DATA/www" "$TPORT" "$RATE" <<'PY' &
import http.server, os, re, sys, time
root, port, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]) * 1048576
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = os.path.join(root, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        m = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        begun = time.monotonic()
        sent = 0
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(65536, left))
                try:
                    self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    return
                left -= len(chunk)
                sent += len(chunk)
                ahead = sent / rate - (time.monotonic() - begun)
                if ahead > 0:
                    time.sleep(ahead)
http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
PIDS+=($!)
measure throttled "http://127.0.0.1:$TPORT/" 0.4
