#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks its control data and
# contents, unpacks it into a scratch root and starts the unpacked `tarnvel`
# launcher with a fresh HOME under Xvfb: the main window must come up, the run
# folder must be made, and Help -> 用户手册 must hand the manual in the run
# folder to the desktop's document opener (a stand-in xdg-open records it).
# usage: package_test.sh CPackConfig.cmake VERSION (with the Debian revision, 1.0.9-1)
set -euo pipefail
config=$1; version=$2
deb_name="tarnvel_${version}_amd64.deb"
tmp=$(mktemp -d)
xvfb=; app=
# Ends a started launcher: its children (Tarnvel, the simulated devices) first.
stop() {
  local children
  children=$(ps -o pid= --ppid "$1" || true)
  # shellcheck disable=SC2086
  [ -n "$children" ] && kill $children 2>/dev/null
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null || true
}
cleanup() {
  [ -n "$app" ] && stop "$app"
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$config" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb="$tmp/out/$deb_name"
[ -f "$deb" ] || fail "no $deb_name in $(ls "$tmp/out")"

# Control data: name, version, architecture, and dependencies that all exist
# as installed Debian packages here (every alternative group has one).
[ "$(dpkg-deb -f "$deb" Package)" = tarnvel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt5widgets5 libqt5serialport5 libc6 binutils; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  ok=0
  IFS='|' read -ra alts <<<"$group"
  for alt in "${alts[@]}"; do
    name=$(awk '{print $1}' <<<"$alt")
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' && ok=1
  done
  [ $ok = 1 ] || fail "dependency $group is not an installed Debian package"
done

dpkg-deb -x "$deb" "$tmp/root"
for f in usr/bin/tarnvel usr/bin/tarnvel-capture usr/lib/tarnvel/Tarnvel usr/lib/tarnvel/tarnvel-uartsim \
         usr/lib/tarnvel/tarnvel-dapsim usr/share/tarnvel/Images/Start.png \
         usr/share/tarnvel/Images/Tarnvel.ico usr/share/tarnvel/Tarnvel_UserManual.pdf \
         usr/share/tarnvel/ReleaseNote.txt usr/share/applications/tarnvel.desktop \
         usr/share/tarnvel/tvprint/tvprint.h usr/share/tarnvel/tvprint/tvprint.c \
         usr/share/tarnvel/demo/tarnvel_demo.elf usr/share/tarnvel/demo/source/main.c \
         usr/share/doc/tarnvel/copyright usr/share/doc/tarnvel/changelog.Debian.gz \
         usr/share/man/man1/tarnvel.1.gz usr/share/man/man1/tarnvel-uartsim.1.gz \
         usr/share/man/man1/tarnvel-dapsim.1.gz usr/share/man/man1/tarnvel-capture.1.gz \
         usr/share/lintian/overrides/tarnvel \
         usr/lib/udev/rules.d/60-tarnvel-cmsis-dap.rules; do
  [ -e "$tmp/root/$f" ] || fail "package lacks /$f"
done
for size in 16 32 48 64 128 256; do
  icon="$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/tarnvel.png"
  [ -f "$icon" ] || fail "no ${size} px icon"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size} px icon is $(identify -format '%wx%h' "$icon")"
done
grep -q '<svg' "$tmp/root/usr/share/icons/hicolor/scalable/apps/tarnvel.svg" || fail "no scalable icon"

# Debian policy: a real maintainer, the extended description indented by one
# space only, a machine-readable copyright that carries the print library's
# licence, and the demo image's debug information naming installed sources.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qE '^[^<]+ <[^@>]+@[^@>]+[.][a-z]+>$' <<<"$maintainer" && ! grep -q localhost <<<"$maintainer" ||
  fail "maintainer '$maintainer'"
dpkg-deb -f "$deb" Description | tail -n +2 | grep -q '^  ' && fail "description lines start with two spaces"
copyright="$tmp/root/usr/share/doc/tarnvel/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
grep -qx 'Files: target/tvprint/\*' "$copyright" && grep -q '^License: Expat' "$copyright" ||
  fail "copyright lacks the print library's licence"
grep -q 'SPDX-License-Identifier: MIT' "$tmp/root/usr/share/tarnvel/tvprint/tvprint.h" || fail "tvprint.h names no licence"
units=$(readelf --debug-dump=info "$tmp/root/usr/share/tarnvel/demo/tarnvel_demo.elf")
units=$(grep 'DW_AT_name.*\.c$' <<<"$units" | grep -o '/[^ ]*\.c$' || true)
grep -q '^/usr/share/tarnvel/demo/source/main.c$' <<<"$units" || fail "demo image names its sources as $units"
strings_of_demo=$(strings "$tmp/root/usr/share/tarnvel/demo/tarnvel_demo.elf")
for folder in "$(cd "$(dirname "$config")" && pwd)" "$(cd "$(dirname "$0")/../.." && pwd)"; do
  grep -qF "$folder/" <<<"$strings_of_demo" && fail "demo image names the build machine's folder $folder"
done

# Hardening of the host programs: read-only relocations bound at start, stack protector.
for path in usr/lib/tarnvel/Tarnvel usr/lib/tarnvel/tarnvel-uartsim usr/lib/tarnvel/tarnvel-dapsim usr/bin/tarnvel-capture; do
  prog=$(basename "$path")
  elf="$tmp/root/$path"
  # (whole outputs first: grep -q closing a pipe early would fail the pipeline)
  headers=$(readelf -lW "$elf"); dynamic=$(readelf -dW "$elf"); symbols=$(readelf -sW --dyn-syms "$elf")
  grep -q GNU_RELRO <<<"$headers" || fail "$prog: no RELRO"
  grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$prog: not bound at start (-z now)"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$prog: no stack protector"
done

# lintian: no error, and every warning is one that packaging/lintian-warnings
# names with its reason.
command -v lintian >/dev/null || fail "lintian is not installed (tools/setup.sh installs it)"
lintian --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
grep -q '^E: ' "$tmp/lintian.log" && fail "lintian reports errors"
known=$(dirname "$0")/../lintian-warnings
while read -r level _ tag _; do
  [ "$level" = "W:" ] || continue
  grep -q "^$tag " "$known" || fail "lintian warning $tag is not named in packaging/lintian-warnings"
done <"$tmp/lintian.log"
[ -x "$tmp/root/usr/bin/tarnvel" ] || fail "launcher not executable"
grep -q 'TAG+="uaccess"' "$tmp/root/usr/lib/udev/rules.d/60-tarnvel-cmsis-dap.rules" || fail "udev rule"
dpkg-deb -e "$deb" "$tmp/control"
grep -q 'udevadm control --reload-rules' "$tmp/control/postinst" || fail "postinst does not reload udev rules"
grep -qx 'Exec=tarnvel' "$tmp/root/usr/share/applications/tarnvel.desktop" || fail "desktop Exec"
grep -qx 'Icon=tarnvel' "$tmp/root/usr/share/applications/tarnvel.desktop" || fail "desktop Icon"

# First start with a fresh home.
home="$tmp/home"; mkdir -p "$home" "$tmp/fakebin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$tmp/opened" >"$tmp/fakebin/xdg-open"
chmod +x "$tmp/fakebin/xdg-open"
# Xvfb picks a free display and writes its number to fd 5 once it is ready.
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
display=:$(head -1 "$tmp/display")
env -u XDG_DATA_HOME -u TARNVEL_HOME HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  PATH="$tmp/fakebin:$PATH" "$tmp/root/usr/bin/tarnvel" >"$tmp/app.log" 2>&1 &
app=$!

win=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Tarnvel V1\.0\.9$' | head -1) ||
  { cat "$tmp/app.log"; fail "the main window did not come up"; }
kill -0 "$app" || fail "tarnvel exited"

run="$home/.local/share/tarnvel"
for d in Images loginfo loginfo/UART loginfo/SWD loginfo/Global; do
  [ -d "$run/$d" ] || fail "run folder lacks $d/"
done
[ -f "$run/config.ini" ] || fail "run folder lacks config.ini"
[ -f "$run/Images/Start.png" ] || fail "Images/ does not reach the artwork"
grep -q '更新日志' "$run/ReleaseNote.txt" || fail "release note"
[ "$(head -c 5 "$run/Tarnvel_UserManual.pdf")" = "%PDF-" ] || fail "manual in the run folder is not a PDF"

# Help -> 用户手册: open the menu with a click on its title, take its first entry.
DISPLAY=$display xdotool mousemove --window "$win" 20 10 click 1
sleep 0.5
DISPLAY=$display xdotool key Down Return
for _ in $(seq 50); do [ -s "$tmp/opened" ] && break; sleep 0.1; done
[ -s "$tmp/opened" ] || fail "Help -> 用户手册 opened nothing"
grep -qx "file://$run/Tarnvel_UserManual.pdf" "$tmp/opened" || fail "opened $(cat "$tmp/opened")"
stop "$app"; app=

# tarnvel --demo: the simulated devices start beside Tarnvel, the probe on a
# free port, both listed in the demo run folder's config.ini.
env -u XDG_DATA_HOME -u TARNVEL_HOME -u TARNVEL_DEMO_PROBE_PORT HOME="$home" DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb "$tmp/root/usr/bin/tarnvel" --demo >"$tmp/demo.log" 2>&1 &
app=$!
DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Tarnvel V1\.0\.9$' >/dev/null ||
  { cat "$tmp/demo.log"; fail "the demo's main window did not come up"; }
[ -e "$run/demo/ttyTARNVEL0" ] || fail "the simulated serial device is not running"
grep -qx "extra_ports=$run/demo/ttyTARNVEL0" "$run/demo/config.ini" || fail "demo config.ini lacks the serial device"
port=$(sed -n 's/^network_probes=127\.0\.0\.1:\([0-9]*\)$/\1/p' "$run/demo/config.ini")
[ -n "$port" ] || fail "demo config.ini lacks the probe: $(cat "$run/demo/config.ini")"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the simulated probe is not listening on $port"
grep -q '^emulated core: [0-9]* MHz' "$run/demo/dapsim.log" || fail "the probe did not time its core: $(cat "$run/demo/dapsim.log")"
[ -e "$run/demo/Tarnvel_UserManual.pdf" ] || fail "demo run folder lacks the manual"
[ -e "$run/demo/tarnvel_demo.elf" ] || fail "demo run folder lacks the demo firmware"
# The installed tarnvel-capture sees the demo's probe from the demo run folder
# (its config.ini) and samples the demo image on it.
probes=$(cd "$run/demo" && "$tmp/root/usr/bin/tarnvel-capture" probes 2>&1) || fail "tarnvel-capture probes: $probes"
grep -qF "network	127.0.0.1:$port" <<<"$probes" || fail "tarnvel-capture probes lists no demo probe: $probes"
rows=$("$tmp/root/usr/bin/tarnvel-capture" globals "$run/demo/tarnvel_demo.elf" g_step g_motor.position \
         --probe "127.0.0.1:$port" --sweeps 20) || fail "tarnvel-capture globals: $rows"
[ "$(head -1 <<<"$rows")" = "time_s,g_step,g_motor.position" ] && [ "$(wc -l <<<"$rows")" = 21 ] ||
  fail "tarnvel-capture globals wrote: $rows"

# A second demo of the same user says the first one runs and leaves it alone.
status=0
env -u XDG_DATA_HOME -u TARNVEL_HOME HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "$tmp/root/usr/bin/tarnvel" --demo >"$tmp/demo2.log" 2>&1 || status=$?
[ $status -ne 0 ] || fail "a second demo started"
grep -q 'a demo is already running' "$tmp/demo2.log" || fail "second demo: $(cat "$tmp/demo2.log")"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "the second demo stopped the first one's probe"
[ -e "$run/demo/ttyTARNVEL0" ] || fail "the second demo removed the first one's serial link"
kill -0 "$app" || fail "the first demo ended"

# No display: the launcher says what is missing instead of Qt's abort.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" "$tmp/root/usr/bin/tarnvel" >"$tmp/nodisplay.log" 2>&1 ||
  status=$?
[ $status -ne 0 ] && grep -q 'desktop session is needed' "$tmp/nodisplay.log" ||
  fail "without a display: $(cat "$tmp/nodisplay.log")"
echo "package $deb_name: installed, started, run folder made, manual opened, demo started, second demo refused"
