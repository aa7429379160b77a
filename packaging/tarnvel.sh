#!/bin/sh
# Starts Tarnvel in the user's run folder. Tarnvel reads ./Images, writes
# ./loginfo and keeps config.ini in its working directory, so every user gets
# a folder of their own, made on first start:
#   ${TARNVEL_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/tarnvel}
# holding Images/, the user manual and the release note (links into the
# installed files, so an upgrade brings the new ones), config.ini and loginfo/.
#
# tarnvel --demo starts the simulated serial device and the simulated
# CMSIS-DAP probe first, and runs Tarnvel in the run folder's demo/ folder
# with a config.ini that lists both, beside the demo firmware image (where
# the global monitor's file chooser starts).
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

populate "$run"
if [ "$demo" = 0 ]; then
  cd "$run"
  exec "$lib/Tarnvel"
fi

# Demo: the stand-ins live as long as Tarnvel does.
run="$run/demo"
populate "$run"
port=${TARNVEL_DEMO_PROBE_PORT:-4441}
if ! grep -q '^extra_ports=' "$run/config.ini"; then
  printf '[Path]\nelf_path=%s\n\n[Serial]\nextra_ports=%s\n\n[Probe]\nnetwork_probes=127.0.0.1:%s\n' \
    "$run" "$run/ttyTARNVEL0" "$port" >"$run/config.ini"
fi
"$lib/tarnvel-uartsim" "$run/ttyTARNVEL0" >"$run/uartsim.log" 2>&1 &
uartsim=$!
image="$share/demo/tarnvel_demo.elf"
[ -e "$image" ] && ln -sfn "$image" "$run/tarnvel_demo.elf"
# The probe runs the demo image on its emulated core where it has one,
# otherwise its built-in firmware models.
if [ -e "$image" ] && "$lib/tarnvel-dapsim" --help 2>&1 | grep -q -- '--firmware'; then
  firmware="--firmware $image"
else
  firmware="--scenario print_demo --scenario counters"
fi
# shellcheck disable=SC2086
"$lib/tarnvel-dapsim" --model bulk --real-time --port "$port" $firmware >"$run/dapsim.log" 2>&1 &
dapsim=$!
trap 'kill $uartsim $dapsim 2>/dev/null || true' EXIT INT TERM
sleep 0.3
cd "$run"
"$lib/Tarnvel"
