# shellcheck shell=bash
# Shared helpers for the build and test scripts (sourced, not run).

KRV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KRV_BUILD="${KRV_BUILD:-$KRV_ROOT/build}"
# Every script starts from a clone that may have no build folder yet.
mkdir -p "$KRV_BUILD"
KRV_JOBS="${KRV_JOBS:-2}"

# Configures (once) and builds one build folder: krv_build NAME [cmake args...]
krv_build() {
  local name="$1"; shift
  local dir="$KRV_BUILD/$name"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KRV_ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
      cat "$dir.configure.log"; return 1; }
  fi
  ninja -C "$dir" -j "$KRV_JOBS"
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
