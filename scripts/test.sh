#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: the Linux suite under CTest,
# then the Windows build checked under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --all

jobs=$(nproc)
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVLYN_SANITIZE=ON -DVLYN_TESTS=ON \
  -DVLYN_BENCHMARKS=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

if [[ -f scripts/test-windows.sh ]]; then
  bash scripts/test-windows.sh
fi
