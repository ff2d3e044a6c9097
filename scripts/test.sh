#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: the Linux suite under CTest,
# a short deterministic run of the fuzz targets over their seeds, then the
# Windows build checked under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --all

jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVLYN_SANITIZE=ON -DVLYN_TESTS=ON \
  -DVLYN_BENCHMARKS=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

# The thread tests under ThreadSanitizer.
JOBS=$jobs bash scripts/test-threads.sh

# clang's LeakSanitizer over loading and unloading libvlyn.so: the export
# tests dlopen and dlclose it, and nothing may be left behind.
cmake -S . -B build/clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
  -DVLYN_SANITIZE=ON -DVLYN_TESTS=ON -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build build/clang -j "$jobs" --target platform_exports_test
build/clang/tests/platform/platform_exports_test --gtest_brief=1

# The fuzz targets must keep building and must not find anything in a short
# fixed-seed run; long runs are made by hand (fuzz/README.md).
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DVLYN_FUZZERS=ON -DVLYN_SANITIZE=ON \
  -DVLYN_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target srecord_fuzzer registry_fuzzer player_config_fuzzer \
  packet_fuzzer
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work" "$fuzz_work.log"' EXIT
# target and runs: a few seconds each.
for run in srecord:200000 registry:1500 player_config:1500 packet:1500; do
  target=${run%%:*}
  rm -rf "${fuzz_work:?}"/*
  cp fuzz/corpus/"$target"/* "$fuzz_work"/
  build/fuzz/fuzz/"$target"_fuzzer -seed=1 -runs="${run##*:}" -dict=fuzz/"$target".dict \
    "$fuzz_work" 2>"$fuzz_work.log" || { cat "$fuzz_work.log"; exit 1; }
  echo "$target: $(tail -n 1 "$fuzz_work.log")"
done
rm -f "$fuzz_work.log"

if [[ -f scripts/test-windows.sh ]]; then
  bash scripts/test-windows.sh
fi
