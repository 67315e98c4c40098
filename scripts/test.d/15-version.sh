# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# The version is written once: a Windows build configured with another
# version number generates the version header and both programs' resource
# files with that number and no trace of the real one.
version_variant() {
  local dir="$KRV_BUILD/version-variant" v=9.8.7 real f
  real=$(sed -n 's/^set(KRV_VERSION \([0-9.]*\) .*/\1/p' "$KRV_ROOT/CMakeLists.txt")
  rm -rf "$dir"
  cmake -S "$KRV_ROOT" -B "$dir" -G Ninja -DKRV_TESTS=OFF -DKRV_VERSION=$v \
    -DCMAKE_TOOLCHAIN_FILE="$KRV_ROOT/cmake/mingw-w64-x86_64.cmake" \
    >"$KRV_BUILD/logs/version-variant.log" 2>&1 || { tail -n 20 "$KRV_BUILD/logs/version-variant.log"; return 1; }
  for f in generated_include/base/version.h generated/client.rc setup/setup.rc; do
    grep -qF "\"$v\"" "$dir/$f" || { echo "$f: no \"$v\""; return 1; }
    if grep -qF -e "$real" -e "${real//./,}" "$dir/$f"; then echo "$f still names $real"; return 1; fi
  done
  for f in generated/client.rc setup/setup.rc; do
    grep -qF "FILEVERSION 9,8,7,0" "$dir/$f" || { echo "$f: no FILEVERSION 9,8,7,0"; return 1; }
  done
}
version_test() {
  if version_variant; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); return 1
  fi
}
task version "version from one definition (configure with 9.8.7)" --expect 2 -- version_test
