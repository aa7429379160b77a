#!/bin/sh
# Starts Tarnvel in the user's run folder. Tarnvel reads ./Images, writes
# ./loginfo and keeps config.ini in its working directory, so every user gets
# a folder of their own, made on first start:
#   ${TARNVEL_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarnvel}
# holding Images/, the user manual and the release note (links into the
# installed files, so an upgrade brings the new ones), config.ini and loginfo/.
#
# tarnvel --demo starts the simulated serial device and the simulated
# CMSIS-DAP probe (on a free port) first, and runs Tarnvel in the run folder's
# demo/ folder with a config.ini that lists both, beside the demo firmware
# image (where the global monitor's file chooser starts). A second --demo of
# the same user says that one is already running.
set -eu

# The installed tree, found from this script's own place (/usr/bin -> /usr),
# so an unpacked copy of the package runs as well as an installed one.
prefix=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
lib="$prefix/lib/tarnvel"
share="$prefix/share/tarnvel"
run=${TARNVEL_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarnvel}

populate() {
  mkdir -p "$1/loginfo"
  ln -sfn "$share/Images" "$1/Images"
  ln -sfn "$share/Tarnvel_UserManual.pdf" "$1/Tarnvel_UserManual.pdf"
  ln -sfn "$share/ReleaseNote.txt" "$1/ReleaseNote.txt"
  [ -e "$1/config.ini" ] || : >"$1/config.ini"
}

case "${1:-}" in
  --demo) demo=1 ;;
  "") demo=0 ;;
  -h|--help)
    echo "usage: tarnvel [--demo]"
    echo "  runs Tarnvel in $run"
    echo "  --demo  with the simulated serial device and CMSIS-DAP probe, in $run/demo"
    exit 0 ;;
  *) echo "tarnvel: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

# Tarnvel is a desktop program: without a display Qt would abort with a
# message about reinstalling it. Say what is missing instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tarnvel: a desktop session is needed (neither DISPLAY nor WAYLAND_DISPLAY is set);" >&2
  echo "  to try it without one: xvfb-run -a tarnvel" >&2
  exit 1
fi

populate "$run"
if [ "$demo" = 0 ]; then
  cd "$run"
  exec "$lib/Tarnvel"
fi

# Demo: the stand-ins live as long as Tarnvel does. One demo per run folder:
# a second one would take over the first one's serial link and config.ini.
# The lock is held by this shell and every process it starts, so it goes away
# with the demo however that ends.
run="$run/demo"
populate "$run"
exec 9>"$run/.demo.lock"
if ! flock -n 9; then
  echo "tarnvel: a demo is already running in $run; use its window, or close it first" >&2
  exit 1
fi
if ! grep -q '^extra_ports=' "$run/config.ini"; then
  printf '[Path]\nelf_path=%s\n\n[Serial]\nextra_ports=%s\n\n[Probe]\nnetwork_probes=\n' \
    "$run" "$run/ttyTARNVEL0" >"$run/config.ini"
fi
"$lib/tarnvel-uartsim" "$run/ttyTARNVEL0" >"$run/uartsim.log" 2>&1 &
uartsim=$!
image="$share/demo/tarnvel_demo.elf"
[ -e "$image" ] && ln -sfn "$image" "$run/tarnvel_demo.elf"
# The probe runs the demo image on its emulated core where it has one, at a
# clock the emulator keeps on this machine (timed at start), otherwise its
# built-in firmware models.
if [ -e "$image" ] && "$lib/tarnvel-dapsim" --help 2>&1 | grep -q -- '--firmware'; then
  firmware="--firmware $image --core-mhz auto"
else
  firmware="--scenario print_demo --scenario counters"
fi
# A free port unless one is asked for: port 4441 may be another probe's.
port=${TARNVEL_DEMO_PROBE_PORT:-0}
# shellcheck disable=SC2086
"$lib/tarnvel-dapsim" --model bulk --real-time --port "$port" $firmware >"$run/dapsim.log" 2>&1 &
dapsim=$!
trap 'kill $uartsim $dapsim 2>/dev/null || true' EXIT INT TERM
# It says "listening on ADDRESS:PORT" once it listens; config.ini gets that.
i=0
while [ $i -lt 100 ] && ! grep -q '^listening on ' "$run/dapsim.log"; do
  kill -0 $dapsim 2>/dev/null || break
  sleep 0.1; i=$((i + 1))
done
listening=$(sed -n 's/^listening on //p' "$run/dapsim.log" | head -1)
if [ -n "$listening" ]; then
  if grep -q '^network_probes=' "$run/config.ini"; then
    sed -i "s|^network_probes=.*|network_probes=$listening|" "$run/config.ini"
  else
    printf '\n[Probe]\nnetwork_probes=%s\n' "$listening" >>"$run/config.ini"
  fi
else
  echo "tarnvel: the simulated probe did not start (see $run/dapsim.log)" >&2
fi
i=0
while [ $i -lt 30 ] && [ ! -e "$run/ttyTARNVEL0" ]; do sleep 0.1; i=$((i + 1)); done
cd "$run"
"$lib/Tarnvel"
