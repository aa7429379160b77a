#!/usr/bin/env bash
# Starts Tarnvel from its run folder (build/bin: Images/, loginfo/ and
# config.ini beside the executable). Where no hardware is plugged in, the
# simulated devices stand in: a serial device on a pseudo-terminal and a
# CMSIS-DAP probe on loopback whose target runs the demo firmware image
# (demo/tarnvel_demo.elf, built from target/demo) on an emulated Cortex-M4F.
# config.ini lists both, and the global monitor's file chooser starts in
# demo/ until the user picks another folder.
#
# TARNVEL_DEMO_USB=bulk|hid|composite plugs the simulated probe in on USB
# instead: a umockdev testbed that the probe simulator owns, seen by Tarnvel
# (run with umockdev's preload library) as a CMSIS-DAP v2, v1 or composite
# probe on the real libusb and hidapi path.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
usb=${TARNVEL_DEMO_USB:-}

# Tarnvel is a desktop program: without a display Qt would abort with a
# message about reinstalling the application. Say what is missing instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
Tarnvel needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set.
Run `make run` from a terminal of a desktop session, or try it on a virtual
X server (package xvfb; the window is then not visible):
    xvfb-run -a make run
TEXT
  exit 1
fi

bin=$(cd "$build/bin" && pwd)
demo="$bin/demo"
mkdir -p "$demo"

pids=()
run_env=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

keys=()
if [ -x "$bin/tarnvel-uartsim" ]; then
  "$bin/tarnvel-uartsim" "$demo/ttyTARNVEL0" >"$demo/uartsim.log" 2>&1 &
  pids+=($!)
  keys+=("Serial/extra_ports=$demo/ttyTARNVEL0")
fi
if [ -x "$bin/tarnvel-dapsim" ]; then
  # A free port unless one is asked for: another probe (an installed
  # `tarnvel --demo`) may hold 4441.
  port=${TARNVEL_DEMO_PROBE_PORT:-0}
  if [ -f "$demo/tarnvel_demo.elf" ]; then
    # At a clock the emulator keeps on this machine, timed at start.
    target=(--firmware "$demo/tarnvel_demo.elf" --core-mhz auto)
    if ! grep -q '^elf_path=' "$bin/config.ini" 2>/dev/null; then keys+=("Path/elf_path=$demo"); fi
  else
    # Built without the Arm cross compiler: the firmware models stand in.
    target=(--scenario print_demo --scenario counters)
  fi
  model=bulk
  usb_args=()
  if [ -n "$usb" ]; then
    [ "$usb" = hid ] && model=hid
    rm -f "$demo/usb-dir"
    usb_args=(--usb "$usb" --usb-dir-file "$demo/usb-dir")
  fi
  log="$demo/dapsim.log"
  "$bin/tarnvel-dapsim" --model "$model" --real-time --port "$port" "${target[@]}" "${usb_args[@]}" >"$log" 2>&1 &
  pids+=($!)
  # It prints "listening on ADDRESS:PORT" once it listens (after loading and
  # timing its core).
  for _ in $(seq 100); do
    grep -q '^listening on ' "$log" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  listening=$(sed -n 's/^listening on \(.*\)$/\1/p' "$log" | head -1)
  if [ -n "$usb" ]; then
    for _ in $(seq 100); do [ -s "$demo/usb-dir" ] && break; sleep 0.1; done
    [ -s "$demo/usb-dir" ] || { cat "$log" >&2; echo "run: the USB probe did not come up" >&2; exit 1; }
    run_env=(LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" UMOCKDEV_DIR="$(cat "$demo/usb-dir")")
    keys+=("Probe/network_probes=")  # the same probe, listed once: on USB
  elif [ -n "$listening" ]; then
    keys+=("Probe/network_probes=$listening")
  else
    echo "run.sh: the simulated probe did not start:" >&2
    cat "$log" >&2
  fi
fi
if [ ${#keys[@]} -gt 0 ]; then
  python3 "$top/tools/set_ini.py" "$bin/config.ini" "${keys[@]}"
fi
for _ in $(seq 30); do [ -e "$demo/ttyTARNVEL0" ] && break; sleep 0.1; done
cd "$bin"
env "${run_env[@]}" ./Tarnvel
