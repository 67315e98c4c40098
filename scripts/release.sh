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
# releases so that the next one builds only what changed.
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
rm -f "$out/KRV-Client.exe" "$out/$setup" "$out/release.json"

# Signs a file in place: signed under a temporary name, then renamed.
authenticode() {
  local file="$1" desc="$2" args=()
  [ -n "${KRV_SIGN_PASS:-}" ] && args+=(-pass "$KRV_SIGN_PASS")
  [ -n "${KRV_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$KRV_SIGN_TIMESTAMP")
  rm -f "$file.signed"
  osslsigncode sign -certs "$KRV_SIGN_CERT" -key "$KRV_SIGN_KEY" "${args[@]}" -h sha256 \
    -n "$desc" -i "https://korvane.cz" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}

echo "release: building $version in $build"
cmake -S "$KRV_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_TESTS=OFF \
  -DKRV_VERSION="$version" -DKRV_SETUP_CLIENT="$out/KRV-Client.exe" \
  -DCMAKE_TOOLCHAIN_FILE="$KRV_ROOT/cmake/mingw-w64-x86_64.cmake" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j "$(krv_step_jobs)" krv-client >/dev/null
cp "$build/KRV-Client.exe" "$out/KRV-Client.exe"
[ -n "${KRV_SIGN_CERT:-}" ] && authenticode "$out/KRV-Client.exe" "KRV Client"
# The setup packs the client in build/release, signed or not.
ninja -C "$build" -j "$(krv_step_jobs)" krv-setup >/dev/null
cp "$build/krv-setup.exe" "$out/$setup"
[ -n "${KRV_SIGN_CERT:-}" ] && authenticode "$out/$setup" "KRV Client Setup"

python3 - "$out/$setup" "$out/release.json" "$version" "$url" \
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
signed="unsigned"
[ -n "${KRV_SIGN_CERT:-}" ] && signed="signed"
echo "release: $version ($signed) in $out: KRV-Client.exe, $setup, release.json"
