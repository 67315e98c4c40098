# shellcheck shell=bash disable=SC2034  # sourced by the test runner, whose passed, failed and status it sets
# Black-box tests of the package descriptor tool, sourced by the test runner
# (uses its passed/failed/status counters). Every case runs the built program
# on both builds, krv-client natively and KRV-Client.exe under Wine, on
# archives and folders that tests/descriptor/fixtures.py makes, and compares
# standard output, standard error and the exit status exactly.

desc_dir="$KRV_BUILD/descriptor"
desc_fix="$desc_dir/fix"
desc_native="$KRV_BUILD/native/krv-client"
desc_windows="$KRV_BUILD/windows/KRV-Client.exe"

desc_fail() {
  echo "FAILED: descriptor [$desc_prog] $1"
  failed=$((failed + 1)); status=1
}

# The path as the program under test sees it (Wine maps / to drive Z:).
P() {
  if [ "$desc_prog" = native ]; then printf '%s' "$1"; else printf 'Z:%s' "${1//\//\\}"; fi
}

# Runs the program under test; output in $desc_dir/out and $desc_dir/err.
desc_run() {
  if [ "$desc_prog" = native ]; then
    "$desc_native" "$@" >"$desc_dir/out" 2>"$desc_dir/err"
  else
    wine "$desc_windows" "$@" >"$desc_dir/out" 2>"$desc_dir/err"
  fi
  desc_rc=$?
}

# desc_expect LABEL STATUS STDOUT-FILE STDERR-TEXT -- ARGS...
# STDOUT-FILE holds the exact expected standard output ("" for none);
# STDERR-TEXT is the exact expected standard error without its final line feed
# ("" for none).
desc_expect() {
  local label="$1" want_rc="$2" want_out="$3" want_err="$4"
  shift 5
  desc_run "$@"
  local problem=""
  [ "$desc_rc" -eq "$want_rc" ] || problem="status $desc_rc, expected $want_rc; "
  if [ -n "$want_out" ]; then
    cmp -s "$want_out" "$desc_dir/out" || problem+="stdout differs from $(basename "$want_out"); "
  else
    [ -s "$desc_dir/out" ] && problem+="unexpected stdout; "
  fi
  if [ -n "$want_err" ]; then
    cmp -s <(printf '%s\n' "$want_err") "$desc_dir/err" || problem+="stderr differs; "
  else
    [ -s "$desc_dir/err" ] && problem+="unexpected stderr; "
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
  else
    desc_fail "$label: $problem"
    echo "  stdout: $(head -c 300 "$desc_dir/out")"
    echo "  stderr: $(head -c 300 "$desc_dir/err")"
  fi
}

desc_cases() {
  local F="$desc_fix" E="$desc_fix/expect" url="https://example.com/p.zip"
  local furl="https://example.com/files/" id80 id81
  id80=$(printf 'a%.0s' $(seq 80)); id81="${id80}b"
  local common=(-id pkg-1 -version 1.0 -url "$url")
  local fcommon=(-id pkg-1 -name "Folder Pack" -version 2.0 -url "$furl")

  # Archives.
  desc_expect "archive, copy mode" 0 "$E/pkg.json" "" -- \
    -make-package "$(P "$F/pkg.zip")" "${common[@]}" -name "Skins & <Co>"
  desc_expect "copy mode refuses a top-level readme" 1 "" \
    "CHYBA: Pro automatickou instalaci jsou povoleny jen UserData/ a Vehicles/Textures/CustomLiveries/: readme.txt" -- \
    -make-package "$(P "$F/mixed.zip")" "${common[@]}" -name Mixed
  local why=": a manual install puts files only into Vehicles/, UserData/, Tracks/, Mods/, Pakfiles/ and Data/ of the game folder, where the scan looks for them"
  desc_expect "manual mode lists the six top folders and names what it leaves out" 0 "$E/mixed-manual.json" \
    "left out readme.txt$why"$'\n'"left out other/o.txt$why" -- \
    -make-package "$(P "$F/mixed.zip")" "${common[@]}" -name Mixed -mode manual
  desc_expect "nothing acceptable in the archive" 1 "" \
    "CHYBA: No UserData/ or CustomLiveries/ files found in ZIP. Other mods require manual file specifications." -- \
    -make-package "$(P "$F/onlydirs.zip")" "${common[@]}" -name X -mode manual
  desc_expect "manual mode names the path rule it refuses" 1 "" \
    "CHYBA: Reserved Windows path: \"Tracks/aux.dat\"" -- \
    -make-package "$(P "$F/reserved.zip")" "${common[@]}" -name X -mode manual
  desc_expect "names differing in case only" 1 "" "CHYBA: pkg-1: duplicate path userdata/a.txt" -- \
    -make-package "$(P "$F/case.zip")" "${common[@]}" -name X
  desc_expect "link entry in copy mode" 1 "" "CHYBA: ZIP contains a symlink" -- \
    -make-package "$(P "$F/link.zip")" "${common[@]}" -name X
  desc_expect "damaged entry" 1 "" "CHYBA: ZIP entry \"UserData/bad.txt\": CRC-32 mismatch" -- \
    -make-package "$(P "$F/badcrc.zip")" "${common[@]}" -name X
  desc_expect "archive of 12 GiB + 1 byte" 1 "" "CHYBA: ZIP is too large" -- \
    -make-package "$(P "$F/over.zip")" "${common[@]}" -name X
  desc_expect "archive of exactly 12 GiB passes the size limit" 1 "" \
    "CHYBA: invalid ZIP archive: no end of central directory" -- \
    -make-package "$(P "$F/exact.zip")" "${common[@]}" -name X
  desc_expect "identifier of 81 characters" 1 "" "CHYBA: Please supply -id, -name and -version (-id \"$id81\")" -- \
    -make-package "$(P "$F/pkg.zip")" -id "$id81" -name X -version 1 -url "$url"
  desc_expect "identifier starting with a dot" 1 "" "CHYBA: Please supply -id, -name and -version (-id \".abc\")" -- \
    -make-package "$(P "$F/pkg.zip")" -id=.abc -name X -version 1 -url "$url"
  desc_expect "unknown kind" 1 "" "CHYBA: -kind \"car\": Unknown package type: $id80" -- \
    -make-package "$(P "$F/pkg.zip")" -id "$id80" -name X -version 1 -url "$url" -kind car
  desc_expect "plain HTTP to another host" 1 "" \
    "CHYBA: -url \"http://example.com/p.zip\": Use HTTPS URL (HTTP is allowed only for local testing)" -- \
    -make-package "$(P "$F/pkg.zip")" -id pkg-1 -name X -version 1 -url http://example.com/p.zip

  # -output: the file holds the JSON and one line feed; the console only the confirmation.
  local outfile="$desc_dir/out-$desc_prog.json"
  rm -f "$outfile"
  printf 'JSON ulozen jako UTF-8 bez BOM: %s\n' "$(P "$outfile")" >"$desc_dir/confirm"
  desc_expect "-output confirmation" 0 "$desc_dir/confirm" "" -- \
    -make-package "$(P "$F/pkg.zip")" "${common[@]}" -name "Skins & <Co>" -output "$(P "$outfile")"
  if cmp -s "$E/pkg.json" "$outfile"; then passed=$((passed + 1)); else desc_fail "-output bytes"; fi
  desc_expect "failed description leaves -output alone" 1 "" "CHYBA: ZIP is too large" -- \
    -make-package "$(P "$F/over.zip")" "${common[@]}" -name X -output "$(P "$outfile")"
  if cmp -s "$E/pkg.json" "$outfile"; then passed=$((passed + 1)); else desc_fail "-output kept"; fi

  # Folders.
  desc_expect "folder, copy mode" 0 "$E/folder-copy.json" "" -- \
    -make-folder "$(P "$F/folder-copy")" "${fcommon[@]}"
  desc_expect "folder wins over archive" 0 "$E/folder-copy.json" "" -- \
    -make-package "$(P "$F/pkg.zip")" -make-folder "$(P "$F/folder-copy")" "${fcommon[@]}"
  desc_expect "folder, manual mode in byte order" 0 "$E/folder-manual.json" \
    "left out Other/o.txt$why"$'\n'"left out readme.txt$why" -- \
    -make-folder "$(P "$F/folder-manual")" "${fcommon[@]}" -mode manual
  desc_expect "folder, copy mode refuses a readme" 1 "" "CHYBA: Neplatna cesta pro auto instalaci: readme.txt" -- \
    -make-folder "$(P "$F/folder-readme")" "${fcommon[@]}"
  desc_expect "folder without acceptable files" 1 "" "CHYBA: Ve slozce nebyly nalezeny vhodne soubory" -- \
    -make-folder "$(P "$F/folder-none")" "${fcommon[@]}" -mode manual
  desc_expect "folder that is a file" 1 "" "CHYBA: -make-folder musi byt adresar" -- \
    -make-folder "$(P "$F/pkg.zip")" "${fcommon[@]}"
  desc_expect "folder identifier check" 1 "" "CHYBA: Vypln -id -name -version (-id \"_x\")" -- \
    -make-folder "$(P "$F/folder-copy")" -id=_x -name X -version 1 -url "$furl"
  desc_expect "folder URL with a query" 1 "" "CHYBA: -url \"${furl}?x=1\": pkg-1: HTTPS folder must not have query or fragment" -- \
    -make-folder "$(P "$F/folder-copy")" "${fcommon[@]/$furl/$furl?x=1}"
  desc_run -make-folder "$(P "$F/folder-25000")" "${fcommon[@]}"
  if [ "$desc_rc" -eq 0 ] && [ "$(grep -c '"path"' "$desc_dir/out")" -eq 25000 ] &&
     ! grep -q '"size"' "$desc_dir/out"; then
    passed=$((passed + 1))
  else
    desc_fail "25,000 empty files: status $desc_rc"
  fi
  cp "$desc_dir/out" "$desc_dir/$desc_prog-25000.json"
  desc_into_cases
}

# -base and -into on the sample league: the update goes into its
# championship, the whole result validates, every other record stays as it
# was, the previous file is kept as .bak, and a refused -into leaves the
# file alone.
desc_into_cases() {
  local L="$desc_dir/league-$desc_prog" year
  year=$(date +%Y)
  rm -rf "$L"
  python3 "$KRV_ROOT/scripts/make-sample-league.py" "$L" 8000 >/dev/null
  local M="$L/manifest-v3.json" orig="$L/original.json"
  cp "$M" "$orig"
  local upd=(-make-folder "$(P "$desc_fix/into-update")" -id gt3-skins-2 -name "GT3 Livery Pack 1.1"
             -url https://example.com/gt3-2/ -base gt3-skins -into "$(P "$M")" -championship "gt3-$year")
  desc_run "${upd[@]}" -version 1.1
  if [ "$desc_rc" -eq 0 ] && cmp -s "$orig" "$M.bak" &&
     python3 - "$orig" "$M" gt3-skins-2 1.1 <<'PY'
import json, sys
before, after = (json.load(open(p)) for p in sys.argv[1:3])
pid, version = sys.argv[3:5]
ch = after["championships"][0]
new = [p for p in ch["packages"] if p["id"] == pid]
assert len(new) == 1 and new[0]["version"] == version and new[0]["basePackageId"] == "gt3-skins"
ch["packages"] = [p for p in ch["packages"] if p["id"] != pid]
assert before == after, "other records changed"
PY
  then passed=$((passed + 1)); else desc_fail "-base -into inserts the update (status $desc_rc)"; cat "$desc_dir/err"; fi
  # Described again with another version, the record is replaced in place.
  desc_run "${upd[@]}" -version 1.2
  if [ "$desc_rc" -eq 0 ] && [ "$(grep -c '"id": "gt3-skins-2"' "$M")" -eq 1 ] &&
     grep -q '"version": "1.2"' "$M" && "$desc_native" -check "$M" >/dev/null; then
    passed=$((passed + 1))
  else
    desc_fail "-into replaces the record with the same id (status $desc_rc)"
  fi
  # Publishing the next version of the sample league's linked update as
  # docs/MANIFEST.md says (the same command, another -version, no -base)
  # keeps its icon, its description and its base, says so, and leaves the
  # file's permission bits as they were.
  python3 - "$M" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for p in m["championships"][0]["packages"]:
    if p["id"] == "gt3-bop-update":
        p["iconUrl"] = "https://example.com/icons/bop.png"
        p["description"] = "Round 2 balance"
json.dump(m, open(sys.argv[1], "w"), indent=2)
PY
  chmod 0644 "$M"
  desc_run -make-folder "$(P "$desc_fix/into-bop")" -id gt3-bop-update -name "BoP Update Round 3" \
    -kind patch -version 3.2 -url https://example.com/bop-3.2/ -into "$(P "$M")" -championship "gt3-$year"
  if [ "$desc_rc" -eq 0 ] &&
     grep -q "gt3-bop-update keeps from the record it replaced: iconUrl, description, basePackageId \"gt3-bop\"" "$desc_dir/out" &&
     { [ "$desc_prog" != native ] || [ "$(stat -c %a "$M")" = 644 ]; } &&
     python3 - "$M" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
p = [p for p in m["championships"][0]["packages"] if p["id"] == "gt3-bop-update"][0]
assert p["version"] == "3.2" and p["basePackageId"] == "gt3-bop", p
assert p["iconUrl"] == "https://example.com/icons/bop.png" and p["description"] == "Round 2 balance", p
PY
  then passed=$((passed + 1)); else desc_fail "-into keeps what the tool does not write (status $desc_rc)"; cat "$desc_dir/out" "$desc_dir/err"; fi
  # -check of the result: no error (status 0); a misspelt key and an unknown
  # kind are each found with their place (status 1); a bad command line is 2.
  desc_run -check "$(P "$M")"
  if [ "$desc_rc" -eq 0 ] && grep -q ": 0 errors, " "$desc_dir/out"; then
    passed=$((passed + 1)); else desc_fail "-check of the result (status $desc_rc)"; fi
  sed '0,/"sha256"/s//"sha265"/; 0,/"kind": "patch"/s//"kind": "skin"/' "$M" >"$L/broken.json"
  desc_run -check "$(P "$L/broken.json")"
  if [ "$desc_rc" -eq 1 ] &&
     grep -q 'error: championships\[0\]\.packages\[0\]\.files\[0\]\.sha265 = .*json: unknown field "sha265"' "$desc_dir/out" &&
     grep -q 'error: championships\[0\]\.packages\[1\]\.kind = "skin": Unknown package type: gt3-bop' "$desc_dir/out"; then
    passed=$((passed + 1)); else desc_fail "-check finds both planted faults (status $desc_rc)"; cat "$desc_dir/out"; fi
  desc_run -check "$(P "$M")" -deep
  if [ "$desc_rc" -eq 2 ] && [ "$(cat "$desc_dir/err")" = "-deep does not go with -check" ]; then
    passed=$((passed + 1)); else desc_fail "-check with -deep (status $desc_rc)"; fi
  # A second update of the same base: the whole result would not validate.
  cp "$M" "$orig"
  cp "$M.bak" "$orig.bak"
  desc_run -make-folder "$(P "$desc_fix/into-update")" -id gt3-bop-2 -name X -version 1 \
    -url https://example.com/b/ -base gt3-bop -into "$(P "$M")" -championship "gt3-$year"
  if [ "$desc_rc" -eq 1 ] && cmp -s "$orig" "$M" && cmp -s "$orig.bak" "$M.bak" &&
     grep -q "gt3-bop-2: only one updates package may target each base package" "$desc_dir/err" &&
     [ "$(wc -l <"$desc_dir/err")" -eq 1 ]; then
    passed=$((passed + 1))
  else
    desc_fail "refused -into leaves the manifest as it was (status $desc_rc)"
    cat "$desc_dir/err"
  fi
}

# A link below the folder fails in either mode, wherever it lies, and so does
# any entry that is not a regular file. Wine presents a POSIX link as the
# file it points at, so these run natively only.
desc_native_only() {
  local F="$desc_fix" furl="https://example.com/files/"
  local fcommon=(-id pkg-1 -name "Folder Pack" -version 2.0 -url "$furl")
  for mode in copy manual; do
    desc_expect "symlink below the folder ($mode)" 1 "" \
      "CHYBA: Symbolicky odkaz neni povolen: $F/folder-link/other/link" -- \
      -make-folder "$F/folder-link" "${fcommon[@]}" -mode "$mode"
  done
  # (Under Wine this case alone takes about half a minute; the limit's other
  # side, 25,000 files, runs on both builds.)
  desc_expect "25,001 files" 1 "" "CHYBA: Prilis mnoho souboru" -- \
    -make-folder "$F/folder-25001" "${fcommon[@]}"
  desc_expect "named pipe below the folder" 1 "" \
    "CHYBA: Nepodporovany soubor: $F/folder-fifo/UserData/pipe" -- \
    -make-folder "$F/folder-fifo" "${fcommon[@]}"
}

desc_main() {
  rm -rf "$desc_dir"
  mkdir -p "$desc_dir"
  if ! python3 "$KRV_ROOT/tests/descriptor/fixtures.py" "$desc_fix"; then
    desc_prog=all desc_fail "making the fixtures"; return
  fi
  desc_prog=native
  if [ -x "$desc_native" ]; then desc_cases; desc_native_only; else desc_fail "no native build"; fi
  desc_prog=windows
  if [ -f "$desc_windows" ]; then desc_cases; else desc_fail "no Windows build"; fi
  # Both builds give byte-identical JSON for the same inputs.
  desc_prog=both
  if cmp -s "$desc_dir/native-25000.json" "$desc_dir/windows-25000.json"; then
    passed=$((passed + 1))
  else
    desc_fail "native and Windows JSON differ (25,000 files)"
  fi
  rm -rf "$desc_dir"
}
