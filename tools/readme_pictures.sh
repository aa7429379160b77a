#!/usr/bin/env bash
# Puts the pictures that the build's screenshot program took of the current
# program (tarnvel-manual-shots, build/manual/shots/) into docs/ under the
# names the README uses. Run it after a change that shows (and commit the
# pictures); the test readme_pictures fails while a picture is older than the
# program it shows.
# usage: tools/readme_pictures.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
shots="$build/manual/shots"
[ -f "$shots/window.png" ] || cmake --build "$build" --target tarnvel_manual
while read -r shot doc; do
  cp "$shots/$shot" "$top/docs/$doc"
  echo "docs/$doc <- $shots/$shot"
done <"$top/docs/pictures.txt"
