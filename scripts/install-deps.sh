#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the launcher needs, and the
# npm tools that lint the front end (package-lock.json, into node_modules/).
# Safe to run again: packages already present are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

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
  nodejs
)
# npm comes with some builds of nodejs; Debian ships it as a package of its own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The front end's linter, exactly as the lock file names it; again only when the lock file changed.
stamp=node_modules/.korvelin-installed-lock
if cmp -s package-lock.json "$stamp"; then
  echo "install-deps: npm tools present"
else
  echo "install-deps: installing the npm tools of package-lock.json"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
