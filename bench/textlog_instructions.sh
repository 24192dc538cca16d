#!/bin/bash
# Instructions per typical host log record ("starting program" with a command
# path, "service exited with error" with an error and an integer), counted by
# callgrind inside TextLogger::log only, clock and zone included.
#   bench/textlog_instructions.sh [build-dir]    (default build/tlog-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/tlog-bench}
# Must match kFixedIterations in textlog_bench.cpp; two records per iteration.
iterations=10000
records=$((2 * iterations))

cmake --preset bench -B "$build" -S "$root" >/dev/null
cmake --build "$build" -j2 --target textlog_bench >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  --toggle-collect='zelto::textlog::TextLogger::log(*' \
  "$build/bench/textlog_bench" --benchmark_filter='^BM_TypicalPairFixed' >"$out/bench.txt" 2>"$out/valgrind.txt"

total=$(callgrind_annotate "$out/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
if [ -z "$total" ]; then
  echo "no instruction total in callgrind's output" >&2
  cat "$out/valgrind.txt" >&2
  exit 1
fi
echo "instructions inside TextLogger::log: $total for $records records"
echo "instructions per record: $((total / records))"
