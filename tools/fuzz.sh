#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (listed in its fuzz_targets.txt as
# "PROGRAM CORPUS") for SECONDS each. New inputs that reach new code are added
# to the corpus in the tree; a crash leaves its input in BUILD/artifacts/ and
# fails the run after the other targets have had their turn.
set -uo pipefail
build=${1:?usage: fuzz.sh BUILD [SECONDS]}
seconds=${2:-120}
status=0
mkdir -p "$build/artifacts"
while read -r program corpus; do
  [ -n "$program" ] || continue
  name=$(basename "$program")
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s on $corpus"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$corpus" >"$build/artifacts/$name.log" 2>&1; then
    echo "fuzz: $name FAILED, see $build/artifacts/$name.log" >&2
    tail -n 30 "$build/artifacts/$name.log" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/artifacts/$name.log" | sed "s/^/fuzz: $name /"
  fi
done <"$build/fuzz_targets.txt"
exit $status
