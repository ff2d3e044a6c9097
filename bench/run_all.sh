#!/usr/bin/env bash
# Builds the benchmarks in Release (no -march=native: the shipped flags) and
# prints every ratio figure, then a small table of them.
#
#   bench/run_all.sh [build directory]   (default: build/bench-release)
#
# Each program times both sides in one process, interleaved, and reports the
# median of 7 repetitions. The page ECC figures are also taken for the 32-bit
# (i686) code path when g++ can build with -m32 (Debian package g++-multilib),
# and for the Windows build under Wine when mingw-w64 and wine are there.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench-release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVLYN_BENCHMARKS=ON -DVLYN_TESTS=OFF \
  -DVLYN_SANITIZE=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target flash_bench program_bench emu_media_bench emu_player_bench \
  platform_transport_bench >/dev/null
build="$(cd "$build" && pwd)"  # absolute, for the Wine prefix below

results="$work/results.txt"
run() {
  echo "== $*"
  "$@" | tee -a "$results"
}

run "$build/bench/flash/flash_bench" --ratios-only
if echo 'int main() {}' | g++ -m32 -x c++ - -o "$work/probe" 2>/dev/null; then
  g++ -std=c++20 -O3 -DNDEBUG -m32 -Wall -Wextra -I"$root" -I"$root/bench" \
    -I"$root/bench/flash" -I"$root/tests/flash" -I"$root/vlyn/include" \
    "$root/bench/flash/ecc_ratio_main.cpp" "$root/vlyn/flash/ecc.cpp" -o "$work/ecc_ratio_i686"
  run "$work/ecc_ratio_i686"
else
  echo "== page ECC for i686 skipped: g++ -m32 does not work here (package g++-multilib)"
fi
# The same as the Windows DLL is built (mingw-w64, i686), under Wine in a
# private prefix; wall time there.
mingw=i686-w64-mingw32-g++-posix
if command -v "$mingw" >/dev/null && command -v wine >/dev/null; then
  "$mingw" -std=c++20 -O3 -DNDEBUG -static -I"$root" -I"$root/bench" -I"$root/bench/flash" \
    -I"$root/tests/flash" -I"$root/vlyn/include" "$root/bench/flash/ecc_ratio_main.cpp" \
    "$root/vlyn/flash/ecc.cpp" -o "$work/ecc_ratio_i686.exe"
  echo "== $work/ecc_ratio_i686.exe (Wine)"
  # A new prefix is set up on the first run, which may fail that run: once more.
  for attempt in 1 2; do
    if WINEPREFIX="$build/wine" WINEDEBUG=-all wine "$work/ecc_ratio_i686.exe" \
      >"$work/wine.txt" 2>/dev/null; then
      tr -d '\r' <"$work/wine.txt" | tee -a "$results"
      break
    fi
    [[ $attempt == 2 ]] && echo "== the Windows build did not run under Wine"
  done
else
  echo "== page ECC for the Windows build skipped: needs $mingw and wine"
fi
run "$build/bench/program/program_bench" --ratios-only
run "$build/bench/emu/emu_media_bench" --ratios-only
run "$build/bench/emu/emu_player_bench" --ratios-only
run "$build/bench/platform/platform_transport_bench" --ratios-only

# The table: each figure with what it is measured against and the aim.
echo
echo "| figure | ratio | aim | measured |"
echo "|---|---:|---|---|"
awk '
BEGIN {
  aim["ecc/x86-64/vs-word-parallel-reference"] = "at least 1.2 (times as fast)"
  aim["ecc/i686/vs-word-parallel-reference"] = "at least 1.2 (times as fast)"
  aim["ecc/i686-windows/vs-word-parallel-reference"] = "at least 1.2 (times as fast)"
  aim["srecord/ConvertSRecords-share-of-memcpy"] = "at least 0.25 of memcpy bandwidth"
  aim["srecord/PrepareFileImages-share-of-memcpy"] = "at least 0.12 of memcpy bandwidth"
  aim["cycle/model-vs-memcpy"] = "at most 3 (times memcpy)"
  aim["cycle/library-vs-memcpy"] = "at most 10 (times memcpy)"
}
$1 == "ratio" {
  rate = ""
  for (i = 4; i <= NF; ++i) rate = rate (i > 4 ? " " : "") $i
  printf "| %s | %s | %s | %s |\n", $2, $3, ($2 in aim ? aim[$2] : ""), rate
}' "$results"
