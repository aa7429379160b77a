#!/usr/bin/env bash
# Starts Tarnvel from its run folder (build/bin: Images/, loginfo/ and
# config.ini beside the executable). Where no hardware is plugged in, the
# simulated devices stand in: a serial device on a pseudo-terminal and a
# CMSIS-DAP probe on loopback running demo firmware. config.ini lists both.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$build/bin" && pwd)
demo="$bin/demo"
mkdir -p "$demo"

pids=()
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
  "$bin/tarnvel-dapsim" --model bulk --real-time --port "$port" --scenario print_demo --scenario counters >"$demo/dapsim.log" 2>&1 &
  pids+=($!)
  keys+=("Probe/network_probes=127.0.0.1:$port")
fi
if [ ${#keys[@]} -gt 0 ]; then
  python3 "$top/tools/set_ini.py" "$bin/config.ini" "${keys[@]}"
fi
sleep 0.3
cd "$bin"
./Tarnvel
