#!/usr/bin/env bash
# Download benchmark: the client's downloads against reference tools from
# the same local servers, in the same run.
#
#   scripts/bench-download.sh [DATA_DIR]
#
# Three parts (KRV_BENCH_PARTS, default "archive resume files"):
#
#  archive  A random archive of KRV_BENCH_MIB MiB (default 1024) from
#           lighttpd (installed from Debian when missing): the client's
#           archive download (App::download: stream, hash on the way, prove,
#           move into the store) against `curl -o`, against the equal-work
#           pipeline `curl -s URL | tee FILE | openssl dgst -sha256`
#           (download, write and hash), and against `openssl dgst -sha256`
#           over the same file from the page cache (the hashing floor).
#           Targets: at most 0.8 x the pipeline's time, at most 1.1 x
#           openssl dgst's.
#  resume   The same archive from the project's test server, whose
#           connection breaks once at half the archive: the client resumes
#           it (its retry pause set to 0). Prints the bytes the server sent
#           against the archive's size (target: at most 1.05 x) and the time
#           against an unbroken download from the same server (at most 1.2 x).
#  files    1,000 files of 64 KiB from the test server, which holds every
#           answer for 30 ms (a real network's round trip): the client's
#           files-source download (4 at a time) against
#           `curl --parallel --parallel-max 4` fetching the same URLs, and
#           against the client's own sequential path (one at a time).
#           Targets: at most 1.2 x curl's time, at least 3 x faster than
#           sequential, peak memory under 48 MiB.
#
# Each timed tool runs KRV_BENCH_RUNS times (default 3, alternating); the
# best and median wall times, CPU times and peak resident memory (from
# /usr/bin/time -v) are printed with the ratios. On a busy machine the
# medians are the steadier figures. The data is kept in DATA_DIR (default
# build/bench-download) and reused by later runs.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-download}"
RUNS="${KRV_BENCH_RUNS:-3}"
MIB="${KRV_BENCH_MIB:-1024}"
PARTS="${KRV_BENCH_PARTS:-archive resume files}"

# A release build without sanitizers or tests.
mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BENCH="$KRV_BUILD/bench/krv-bench-download"
TEST_SERVER="$KRV_ROOT/tests/support/http_test_server.py"

mkdir -p "$DATA/www"
DATA="$(cd "$DATA" && pwd)"
ARCHIVE="$DATA/www/archive.zip"
BYTES=$((MIB * 1048576))
if [ "$(stat -c %s "$ARCHIVE" 2>/dev/null || echo 0)" != "$BYTES" ]; then
  echo "making a $MIB MiB archive in $ARCHIVE ..."
  head -c "$BYTES" /dev/urandom >"$ARCHIVE"
fi
DIGEST="$(openssl dgst -sha256 -r "$ARCHIVE" | cut -d' ' -f1)"

# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$DATA/client" "$DATA/curl.zip" "$DATA/tee.zip" "$DATA/curl-files"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_test_server INFO_FILE ARGS...: the project's test server; sets PORT.
start_test_server() {
  local info="$1"; shift
  rm -f "$info"
  python3 "$TEST_SERVER" --info "$info" "$@" >"$info.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -f "$info" ] && break; sleep 0.1; done
  [ -f "$info" ] || { echo "the test server did not start"; exit 1; }
  PORT="$(sed -n 's/^http=//p' "$info")"
}

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"

# ---------------------------------------------------------------- archive
bench_archive() {
  if ! command -v lighttpd >/dev/null && [ ! -x /usr/sbin/lighttpd ]; then
    echo "installing lighttpd ..."
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lighttpd >/dev/null
  fi
  local lighttpd port url i
  lighttpd="$(command -v lighttpd || echo /usr/sbin/lighttpd)"
  port="$(free_port)"
  cat >"$DATA/lighttpd.conf" <<EOF
server.document-root = "$DATA/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$DATA/lighttpd.log"
mimetype.assign = (".zip" => "application/zip")
EOF
  "$lighttpd" -D -f "$DATA/lighttpd.conf" &
  PIDS+=($!)
  url="http://127.0.0.1:$port/archive.zip"
  for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done

  # An untimed first run of each warms the page cache and proves that the
  # client accepts the archive.
  curl -sf -o "$DATA/curl.zip" "$url"
  "$BENCH" "$url" "$DIGEST" "$DATA/client" >/dev/null || { echo "the client's download failed"; exit 1; }

  # Each timed run starts on a quiet disk: the previous output is removed and
  # what is left to write back is flushed first, untimed, so no tool pays
  # for another's writeback.
  best=() walls=()
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$DATA/curl.zip"; sync
    run_timed curl -sf -o "$DATA/curl.zip" "$url"
    keep_best curl
    rm -f "$DATA/tee.zip"; sync
    run_timed bash -c "curl -sf '$url' | tee '$DATA/tee.zip' | openssl dgst -sha256 >/dev/null"
    keep_best pipe
    run_timed openssl dgst -sha256 "$ARCHIVE"
    keep_best dgst
    rm -f "$DATA/client/Downloads/bench@1.zip"; sync
    run_timed "$BENCH" "$url" "$DIGEST" "$DATA/client"
    keep_best krv
  done
  cmp -s "$DATA/curl.zip" "$DATA/client/Downloads/bench@1.zip" || { echo "outputs differ"; exit 1; }

  echo
  echo "archive: $MIB MiB from lighttpd, best and median of $RUNS alternating runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  print_table "$BYTES" curl "curl -o" pipe "curl | tee | openssl dgst" dgst "openssl dgst -sha256 (file)" \
    krv "krv download (+SHA-256)"
  ratio_line "krv / curl -o" krv curl ""
  ratio_line "krv / (curl | tee | openssl dgst)" krv pipe "target <= 0.8"
  ratio_line "krv / openssl dgst over the file" krv dgst "target <= 1.1"
  # The floor of a whole archive: the slower of receiving and hashing.
  awk -v k="${best[krv.wall]}" -v c="${best[curl.wall]}" -v d="${best[dgst.wall]}" \
      -v mk="$(median_wall krv)" -v mc="$(median_wall curl)" -v md="$(median_wall dgst)" 'BEGIN {
    f = c > d ? c : d; mf = mc > md ? mc : md
    printf "  krv / max(curl -o, openssl dgst): %.3f (best wall), %.3f (median wall); target <= 1.2\n",
      k / f, mk / mf }'
}

# ---------------------------------------------------------------- resume
bench_resume() {
  local info="$DATA/resume-server.info" url i before after half=$((BYTES / 2))
  start_test_server "$info" --root "$DATA/www"
  local base="http://127.0.0.1:$PORT"
  url="$base/archive.zip"
  "$BENCH" "$url" "$DIGEST" "$DATA/client" 0 >/dev/null || { echo "the client's download failed"; exit 1; }

  best=() walls=()
  local served=0
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$DATA/client/Downloads/bench@1.zip"; sync
    run_timed "$BENCH" "$url" "$DIGEST" "$DATA/client" 0
    keep_best whole
    rm -f "$DATA/client/Downloads/bench@1.zip"; sync
    curl -sf "$base/_drop?path=/archive.zip&offset=$half" >/dev/null
    before="$(curl -sf "$base/_stats?path=/archive.zip" | sed 's/.*bytes=//')"
    run_timed "$BENCH" "$url" "$DIGEST" "$DATA/client" 0
    keep_best resumed
    after="$(curl -sf "$base/_stats?path=/archive.zip" | sed 's/.*bytes=//')"
    served=$((after - before))
    cmp -s "$ARCHIVE" "$DATA/client/Downloads/bench@1.zip" || { echo "resumed archive differs"; exit 1; }
  done

  echo
  echo "resume: $MIB MiB from the test server, broken once at $half bytes; best and median of $RUNS runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  print_table "$BYTES" whole "krv, unbroken" resumed "krv, broken and resumed"
  awk -v s="$served" -v b="$BYTES" 'BEGIN {
    printf "  bytes served for the resumed download / archive size: %.4f (%d / %d; target <= 1.05)\n", s / b, s, b }'
  ratio_line "resumed / unbroken" resumed whole "target <= 1.2"
}

# ---------------------------------------------------------------- files
bench_files() {
  local www="$DATA/files-www" n=1000 i
  if [ ! -f "$www/.made" ]; then
    echo "making $n files of 64 KiB in $www ..."
    rm -rf "$www"
    mkdir -p "$www/pack/UserData"
    python3 - "$www/pack/UserData" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(65536))
PY
    touch "$www/.made"
  fi
  local info="$DATA/files-server.info"
  start_test_server "$info" --root "$www" --delay-ms 30
  local folder="http://127.0.0.1:$PORT/pack"
  local list="$DATA/files.list" config="$DATA/files.curl"
  : >"$list"
  : >"$config"
  (cd "$www/pack" && find UserData -type f | sort | while read -r rel; do
    echo "$(openssl dgst -sha256 -r "$rel" | cut -d' ' -f1) 65536 $rel" >>"$list"
    printf 'url = "%s/%s"\noutput = "%s/curl-files/%s"\n' "$folder" "$rel" "$DATA" "$rel" >>"$config"
  done)
  local curl_parallel=(curl -sf --parallel --parallel-max 4 --create-dirs -K "$config")
  "$BENCH" --files "$folder/" "$list" "$DATA/client" >/dev/null || { echo "the client's files download failed"; exit 1; }

  best=() walls=()
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$DATA/curl-files"; sync
    run_timed "${curl_parallel[@]}"
    keep_best curl
    sync
    run_timed "$BENCH" --files "$folder/" "$list" "$DATA/client" 4
    keep_best krv
  done
  [ "$(find "$DATA/curl-files" -type f | wc -l)" = "$n" ] || { echo "curl did not fetch every file"; exit 1; }
  # The sequential path takes n round trips: one run.
  sync
  run_timed "$BENCH" --files "$folder/" "$list" "$DATA/client" 1
  keep_best seq

  echo
  echo "files: $n x 64 KiB from the test server with 30 ms per answer; best and median of $RUNS alternating runs (sequential: 1 run); load: $(cut -d' ' -f1-3 /proc/loadavg)"
  print_table $((n * 65536)) curl "curl --parallel-max 4" krv "krv files (4 at a time)" \
    seq "krv files (sequential)"
  ratio_line "krv / curl --parallel" krv curl "target <= 1.2"
  awk -v k="${best[krv.wall]}" -v s="${best[seq.wall]}" -v m="${best[krv.rss]}" 'BEGIN {
    printf "  sequential / krv (4 at a time): %.2f x faster (target >= 3)\n", s / k
    printf "  krv peak memory: %.1f MiB (target < 48)\n", m / 1024 }'
}

# print_table BYTES tool label [tool label...]: one line per tool.
print_table() {
  local bytes="$1"; shift
  printf "  %-32s %10s %10s %10s %10s %12s\n" "" "best s" "median s" "MB/s" "cpu s" "peak KiB"
  while [ $# -ge 2 ]; do
    awk -v l="$2" -v b="$bytes" -v w="${best[$1.wall]}" -v md="$(median_wall "$1")" \
        -v c="${best[$1.cpu]}" -v m="${best[$1.rss]}" 'BEGIN {
      printf "  %-32s %10.3f %10.3f %10.1f %10.3f %12d\n", l, w / 1e3, md / 1e3, b / w / 1e3, c / 1e3, m }'
    shift 2
  done
}

# ratio_line LABEL TOOL REFERENCE TARGET: wall-time ratios of the best and
# the median runs, and of the CPU times.
ratio_line() {
  awk -v l="$1" -v t="$4" -v a="${best[$2.wall]}" -v b="${best[$3.wall]}" \
      -v ma="$(median_wall "$2")" -v mb="$(median_wall "$3")" \
      -v ca="${best[$2.cpu]}" -v cb="${best[$3.cpu]}" 'BEGIN {
    printf "  %s: %.3f (best wall), %.3f (median wall), %.3f (cpu)%s\n", l, a / b, ma / mb, ca / cb,
      t == "" ? "" : "; " t }'
}

for part in $PARTS; do
  "bench_$part"
done
