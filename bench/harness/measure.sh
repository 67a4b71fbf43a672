#!/usr/bin/env bash
# Runs many_cases (--test-threads 2, report to a file) and thread_floor a few times
# each and prints the median wall time, the ratio and the peak resident memory.
# Usage: bench/harness/measure.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
build=${1:?build directory}
reps=${2:-7}
many=$build/bench/harness/many_cases
floor=$build/bench/harness/thread_floor
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Prints "seconds kilobytes" for one run of the given command.
measure() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > "$scratch/report" 2>/dev/null || true
  cat "$scratch/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 0; i < reps; i++)); do measure "$many" --test-threads 2; done > "$scratch/many"
for ((i = 0; i < reps; i++)); do measure "$floor"; done > "$scratch/floor"
tail -n 3 "$scratch/report" | head -n 1 >&2 || true

many_wall=$(cut -d' ' -f1 "$scratch/many" | median)
floor_wall=$(cut -d' ' -f1 "$scratch/floor" | median)
many_kb=$(cut -d' ' -f2 "$scratch/many" | sort -n | tail -n 1)
floor_kb=$(cut -d' ' -f2 "$scratch/floor" | sort -n | tail -n 1)
echo "many_cases:   median ${many_wall} s over $reps runs, peak ${many_kb} KiB"
echo "thread_floor: median ${floor_wall} s over $reps runs, peak ${floor_kb} KiB"
awk -v a="$many_wall" -v b="$floor_wall" 'BEGIN { printf "ratio: %.2f (goal: at most 1.50)\n", a / b }'
