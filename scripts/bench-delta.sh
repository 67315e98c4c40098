#!/usr/bin/env bash
# Benchmark of updates by ranges: an archive package brought up to date by
# fetching only the entries the game folder lacks, against today's
# whole-archive download of the same version, from lighttpd (installed from
# Debian when missing) in the same run.
#
#   scripts/bench-delta.sh [DATA_DIR]
#
# Two parts (KRV_BENCH_PARTS, default "large small"):
#
#  large  1,000 files of 1 MiB (incompressible, deflated) in one archive;
#         version 2 changes 3 files in different parts of it; the game
#         folder holds version 1. Prints the bytes lighttpd served for the
#         update against the compressed size of the 3 changed entries
#         (target: at most 1.05 x, plus the central directory and 64 KiB),
#         the update's time against the whole-archive download's (target:
#         at most 0.05) and the update's peak memory (target: under 48 MiB).
#  small  10,000 files of 16 KiB, 100 of them changed, scattered: prints the
#         requests and the bytes served for the update, and its time
#         against the whole-archive download's.
#
# Both runs of a pair go through krv-bench-delta: the update scans the game
# folder first (as a refresh does; its time is shown apart), the whole
# download does not scan, so it takes today's path. The times compared are
# those of the download step alone. Each runs KRV_BENCH_RUNS times (default
# 3, alternating); best and median are printed. The data is kept in
# DATA_DIR (default build/bench-delta) and reused by later runs.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

DATA="${1:-$KRV_BUILD/bench-delta}"
RUNS="${KRV_BENCH_RUNS:-3}"
PARTS="${KRV_BENCH_PARTS:-large small}"

mkdir -p "$KRV_BUILD"
krv_build bench -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF >/dev/null
BENCH="$KRV_BUILD/bench/krv-bench-delta"

mkdir -p "$DATA/www"
DATA="$(cd "$DATA" && pwd)"

# shellcheck source=scripts/bench-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$DATA/client"
}
trap cleanup EXIT

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"

# make_set NAME COUNT SIZE CHANGED...: the game folder $DATA/NAME-game with
# version 1 of COUNT files of SIZE bytes, the version 2 archive
# $DATA/www/NAME.zip with the files at the CHANGED indices new, its file
# list $DATA/NAME.list, and $DATA/NAME.info ("changed=<compressed bytes of
# the changed entries> directory=<central directory bytes>").
make_set() {
  local name="$1" count="$2" size="$3"; shift 3
  [ -f "$DATA/$name.info" ] && return 0
  echo "making the $name set: $count files of $size bytes ..."
  rm -rf "${DATA:?}/$name-game"
  python3 - "$DATA" "$name" "$count" "$size" "$@" <<'PY'
import hashlib, os, sys, zipfile
data, name, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
changed = {int(x) for x in sys.argv[5:]}
game = os.path.join(data, name + "-game")
os.makedirs(os.path.join(game, "UserData", "bench"))
open(os.path.join(game, "AMS2.exe"), "wb").close()
rel = lambda i: "UserData/bench/f%05d.bin" % i
lines, changed_bytes = [], 0
with zipfile.ZipFile(os.path.join(data, "www", name + ".zip"), "w", zipfile.ZIP_DEFLATED,
                     compresslevel=1) as z:
    for i in range(count):
        old = os.urandom(size)
        with open(os.path.join(game, rel(i)), "wb") as f:
            f.write(old)
        new = os.urandom(size) if i in changed else old
        z.writestr(rel(i), new)
        lines.append("%s %d %s\n" % (hashlib.sha256(new).hexdigest(), size, rel(i)))
    infos = z.infolist()
    changed_bytes = sum(infos[i].compress_size for i in changed)
with open(os.path.join(data, name + ".list"), "w") as f:
    f.writelines(lines)
with zipfile.ZipFile(os.path.join(data, "www", name + ".zip")) as z:
    directory = z.start_dir
size_total = os.path.getsize(os.path.join(data, "www", name + ".zip"))
# The central directory runs from its start to the end record (22 bytes).
with open(os.path.join(data, name + ".info"), "w") as f:
    f.write("changed=%d directory=%d\n" % (changed_bytes, size_total - directory - 22))
PY
}

start_lighttpd() {
  if ! command -v lighttpd >/dev/null && [ ! -x /usr/sbin/lighttpd ]; then
    echo "installing lighttpd ..."
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lighttpd >/dev/null
  fi
  local lighttpd
  lighttpd="$(command -v lighttpd || echo /usr/sbin/lighttpd)"
  PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  # One line per answer: status, body bytes sent, the Range asked for.
  cat >"$DATA/lighttpd.conf" <<EOF
server.modules = ("mod_accesslog")
server.document-root = "$DATA/www"
server.bind = "127.0.0.1"
server.port = $PORT
server.errorlog = "$DATA/lighttpd.log"
accesslog.filename = "$DATA/access.log"
accesslog.format = "%s %b %{Range}i"
mimetype.assign = (".zip" => "application/zip")
EOF
  : >"$DATA/access.log"
  "$lighttpd" -D -f "$DATA/lighttpd.conf" &
  PIDS+=($!)
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
    sleep 0.1
  done
}

# served FROM_LINE: "requests bytes" of the access log from that line on
# (lighttpd writes "-" for an empty body).
served() {
  tail -n +"$1" "$DATA/access.log" | awk '{ n++; if ($2 != "-") b += $2 } END { printf "%d %d\n", n, b }'
}
log_lines() { wc -l <"$DATA/access.log"; }
# wait_for_log FROM_LINE PATTERN: until a line from FROM_LINE on matches (at most 30 s).
wait_for_log() {
  for _ in $(seq 1 120); do
    tail -n +"$1" "$DATA/access.log" | grep -q "$2" && return 0
    sleep 0.25
  done
}
# settle_log: until the log has not grown for a second.
settle_log() {
  local n m
  n=$(log_lines)
  for _ in $(seq 1 30); do
    sleep 1
    m=$(log_lines)
    [ "$m" = "$n" ] && return 0
    n=$m
  done
}

# run_pair NAME: RUNS alternating runs of the update and the whole download.
run_pair() {
  local name="$1" url sha size i from
  url="http://127.0.0.1:$PORT/$name.zip"
  sha="$(openssl dgst -sha256 -r "$DATA/www/$name.zip" | cut -d' ' -f1)"
  size="$(stat -c %s "$DATA/www/$name.zip")"
  local args=("$DATA/$name.list" "$url" "$sha" "$size" "$DATA/$name-game" "$DATA/client")
  # An untimed first run of each warms the page cache and proves that both work.
  "$BENCH" "${args[@]}" --whole >/dev/null || { echo "the whole download failed"; exit 1; }
  "$BENCH" "${args[@]}" >/dev/null || { echo "the update failed"; exit 1; }
  best=() walls=()
  WHOLE=() UPDATE=() SCAN=()
  local RUN_OUT="$DATA/run.out"
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$DATA/client/Downloads"; sync
    from=$(($(log_lines) + 1))
    run_timed "$BENCH" "${args[@]}" --whole
    keep_best whole
    WHOLE+=("$(sed -n 's/.*download_s=\([0-9.]*\).*/\1/p' "$RUN_OUT")")
    rm -rf "$DATA/client/Downloads"; sync
    # lighttpd writes its access log in batches, later on a busy machine:
    # the update's count starts after the whole download's own line.
    wait_for_log "$from" '^200 '
    from=$(($(log_lines) + 1))
    run_timed "$BENCH" "${args[@]}"
    keep_best update
    UPDATE+=("$(sed -n 's/.*download_s=\([0-9.]*\).*/\1/p' "$RUN_OUT")")
    SCAN+=("$(sed -n 's/^scan_s=\([0-9.]*\).*/\1/p' "$RUN_OUT")")
    MESSAGE="$(sed -n 2p "$RUN_OUT")"
    # lighttpd writes its access log in batches: wait for this run's lines.
    wait_for_log "$from" '.'
    settle_log
    SERVED="$(served "$from")"
  done
}

# stats VALUES...: "best median" of the values.
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f\n", v[1], m }'
}

report_times() {
  local wb wm ub um sb sm
  read -r wb wm <<<"$(stats "${WHOLE[@]}")"
  read -r ub um <<<"$(stats "${UPDATE[@]}")"
  read -r sb sm <<<"$(stats "${SCAN[@]}")"
  printf "  %-44s %10s %10s\n" "" "best s" "median s"
  printf "  %-44s %10.3f %10.3f\n" "whole-archive download (today)" "$wb" "$wm"
  printf "  %-44s %10.3f %10.3f\n" "update by ranges: download" "$ub" "$um"
  printf "  %-44s %10.3f %10.3f\n" "update by ranges: scan before it (apart)" "$sb" "$sm"
  awk -v ub="$ub" -v wb="$wb" -v um="$um" -v wm="$wm" -v t="$1" 'BEGIN {
    printf "  update / whole download: %.4f (best), %.4f (median)%s\n", ub / wb, um / wm, t }'
  awk -v m="${best[update.rss]}" -v w="${best[whole.rss]}" 'BEGIN {
    printf "  peak memory: update %.1f MiB (target < 48), whole download %.1f MiB\n", m / 1024, w / 1024 }'
}

bench_large() {
  make_set large 1000 1048576 100 500 900
  run_pair large
  local changed directory requests bytes
  changed="$(sed -n 's/.*changed=\([0-9]*\).*/\1/p' "$DATA/large.info")"
  directory="$(sed -n 's/.*directory=\([0-9]*\).*/\1/p' "$DATA/large.info")"
  read -r requests bytes <<<"$SERVED"
  echo
  echo "large: 1,000 files of 1 MiB, 3 changed; $RUNS alternating runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "  last update: $MESSAGE"
  awk -v b="$bytes" -v c="$changed" -v d="$directory" -v r="$requests" 'BEGIN {
    printf "  bytes served for the update: %d in %d requests; compressed size of the 3 changed entries: %d; central directory: %d\n", b, r, c, d
    printf "  bytes served / changed entries: %.4f (target <= %.4f: 1.05 plus the central directory and 64 KiB)\n", b / c, (1.05 * c + d + 65536) / c }'
  report_times "; target <= 0.05"
}

bench_small() {
  local changed=() i
  for ((i = 50; i < 10000; i += 100)); do changed+=("$i"); done
  make_set small 10000 16384 "${changed[@]}"
  run_pair small
  local requests bytes size
  read -r requests bytes <<<"$SERVED"
  size="$(stat -c %s "$DATA/www/small.zip")"
  echo
  echo "small: 10,000 files of 16 KiB, 100 changed, scattered; $RUNS alternating runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "  last update: $MESSAGE"
  awk -v b="$bytes" -v r="$requests" -v s="$size" 'BEGIN {
    printf "  update: %d requests, %d bytes served (%.2f %% of the %d-byte archive)\n", r, b, 100 * b / s, s }'
  report_times ""
}

start_lighttpd
for part in $PARTS; do
  "bench_$part"
done
