#!/usr/bin/env bash
# The launcher's own self-extracting installer, as the self-updater runs it:
# built by its target, it installs the launcher into a prefix without asking,
# and it is not packed again while nothing it holds changed.
#
# Then an update started as from the window, with real installers: a prefix
# installed from this version's installer, and the next version's installer
# (built from the same sources) offered by the API simulator, which signs it.
# Both also hold the launcher stand-in that runs the update commands as the
# window does (tests/updater/driver). The installer replaces the prefix,
# removes its own folder and starts the installed stand-in again; that one
# is now the next version: it reports its version and finds no update.
#   installer_test.sh <build folder> <version> <next version> <cpack>
set -euo pipefail
build=$1
version=$2
next=$3
cpack=$4
fail() { echo "installer_test: $1" >&2; exit 1; }

cmake --build "$build" --target korvelin-installer korvelin-installer-next korvelin-update-driver \
  korvelin-update-driver-next korvelin-api-simulator >/dev/null
installer=$build/package/korvelin-launcher-$version-Linux.sh
installer_next=$build/package/korvelin-launcher-$next-Linux.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-installer-test-XXXXXX")
simulator=
cleanup() {
  if [ -n "$simulator" ]; then kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/plain"
"$installer" --prefix="$work/plain" --skip-license --exclude-subdir </dev/null >/dev/null
test -x "$work/plain/bin/korvelin-launcher"
cmp "$work/plain/bin/korvelin-launcher" "$build/korvelin-launcher"
echo "installed into $work/plain"

packed=$(stat -c %.9Y "$installer")
cmake --build "$build" --target korvelin-installer >/dev/null
[ "$(stat -c %.9Y "$installer")" = "$packed" ] || fail "the installer was packed again although nothing changed"

# The two releases: each real installer's tree with the stand-in beside the launcher.
tree() {  # tree <name> <installer> <stand-in>
  mkdir -p "$work/$1"
  "$2" --prefix="$work/$1" --skip-license --exclude-subdir </dev/null >/dev/null
  cp "$3" "$work/$1/bin/korvelin-update-driver"
  cat >"$work/$1.cpack" <<CPACK
set(CPACK_GENERATOR STGZ)
set(CPACK_PACKAGE_NAME korvelin-launcher)
set(CPACK_PACKAGE_DESCRIPTION "Korvelin protected content launcher")
set(CPACK_PACKAGE_VERSION $1)
set(CPACK_PACKAGE_FILE_NAME release-$1)
set(CPACK_INSTALLED_DIRECTORIES "$work/$1;.")
set(CPACK_PACKAGE_DIRECTORY "$work/out")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
CPACK
  "$cpack" --config "$work/$1.cpack" >/dev/null
}
tree "$version" "$installer" "$build/korvelin-update-driver"
tree "$next" "$installer_next" "$build/korvelin-update-driver-next"
mkdir -p "$work/prefix" "$work/tmp"
"$work/out/release-$version.sh" --prefix="$work/prefix" --skip-license --exclude-subdir </dev/null >/dev/null

minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null 2>&1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/korvelin-api-simulator" --port "$port" --host api.korvelin.test --ca-file "$work/ca.pem" \
  --state-file "$work/simulator-state.json" --tls-file "$work/simulator-tls.json" \
  --release-package "$work/out/release-$next.sh" --release-key "$work/release.key" --release-version "$next" \
  >/dev/null 2>&1 &
simulator=$!
for _ in $(seq 1 300); do
  [ -s "$work/ca.pem" ] && break
  kill -0 "$simulator" 2>/dev/null || fail "the API simulator did not start"
  sleep 0.1
done
[ -s "$work/ca.pem" ] || fail "the API simulator did not start"

env KORVELIN_TEST_DOUBLE_CA="$work/ca.pem" KORVELIN_TEST_DOUBLE_PORT="$port" \
  KORVELIN_TEST_UPDATE_KEY="$(base64 -w 0 "$work/release.pub")" KORVELIN_TEST_REPORT="$work/report" \
  TMPDIR="$work/tmp" "$work/prefix/bin/korvelin-update-driver" </dev/null \
  || fail "the update from the window did not start the installer (exit code $?)"
# The restarted launcher writes its report; the installer runs first.
for _ in $(seq 1 1200); do
  [ -s "$work/report" ] && break
  sleep 0.1
done
[ "$(cat "$work/report" 2>/dev/null)" = "$next up_to_date" ] ||
  fail "the restarted launcher reported '$(cat "$work/report" 2>/dev/null)', not '$next up_to_date'"
cmp "$work/prefix/bin/korvelin-launcher" "$build/korvelin-launcher-next" ||
  fail "the prefix does not hold the next version's launcher"
[ -z "$(ls -A "$work/tmp")" ] || fail "the installer left $(ls -A "$work/tmp") behind"
echo "updated $work/prefix from $version to $next; the restarted launcher runs $next"
