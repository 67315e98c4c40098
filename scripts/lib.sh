# shellcheck shell=bash
# Shared helpers for the build and test scripts (sourced, not run).

KRV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KRV_BUILD="${KRV_BUILD:-$KRV_ROOT/build}"
# Every script starts from a clone that may have no build folder yet.
mkdir -p "$KRV_BUILD"

# The machine's share for this run: one job per core this process may run on
# (nproc honours the CPU affinity: under `taskset -c 0-7` it counts 8), at
# most one per 2 GiB of memory, at least one. The memory is MemAvailable,
# not MemTotal: on a machine shared with other builds the memory they hold
# is not this run's to fill, and a run that swaps is slower than one with
# fewer jobs. An explicit KRV_JOBS wins.
krv_default_jobs() {
  local jobs mem
  jobs=$(nproc 2>/dev/null) || jobs=1
  mem=$(awk '$1 == "MemAvailable:" { print int($2 / (2 * 1024 * 1024)) }' /proc/meminfo 2>/dev/null)
  if [[ "$mem" =~ ^[0-9]+$ ]] && [ "$mem" -lt "$jobs" ]; then jobs=$mem; fi
  [[ "$jobs" =~ ^[0-9]+$ ]] && [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}
if ! [[ "${KRV_JOBS:-}" =~ ^[1-9][0-9]*$ ]]; then
  [ -z "${KRV_JOBS:-}" ] || echo "KRV_JOBS=$KRV_JOBS is no positive number: sized from the machine" >&2
  KRV_JOBS=$(krv_default_jobs)
fi
export KRV_JOBS
# The jobs one step may run at once: a step that runs beside others gets its
# share of KRV_JOBS in KRV_STEP_JOBS (scripts/tasks.sh); alone, all of them.
krv_step_jobs() { echo "${KRV_STEP_JOBS:-$KRV_JOBS}"; }

# Waits until a command succeeds, trying four times a second for at most
# SECONDS: krv_until SECONDS command... The walks wait so for the state they
# check, as long as a busy machine needs, instead of for a fixed time.
krv_until() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.25
  done
}

# Configures (once) and builds one build folder: krv_build NAME [cmake args...]
krv_build() {
  local name="$1"; shift
  local dir="$KRV_BUILD/$name"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KRV_ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
      cat "$dir.configure.log"; return 1; }
  fi
  ninja -C "$dir" -j "$(krv_step_jobs)"
}

krv_build_native() {
  krv_build native -DCMAKE_BUILD_TYPE=Debug -DKRV_SANITIZE=ON
}

krv_build_windows() {
  krv_build windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KRV_ROOT/cmake/mingw-w64-x86_64.cmake"
}

# A private Wine prefix for this run, with one wineserver kept alive so
# that each program start is quick.
krv_wine_start() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="${KRV_WINEPREFIX:-$KRV_BUILD/wineprefix}"
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 || true
  wine cmd /c exit >/dev/null 2>&1 || true
}

krv_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then krv_wine_kill; fi
}

# Ends every Windows process of the prefix and waits until its wineserver
# has gone: a program started while the old server is still going down
# talks to a dying server and ends without a window.
krv_wine_kill() {
  wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  return 0
}

# A fresh wineserver for the prefix (on the current DISPLAY), kept alive.
krv_wine_restart() {
  krv_wine_kill
  wineserver -p >/dev/null 2>&1 || true
}
