#!/usr/bin/env bash
# Builds a release of the client: scripts/release.sh VERSION SETUP-URL
#
# Both programs are built for Windows at VERSION (the project's one version
# definition, set at configure time), the client first; when KRV_SIGN_CERT
# and KRV_SIGN_KEY name a PEM certificate and its private key (KRV_SIGN_PASS:
# the key's passphrase, KRV_SIGN_TIMESTAMP: a time-stamping server), the
# client is signed with Authenticode before the setup packs it, and the setup
# after it is built. Into build/release/ (KRV_RELEASE_OUT) go KRV-Client.exe,
# KRV-Client-Setup-VERSION.exe and release.json, the release record that the
# league signs into its statement:
#   KRV-Client.exe -sign MANIFEST -key FILE -release build/release/release.json
# The record names the version, SETUP-URL (where the league publishes the
# setup), the setup's size and SHA-256, and KRV_RELEASE_NOTE (or a default).
# The build folder is build/release-build (KRV_RELEASE_BUILD), kept between
# releases so that the next one builds only what changed. The files are made
# and signed in its stage/ folder and moved into build/release/ only once all
# three are done: a failed signing leaves nothing there under a release name.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: scripts/release.sh VERSION SETUP-URL" >&2
  exit 2
fi
version="$1" url="$2"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "release: the version is major.minor.patch, such as 1.2.0, not \"$version\"" >&2
  exit 2
fi
if ! [[ "$url" =~ ^https://[^/?#[:space:]]+/[^[:space:]]*[^/[:space:]]$ ]]; then
  echo "release: the setup's address is an https:// URL of a file, not \"$url\"" >&2
  exit 2
fi
if [ -n "${KRV_SIGN_CERT:-}${KRV_SIGN_KEY:-}" ]; then
  for f in "${KRV_SIGN_CERT:-}" "${KRV_SIGN_KEY:-}"; do
    if [ -z "$f" ] || [ ! -r "$f" ]; then
      echo "release: KRV_SIGN_CERT and KRV_SIGN_KEY name a certificate and its key, both readable" >&2
      exit 2
    fi
  done
  command -v osslsigncode >/dev/null || { echo "release: osslsigncode missing (scripts/deps.sh)" >&2; exit 1; }
fi

out="${KRV_RELEASE_OUT:-$KRV_BUILD/release}"
build="${KRV_RELEASE_BUILD:-$KRV_BUILD/release-build}"
mkdir -p "$out" "$build"
out="$(cd "$out" && pwd)"
setup="KRV-Client-Setup-$version.exe"
stage="$build/stage"
rm -f "$out/KRV-Client.exe" "$out/$setup" "$out/release.json"
rm -rf "$stage"; mkdir -p "$stage"
stage="$(cd "$stage" && pwd)"

# The passphrase reaches osslsigncode in a file of this user's alone, never
# on a command line that the process list shows.
passfile=""
cleanup() { [ -n "$passfile" ] && rm -f "$passfile"; return 0; }
trap cleanup EXIT
if [ -n "${KRV_SIGN_PASS:-}" ]; then
  passfile="$(umask 077 && mktemp)"
  printf '%s' "$KRV_SIGN_PASS" >"$passfile"
fi

# Signs a file in place: signed under a temporary name, then renamed.
authenticode() {
  local file="$1" desc="$2" args=()
  [ -n "$passfile" ] && args+=(-readpass "$passfile")
  [ -n "${KRV_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$KRV_SIGN_TIMESTAMP")
  rm -f "$file.signed"
  osslsigncode sign -certs "$KRV_SIGN_CERT" -key "$KRV_SIGN_KEY" "${args[@]}" -h sha256 \
    -n "$desc" -i "https://korvane.cz" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}

echo "release: building $version in $build"
cmake -S "$KRV_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF \
  -DKRV_VERSION="$version" -DKRV_SETUP_CLIENT="$stage/KRV-Client.exe" \
  -DCMAKE_TOOLCHAIN_FILE="$KRV_ROOT/cmake/mingw-w64-x86_64.cmake" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j "$(krv_step_jobs)" krv-client >/dev/null
cp "$build/KRV-Client.exe" "$stage/KRV-Client.exe"
if [ -n "${KRV_SIGN_CERT:-}" ]; then authenticode "$stage/KRV-Client.exe" "KRV Client"; fi
# The setup packs the staged client, signed or not.
ninja -C "$build" -j "$(krv_step_jobs)" krv-setup >/dev/null
cp "$build/krv-setup.exe" "$stage/$setup"
if [ -n "${KRV_SIGN_CERT:-}" ]; then authenticode "$stage/$setup" "KRV Client Setup"; fi

python3 - "$stage/$setup" "$stage/release.json" "$version" "$url" \
  "${KRV_RELEASE_NOTE:-KRV Client $version}" <<'PY'
import hashlib, json, os, sys
setup, record, version, url, note = sys.argv[1:6]
with open(setup, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
with open(record + ".tmp", "w", encoding="utf-8") as f:
    json.dump({"version": version, "setupUrl": url, "size": os.path.getsize(setup),
               "sha256": digest, "note": note}, f, indent=2, ensure_ascii=False)
    f.write("\n")
os.replace(record + ".tmp", record)
PY
# The record last: a release.json in build/release/ names a setup there.
mv -f "$stage/KRV-Client.exe" "$out/KRV-Client.exe"
mv -f "$stage/$setup" "$out/$setup"
mv -f "$stage/release.json" "$out/release.json"
signed="unsigned"
[ -n "${KRV_SIGN_CERT:-}" ] && signed="signed"
echo "release: $version ($signed) in $out: KRV-Client.exe, $setup, release.json"
