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
bin=$(cd "$build/bin" && pwd)
demo="$bin/demo"
mkdir -p "$demo"

usb=${TARNVEL_DEMO_USB:-}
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
  port=${TARNVEL_DEMO_PROBE_PORT:-4441}
  if [ -f "$demo/tarnvel_demo.elf" ]; then
    target=(--firmware "$demo/tarnvel_demo.elf")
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
  "$bin/tarnvel-dapsim" --model "$model" --real-time --port "$port" "${target[@]}" "${usb_args[@]}" \
    >"$demo/dapsim.log" 2>&1 &
  pids+=($!)
  if [ -n "$usb" ]; then
    for _ in $(seq 100); do [ -s "$demo/usb-dir" ] && break; sleep 0.1; done
    [ -s "$demo/usb-dir" ] || { cat "$demo/dapsim.log" >&2; echo "run: the USB probe did not come up" >&2; exit 1; }
    run_env=(LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" UMOCKDEV_DIR="$(cat "$demo/usb-dir")")
    keys+=("Probe/network_probes=")  # the same probe, listed once: on USB
  else
    keys+=("Probe/network_probes=127.0.0.1:$port")
  fi
fi
if [ ${#keys[@]} -gt 0 ]; then
  python3 "$top/tools/set_ini.py" "$bin/config.ini" "${keys[@]}"
fi
sleep 0.3
cd "$bin"
env "${run_env[@]}" ./Tarnvel
