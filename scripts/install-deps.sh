#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the launcher needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libbrotli-dev brotli
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libtss2-dev swtpm swtpm-tools tpm2-tools
  minisign python3
  curl
  xvfb xauth libxtst-dev openbox
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
