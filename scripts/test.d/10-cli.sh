# shellcheck shell=bash disable=SC2034  # sourced by scripts/test.sh; its tasks set passed, failed and status
# Black-box checks of the built programs' command line, on both builds. The
# usage listing has 35 options: the descriptor tool's eleven, the fourteen of
# the drivers' commands, the seven of the league's signing commands and the
# three of the league checks; it ends with the client's version.
cli_check() {
  local label="$1" expect="$2"; shift 2
  local out rc version
  version=$(sed -n 's/^set(KRV_VERSION \([0-9.]*\) .*/\1/p' "$KRV_ROOT/CMakeLists.txt")
  out=$("$@" 2>&1 >/dev/null); rc=$?
  if [ "$rc" -eq "$expect" ] && [ "$(grep -c '^  -' <<<"$out")" -eq 35 ] &&
    [ "$(tail -n 1 <<<"$out" | tr -d '\r')" = "KRV Client $version" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: $label: status $rc (expected $expect), usage lines: $(grep -c '^  -' <<<"$out")," \
      "last line: $(tail -n 1 <<<"$out")"
    failed=$((failed + 1)); status=1
  fi
}
cli_usage_tests() {
  cli_check "krv-client -h" 0 "$KRV_BUILD/native/krv-client" -h
  cli_check "krv-client -h with -make-package" 0 "$KRV_BUILD/native/krv-client" -make-package x.zip -h
  cli_check "krv-client -bogus" 2 "$KRV_BUILD/native/krv-client" -bogus
  # No window to open: no command is a usage mistake.
  cli_check "krv-client without a command" 2 "$KRV_BUILD/native/krv-client"
  cli_check "KRV-Client.exe -h" 0 wine "$KRV_BUILD/windows/KRV-Client.exe" -h
  cli_check "KRV-Client.exe -id" 2 wine "$KRV_BUILD/windows/KRV-Client.exe" -id
}
task cli-usage "command-line usage (native and Wine)" \
  --after "build-native build-windows wine-prefix" --expect 3 --wine -- cli_usage_tests
