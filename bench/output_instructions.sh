#!/bin/bash
# Instructions per 32 KiB read of the child's output, the host's whole work
# from the drain's look at the read's end to the UTF-16 text handed to
# ReportEventW (output_path_bench.cpp), counted by callgrind: a figure that
# does not drift with the load of a shared machine. Built at -Os, as the
# host ships.
#   bench/output_instructions.sh [build-dir]    (default build/output-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/output-bench}
# Must match the Iterations of the Fixed/ benchmarks.
reads=100

[ -f "$build/CMakeCache.txt" ] || cmake --preset bench -B "$build" -S "$root" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build" -j2 --target output_path_bench >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for text in Ascii TwoByteUtf8 ThreeByteUtf8; do
  valgrind --tool=callgrind --callgrind-out-file="$out/$text.out" --toggle-collect='*passRead(*' \
    "$build/bench/output_path_bench" --benchmark_filter="^Fixed/$text/" >"$out/bench.txt" 2>"$out/valgrind.txt"
  total=$(callgrind_annotate "$out/$text.out" 2>/dev/null | awk '/PROGRAM TOTALS/ && !found { gsub(",", "", $1); print $1; found = 1 }')
  if [ -z "$total" ]; then
    echo "no instruction total in callgrind's output" >&2
    cat "$out/valgrind.txt" >&2
    exit 1
  fi
  echo "$text: $((total / reads)) instructions per read of 32768 bytes"
done
