#!/usr/bin/env bash
# Runs a command under a private Xvfb server. The server picks a free display
# itself (-displayfd), so runs started at the same time never collide.
# KORVELIN_XVFB_SCREEN sets the screen (default 1600x1000x24).
# KORVELIN_XVFB_WM=openbox puts a real window manager on the display first
# (for resize drags and maximize); the command starts once openbox manages
# the screen, which it tells by running its startup command.
set -euo pipefail

dir=$(mktemp -d)
server=""
wm=""
cleanup() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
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

if [ "${KORVELIN_XVFB_WM:-}" = openbox ]; then
  DISPLAY=":$number" openbox --sm-disable --startup "touch $dir/wm-ready" >"$dir/wm.log" 2>&1 &
  wm=$!
  for _ in $(seq 200); do
    [ -e "$dir/wm-ready" ] || ! kill -0 "$wm" 2>/dev/null && break
    sleep 0.05
  done
  if [ ! -e "$dir/wm-ready" ]; then
    echo "with-xvfb: openbox did not start" >&2
    cat "$dir/wm.log" >&2
    exit 1
  fi
fi

status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
