#!/usr/bin/env bash
# Runs every benchmark program of the build and prints its figures, one per
# line, as "BENCH <name> <value> <unit>". A failing benchmark fails the run.
set -uo pipefail
build=${1:-build}
status=0
shopt -s nullglob
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  out=$("$b" 2>&1); rc=$?
  grep -E '^BENCH [^ ]+ [^ ]+ [^ ]+' <<<"$out"
  if [ $rc -ne 0 ]; then
    echo "bench: $(basename "$b") failed with exit code $rc" >&2
    tail -n 20 <<<"$out" >&2
    status=1
  fi
done
exit $status
