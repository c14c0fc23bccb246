#!/usr/bin/env bash
# The launcher's own self-extracting installer, as the self-updater runs it:
# built by its target, it installs the launcher into a prefix without asking.
#   installer_test.sh <build folder>
set -euo pipefail
build=$1
cmake --build "$build" --target korvelin-installer >/dev/null
installer=$(ls "$build"/package/korvelin-launcher-*-Linux.sh | head -n 1)
prefix=$(mktemp -d /tmp/korvelin-installer-test-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$installer" --prefix="$prefix" --skip-license --exclude-subdir </dev/null >/dev/null
test -x "$prefix/bin/korvelin-launcher"
cmp "$prefix/bin/korvelin-launcher" "$build/korvelin-launcher"
echo "installed into $prefix"
