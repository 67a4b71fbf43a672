#!/usr/bin/env bash
# Runs many_cases (--test-threads 2, report to a file) and thread_floor alternately a
# few times and prints the median wall times, the median of the per-pair ratios (pairs
# run back to back, so a busy machine slows both alike) and the peak resident memory.
# Usage: bench/harness/measure.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
build=${1:?build directory}
reps=${2:-9}
many=$build/bench/harness/many_cases
floor=$build/bench/harness/thread_floor
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Prints "seconds kilobytes" for one run of the given command.
measure() {
  /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" > "$scratch/report" 2>/dev/null || true
  cat "$scratch/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 0; i < reps; i++)); do
  many_run=$(measure "$many" --test-threads 2)
  floor_run=$(measure "$floor")
  echo "$many_run $floor_run"
done > "$scratch/runs"
grep -q "10000 passed" "$scratch/report" 2>/dev/null || grep -q "10000 passed" <("$many" --test-threads 2) \
  || { echo "many_cases did not pass all cases" >&2; exit 1; }

many_wall=$(cut -d' ' -f1 "$scratch/runs" | median)
floor_wall=$(cut -d' ' -f3 "$scratch/runs" | median)
ratio=$(awk '{ printf "%.3f\n", $1 / $3 }' "$scratch/runs" | median)
many_kb=$(cut -d' ' -f2 "$scratch/runs" | sort -n | tail -n 1)
floor_kb=$(cut -d' ' -f4 "$scratch/runs" | sort -n | tail -n 1)
echo "many_cases:   median ${many_wall} s over $reps runs, peak ${many_kb} KiB"
echo "thread_floor: median ${floor_wall} s over $reps runs, peak ${floor_kb} KiB"
echo "median ratio of back-to-back pairs: ${ratio} (goal: at most 1.5)"
