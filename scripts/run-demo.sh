#!/usr/bin/env bash
# Builds the demo launcher and the local API simulator, starts the simulator
# and runs the launcher against it. Everything the demo keeps (the simulator's
# accounts and sessions, the launcher's protected files, the zel root) stays
# in the demo build folder (build-demo/demo), so running this again after closing the window
# finds the sign-in again.
#
# The demo launcher runs from an install made with the launcher's own
# self-extracting installer (build-demo/demo/install); the simulator offers that
# same installer as release 0.1.8, signed with the demo's update key, so the
# update line shows "Update 0.1.8 available", the download and the restart,
# which installs it over build-demo/demo/install.
#
#   bash scripts/run-demo.sh        demo account: demo / korvelin-demo-password
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVELIN_DEMO_BUILD:-$root/build-demo}
port=${KORVELIN_DEMO_PORT:-18443}
demo=$build/demo

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DKORVELIN_DEMO=ON -DKORVELIN_DEMO_PORT="$port" \
  -DKORVELIN_PRODUCTION_ORIGIN=https://api.korvelin.test >/dev/null
cmake --build "$build" -j6 --target korvelin-api-simulator korvelin-launcher-demo korvelin-installer
installer=$(ls "$build"/package/korvelin-launcher-*-Linux.sh | head -n 1)
mkdir -p "$demo/install"
"$installer" --prefix="$demo/install" --skip-license --exclude-subdir >/dev/null

mkdir -p "$demo/data" "$demo/config" "$demo/zel"
rm -f "$demo/simulator-ca.pem"
"$build/korvelin-api-simulator" --port "$port" --host api.korvelin.test \
  --ca-file "$demo/simulator-ca.pem" --state-file "$demo/simulator-state.json" \
  --tls-file "$demo/simulator-tls.json" \
  --release-package "$installer" --release-key "$demo/update-key/demo.key" --release-version 0.1.8 &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  [ -s "$demo/simulator-ca.pem" ] && break
  kill -0 "$simulator" 2>/dev/null || { echo "the API simulator did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$demo/simulator-ca.pem" ] || { echo "the API simulator did not start" >&2; exit 1; }

XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config" KORVELIN_ZEL_ROOT="$demo/zel" "$demo/install/bin/korvelin-launcher-demo"
