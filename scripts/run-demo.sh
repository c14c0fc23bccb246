#!/usr/bin/env bash
# Builds the demo launcher and the local API simulator, starts the simulator
# and runs the launcher against it. Everything the demo keeps (the simulator's
# accounts and sessions, the launcher's protected files, the web view's data
# and cache, the default download folder) stays in the demo build folder
# (build-demo/demo), so running this again after closing the window finds the
# sign-in again.
#
# The demo launcher runs from an install made with the launcher's own
# self-extracting installer (build-demo/demo/install), made only when there is
# none yet or this version's installer changed since. The simulator offers the
# next version's installer, built from the same sources, as a release signed
# with the demo's update key: the update line shows the update, the download
# and "Restart to update", which installs it beside build-demo/demo/install,
# switches it in and opens the new version's window. The install then stays at that version;
# delete build-demo/demo/install to see the update again.
#
#   bash scripts/run-demo.sh        demo account: demo / korvelin-demo-password
#   KORVELIN_DEMO_SIMULATOR_ARGS="--catalog-items 100000" bash scripts/run-demo.sh   a large catalog
#
# The simulator listens on 127.0.0.1:18443; KORVELIN_DEMO_PORT chooses another
# port (and KORVELIN_DEMO_BUILD another build folder, absolute or relative to
# the current folder, for a second demo at once).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVELIN_DEMO_BUILD:-$root/build-demo}
case $build in
  /*) ;;
  *) build=$PWD/$build ;;
esac
port=${KORVELIN_DEMO_PORT:-18443}
demo=$build/demo

# A demo still open is left alone: its simulator, its port and its files.
refuse() {
  echo "run-demo: $1" >&2
  echo "run-demo: close that demo's window, or run this one on another port and folder, for example:" >&2
  echo "run-demo:   KORVELIN_DEMO_PORT=$((port + 1)) KORVELIN_DEMO_BUILD=$root/build-demo-2 bash scripts/run-demo.sh" >&2
  exit 1
}
check_port() {
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    refuse "127.0.0.1:$port is already in use, perhaps by the simulator of a demo that is still open."
  fi
}
check_port
# The simulator of a demo from this build folder, on whatever port: the CA and
# state files it uses are in this demo folder.
running=$(cat "$demo/simulator.pid" 2>/dev/null || true)
if [ -n "$running" ] && [ "$(cat "/proc/$running/comm" 2>/dev/null || true)" = "korvelin-api-si" ]; then
  refuse "a demo from $build is still open (its simulator is process $running)."
fi

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DKORVELIN_DEMO=ON -DKORVELIN_DEMO_PORT="$port" \
  -DKORVELIN_PRODUCTION_ORIGIN=https://api.korvelin.test >/dev/null
cmake --build "$build" -j6 --target korvelin-api-simulator korvelin-launcher-demo korvelin-installer \
  korvelin-installer-next
read -r version next <"$demo/versions"
installer=$build/package/korvelin-launcher-$version-Linux.sh
release=$build/package/korvelin-launcher-$next-Linux.sh
launcher=$demo/install/bin/korvelin-launcher-demo

# The install is made again only when there is none or this version's
# installer changed; an install updated to the release is kept.
installed_from=$(cat "$demo/install.from" 2>/dev/null || true)
packed=$(sha256sum "$installer" | cut -d ' ' -f 1)
if [ ! -x "$launcher" ] || [ "$installed_from" != "$packed" ]; then
  mkdir -p "$demo/install"
  "$installer" --prefix="$demo/install" --skip-license --exclude-subdir >/dev/null
  echo "$packed" >"$demo/install.from.part"
  mv "$demo/install.from.part" "$demo/install.from"
fi

check_port
mkdir -p "$demo/data" "$demo/config" "$demo/cache" "$demo/zel"
rm -f "$demo/simulator-ca.pem"
"$build/korvelin-api-simulator" --port "$port" --host api.korvelin.test \
  --ca-file "$demo/simulator-ca.pem" --state-file "$demo/simulator-state.json" \
  --tls-file "$demo/simulator-tls.json" \
  --release-package "$release" --release-key "$demo/update-key/demo.key" --release-version "$next" \
  ${KORVELIN_DEMO_SIMULATOR_ARGS:-} &
simulator=$!
echo "$simulator" >"$demo/simulator.pid"
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true; rm -f "$demo/simulator.pid"' EXIT

for _ in $(seq 1 100); do
  [ -s "$demo/simulator-ca.pem" ] && break
  kill -0 "$simulator" 2>/dev/null || { echo "the API simulator did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$demo/simulator-ca.pem" ] || { echo "the API simulator did not start" >&2; exit 1; }

status=0
XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" KORVELIN_ZEL_ROOT="$demo/zel" \
  "$launcher" || status=$?

# "Restart to update" installs the release and ends the launcher, and the
# installed launcher starts again; a window closed with an update found hands
# it to a hidden copy of the launcher. The simulator stays while any of them
# runs: a process whose arguments name this install's launcher or prefix.
printf '%s\n' "$launcher" "--prefix=$demo/install" >"$demo/running-patterns"
while grep -qszxFf "$demo/running-patterns" /proc/[0-9]*/cmdline; do
  sleep 1
done
exit "$status"
