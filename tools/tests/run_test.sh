#!/usr/bin/env bash
# tools/run.sh without a display: it must say that a desktop session is needed
# and how to try it under Xvfb, exit non-zero, and start nothing.
# usage: run_test.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tmp/build/bin"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$src/tools/run.sh" "$tmp/build" >"$tmp/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "run.sh succeeded without a display"
grep -q 'needs a desktop session' "$tmp/out" || fail "no word of the desktop session: $(cat "$tmp/out")"
grep -q 'xvfb-run -a make run' "$tmp/out" || fail "no Xvfb hint: $(cat "$tmp/out")"
[ ! -e "$tmp/build/bin/demo" ] || fail "run.sh went on to prepare the run folder"
echo "run.sh without a display: refused with the desktop-session message"
