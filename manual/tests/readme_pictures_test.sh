#!/usr/bin/env bash
# The README's pictures (docs/, listed in docs/pictures.txt with the shot each
# one is made from) must show the current program: each one's strip above the
# end of the tab bar (the menu bar and the tab bar, which name every tab) must
# match the picture that the build's screenshot program took now, and the
# sizes must agree. tools/readme_pictures.sh renews them.
# usage: readme_pictures_test.sh SOURCE_DIR SHOTDIR
set -euo pipefail
src=$1; shots=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
bar=$(head -1 "$shots/tabbar.txt")
[ "$bar" -gt 0 ] || fail "no tab bar line in $shots/tabbar.txt"
stale=()
while read -r shot doc; do
  now="$shots/$shot"; old="$src/docs/$doc"
  [ -f "$old" ] || { stale+=("$doc (missing)"); continue; }
  size_now=$(identify -format '%wx%h' "$now"); size_old=$(identify -format '%wx%h' "$old")
  if [ "$size_now" != "$size_old" ]; then
    stale+=("$doc ($size_old, now $size_now)"); continue
  fi
  # The selection dialog has no tab bar: only its size is compared.
  if [ "$shot" = "${shot%-dialog.png}" ]; then
    width=${size_now%x*}
    crop="${width}x${bar}+0+0"
    differing=$(compare -metric AE -fuzz 8% "$old[$crop]" "$now[$crop]" null: 2>&1 || true)
    limit=$((width * bar / 100))  # anti-aliasing may differ; a changed tab or title changes far more
    [ "${differing%% *}" -le "$limit" ] 2>/dev/null || stale+=("$doc (tab bar: ${differing} pixels differ)")
  fi
done <"$src/docs/pictures.txt"
[ ${#stale[@]} -eq 0 ] || fail "README pictures older than the program: ${stale[*]}; run tools/readme_pictures.sh"
echo "README pictures: all show the current tab bar"
