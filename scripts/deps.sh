#!/usr/bin/env bash
# Installs, with apt-get, everything that building, testing and running the
# client needs on Debian 12. Does nothing when all of it is there already.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3 python3-cryptography openssl curl zip unzip
  googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libidn2-dev
  unicode-data
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  clang-format-14 clang-tidy-16 shellcheck
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 xvfb xdotool imagemagick tesseract-ocr tesseract-ocr-eng
  bsdutils
  hyperfine time lighttpd linux-perf
  osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
