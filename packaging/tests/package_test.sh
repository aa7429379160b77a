#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks its control data and
# contents, unpacks it into a scratch root and starts the unpacked `tarnvel`
# launcher with a fresh HOME under Xvfb: the main window must come up, the run
# folder must be made, and Help -> 用户手册 must hand the manual in the run
# folder to the desktop's document opener (a stand-in xdg-open records it).
# usage: package_test.sh CPackConfig.cmake VERSION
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
for f in usr/bin/tarnvel usr/lib/tarnvel/Tarnvel usr/lib/tarnvel/tarnvel-uartsim \
         usr/lib/tarnvel/tarnvel-dapsim usr/share/tarnvel/Images/Start.png \
         usr/share/tarnvel/Images/Tarnvel.ico usr/share/tarnvel/Tarnvel_UserManual.pdf \
         usr/share/tarnvel/ReleaseNote.txt usr/share/applications/tarnvel.desktop \
         usr/share/tarnvel/tvprint/tvprint.h usr/share/tarnvel/tvprint/tvprint.c \
         usr/share/tarnvel/demo/tarnvel_demo.elf \
         usr/share/icons/hicolor/64x64/apps/tarnvel.png usr/lib/udev/rules.d/60-tarnvel-cmsis-dap.rules; do
  [ -e "$tmp/root/$f" ] || fail "package lacks /$f"
done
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

# tarnvel --demo: the simulated devices start beside Tarnvel, listed in the
# demo run folder's config.ini.
port=$((20000 + $$ % 20000))
env -u XDG_DATA_HOME -u TARNVEL_HOME HOME="$home" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  TARNVEL_DEMO_PROBE_PORT=$port "$tmp/root/usr/bin/tarnvel" --demo >"$tmp/demo.log" 2>&1 &
app=$!
DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Tarnvel V1\.0\.9$' >/dev/null ||
  { cat "$tmp/demo.log"; fail "the demo's main window did not come up"; }
[ -e "$run/demo/ttyTARNVEL0" ] || fail "the simulated serial device is not running"
# The probe loads its firmware before it listens: give it a while on a busy machine.
listening=0
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { listening=1; break; }
  sleep 0.1
done
[ $listening = 1 ] || fail "the simulated probe is not listening on $port"
grep -qx "extra_ports=$run/demo/ttyTARNVEL0" "$run/demo/config.ini" || fail "demo config.ini lacks the serial device"
grep -q '^network_probes=127.0.0.1:' "$run/demo/config.ini" || fail "demo config.ini lacks the probe"
[ -e "$run/demo/Tarnvel_UserManual.pdf" ] || fail "demo run folder lacks the manual"
[ -e "$run/demo/tarnvel_demo.elf" ] || fail "demo run folder lacks the demo firmware"
echo "package $deb_name: installed, started, run folder made, manual opened, demo started"
