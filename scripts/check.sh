#!/usr/bin/env bash
# The static gate, run first by scripts/test.sh: C++ formatting
# (.clang-format), plain-text hygiene (.editorconfig), the layer rule for
# includes, shellcheck over the scripts, and clang-tidy (.clang-tidy) over
# the portable sources. Prints every finding and fails on any.
#
#   bash scripts/check.sh            everything
#   KRV_CHECK_TIDY=0 bash scripts/check.sh   everything but clang-tidy
#   KRV_CHECK_TIDY=only bash scripts/check.sh   clang-tidy alone
set -uo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$KRV_ROOT" || exit 1

bash "$KRV_ROOT/scripts/deps.sh" >/dev/null || exit 1
mkdir -p "$KRV_BUILD/logs"

findings=0
check() {  # check NAME command...: the command prints its findings
  local name="$1" out rc start=$SECONDS
  shift
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ] && [ -z "$out" ]; then
    echo "check: $name: clean ($((SECONDS - start)) s)"
  else
    echo "check: $name: FAILED"
    printf '%s\n' "$out" | head -n 60
    findings=$((findings + 1))
  fi
}

# Tracked files, or every file when this is not a git checkout.
tracked() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "$@"
  else
    local pattern args=()
    for pattern in "$@"; do args+=(-o -name "${pattern##*/}"); done
    find . -path ./build -prune -o -type f \( "${args[@]:1}" \) -print | sed 's|^\./||'
  fi
}

format_check() {
  tracked '*.cpp' '*.h' | xargs -r clang-format-14 --dry-run --Werror 2>&1
}

text_check() {
  local f
  while IFS= read -r f; do
    case "$f" in tests/fuzz/* | tests/zip/* | *.png | *.ico) continue ;; esac
    [ -s "$f" ] || continue
    grep -nE '[[:space:]]+$' "$f" | sed "s|^|$f:|; s|\$| (trailing white space)|" | head -n 3
    [ "$(tail -c1 "$f" | od -An -tx1 | tr -d ' ')" = "0a" ] || echo "$f: no line feed at the end"
  done < <(tracked '*.cpp' '*.h' '*.in' '*.sh' '*.py' '*.cmake' 'CMakeLists.txt' '*.md' \
             '.clang-format' '.clang-tidy' '.editorconfig' '.shellcheckrc' '.ci/run')
}

shell_check() {
  # shellcheck disable=SC2046  # one argument per file name
  shellcheck -x $(tracked '*.sh') .ci/run
}

# The version is written once, in CMakeLists.txt; the sources and build files
# derive every text from it.
version_check() {
  local v
  v=$(sed -n 's/^set(KRV_VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  [ -n "$v" ] || { echo "CMakeLists.txt: no set(KRV_VERSION ...)"; return 1; }
  grep -rnF -e "\"$v\"" -e "'$v'" -e "${v//./,}" -e " $v " client setup cmake CMakeLists.txt |
    grep -v '^CMakeLists.txt:[0-9]*:set(KRV_VERSION '
  return 0
}

# clang-tidy needs the compile commands of a configured (not built) native
# build; the version header is generated at configure time.
tidy_check() {
  local dir="$KRV_BUILD/check"
  cmake -S "$KRV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$KRV_BUILD/logs/check-configure.log" 2>&1 ||
    { cat "$KRV_BUILD/logs/check-configure.log"; return 1; }
  # The Windows sources need the Windows headers, which the native build does
  # not have; the Windows build compiles them with every warning as an error.
  # clang 16 takes C++23 as c++2b, and libstdc++ 12 offers std::expected only
  # when __cpp_concepts reports 202002 (what clang 16 implements).
  tracked 'client/*.cpp' 'setup/paths.cpp' 'setup/ps_encoded.cpp' \
    'setup/shell_scripts.cpp' 'setup/gzip_reader.cpp' 'setup/update.cpp' |
    grep -vE '_win32\.cpp$|^client/win32/' |
    xargs -r -P "$(krv_step_jobs)" -n 6 clang-tidy-16 -p "$dir" --quiet \
      --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
      --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-builtin-macro-redefined \
      --extra-arg=-Wno-unknown-warning-option >"$KRV_BUILD/logs/clang-tidy.log" 2>&1
  local rc=$?
  grep -E '(warning|error):' "$KRV_BUILD/logs/clang-tidy.log" && return 1
  [ "$rc" -eq 0 ] || { tail -n 20 "$KRV_BUILD/logs/clang-tidy.log"; return 1; }
}

if [ "${KRV_CHECK_TIDY:-1}" != only ]; then
  check "formatting (clang-format 14)" format_check
  check "text files (final line feed, no trailing white space)" text_check
  check "include layers" python3 "$KRV_ROOT/cmake/check_layers.py" "$KRV_ROOT/client" "$KRV_ROOT/setup"
  check "include layers: the check's own test" python3 "$KRV_ROOT/cmake/check_layers_test.py" "$KRV_ROOT"
  check "shell scripts (shellcheck)" shell_check
  check "version written once (CMakeLists.txt)" version_check
fi
[ "${KRV_CHECK_TIDY:-1}" = 0 ] || check "clang-tidy 16" tidy_check

if [ "$findings" -gt 0 ]; then
  echo "check: $findings check(s) failed"
  exit 1
fi
echo "check: all clean"
