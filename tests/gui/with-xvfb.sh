#!/usr/bin/env bash
# Runs a command under a private Xvfb server. The server picks a free display
# itself (-displayfd), so runs started at the same time never collide.
# KORVELIN_XVFB_SCREEN sets the screen (default 1600x1000x24).
set -euo pipefail

dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "${KORVELIN_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
if ! read -r number <"$dir/display"; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
