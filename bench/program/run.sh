#!/usr/bin/env bash
# Converts a large S-record text with the library (Google Benchmark, MB/s) and,
# for comparison, times srec_cat reading the very same text into a binary.
#
#   bench/program/run.sh [build directory]   (default: build/program-bench, Release)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/program-bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLYN_BENCHMARKS=ON -DVLYN_TESTS=OFF \
  -DVLYN_SANITIZE=OFF >/dev/null
cmake --build "$build" --target program_bench -j2 >/dev/null

bench="$build/bench/program/program_bench"
"$bench" --write-text="$work/large.srec" --benchmark_counters_tabular=true

bytes=$(stat -c %s "$work/large.srec")
echo
echo "srec_cat on the same text ($bytes bytes):"
if ! command -v srec_cat >/dev/null; then
  echo "  srec_cat not found (package srecord)"
  exit 0
fi
# The 16-bit S1 addresses repeat from section to section: srec_cat is told to
# let later bytes win quietly instead of stopping at the first conflict.
# Best of three runs, by CPU time (user + system) as the benchmark rates are;
# the wall time of that run is shown beside it.
best=""
bestWall=""
TIMEFORMAT='%R %U %S'
for run in 1 2 3; do
  if ! { time srec_cat -contradictory-bytes=ignore -redundant-bytes=ignore \
    -disable-sequence-warnings "$work/large.srec" -o "$work/large.bin" -binary \
    2>"$work/srec_cat.err"; } 2>"$work/time.txt"; then
    cat "$work/srec_cat.err"
    exit 1
  fi
  read -r wall user sys <"$work/time.txt"
  cpu=$(echo "$user + $sys" | bc -l)
  if [[ -z "$best" ]] || (($(echo "$cpu < $best" | bc -l))); then
    best=$cpu
    bestWall=$wall
  fi
done
printf "  best of 3: CPU %.3f s (%.1f MiB/s), wall %.3f s\n" "$best" \
  "$(echo "$bytes / $best / 1048576" | bc -l)" "$bestWall"
