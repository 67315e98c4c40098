#!/usr/bin/env bash
# Benchmark of the league signature check: a refresh of a 2 MiB manifest
# with and without its signed statement, in the same run, from a local
# HTTP server (python3 -m http.server).
#
#   scripts/bench-signing.sh [DATA_DIR]
#
# Makes a valid manifest of 2 MiB, signs it with the client's own -keygen
# and -sign, and prints the medians of KRV_BENCH_RUNS refreshes each
# (default 21, alternating), their ratio and their difference against the
# goal (at most 5 ms more with the statement).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-signing}"
RUNS="${KRV_BENCH_RUNS:-21}"

mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BENCH="$KRV_BUILD/bench/krv-bench-signing"
CLIENT="$KRV_BUILD/bench/krv-client"

rm -rf "$DATA"
mkdir -p "$DATA/www/plain" "$DATA/www/signed"
DATA="$(cd "$DATA" && pwd)"

PID=""
cleanup() { if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; fi; }
trap cleanup EXIT

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"

# A manifest just under 2 MiB: one championship of 50 packages, each with
# files until the size is reached.
python3 - "$DATA/www/plain/manifest-v3.json" <<'PY'
import hashlib, json, sys
year = __import__("time").localtime().tm_year
packages = []
for p in range(50):
    packages.append({"id": "pkg-%d" % p, "name": "Package %d" % p, "kind": "skinpack",
                     "version": "1", "installMode": "copy",
                     "url": "https://example.com/pkg-%d.zip" % p,
                     "archiveSha256": hashlib.sha256(b"%d" % p).hexdigest(), "files": []})
doc = {"format": 1, "client": {}, "championships": [
    {"id": "cup", "name": "Cup %d" % year, "packages": packages}]}
i = 0
while True:
    pkg = packages[i % 50]
    pkg["files"].append({"path": "UserData/krv/%s/file-%06d.txt" % (pkg["id"], i),
                         "sha256": hashlib.sha256(b"%d" % i).hexdigest(), "size": i})
    i += 1
    if i % 500 == 0 and len(json.dumps(doc, indent=2)) > 2_090_000:
        break
text = json.dumps(doc, indent=2)
while len(text) > 2_097_000:
    packages[-1]["files"].pop()
    text = json.dumps(doc, indent=2)
open(sys.argv[1], "w").write(text)
PY
cp "$DATA/www/plain/manifest-v3.json" "$DATA/www/signed/manifest-v3.json"
echo "manifest: $(stat -c %s "$DATA/www/signed/manifest-v3.json") bytes"
export KRV_KEY_PASSPHRASE="bench passphrase"
"$CLIENT" -keygen "$DATA/league.key" >/dev/null 2>&1
"$CLIENT" -sign "$DATA/www/signed/manifest-v3.json" -key "$DATA/league.key" >/dev/null

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$DATA/www" "$PORT" >/dev/null 2>&1 &
PID=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/plain/manifest-v3.json" && break
  sleep 0.1
done

"$BENCH" "$DATA" "http://127.0.0.1:$PORT/plain/manifest-v3.json" \
  "http://127.0.0.1:$PORT/signed/manifest-v3.json" "$RUNS"
