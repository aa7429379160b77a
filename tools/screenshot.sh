#!/usr/bin/env bash
# Takes a screenshot of Tarnvel as a user sees it: starts `make run`'s
# launcher under Xvfb with a window manager, waits, optionally types or clicks
# (xdotool commands, one per argument after --), and captures the screen.
# usage: tools/screenshot.sh OUT.png [SECONDS] [BUILD] [-- "xdotool args" ...]
set -euo pipefail
out=$1; wait_s=${2:-4}; build=${3:-build}
shift $(($# < 3 ? $# : 3))
[ "${1:-}" = "--" ] && shift
top=$(cd "$(dirname "$0")/.." && pwd)
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1920x1080x24 >/dev/null 2>&1 &
xvfb=$!
runner=
trap 'pkill -P $runner 2>/dev/null || true; kill $runner $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
DISPLAY=$display QT_QPA_PLATFORM=xcb bash "$top/tools/run.sh" "$build" >/dev/null 2>&1 &
runner=$!
sleep "$wait_s"
for cmd in "$@"; do
  # shellcheck disable=SC2086
  DISPLAY=$display xdotool $cmd
  sleep 1
done
DISPLAY=$display import -window root "$out"
