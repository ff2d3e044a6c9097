#!/usr/bin/env bash
# Installs what is needed, builds the library and vlynctl, creates an emulated
# player (unless VLYN_PLAYER names one already) and prints its device
# information through the library.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVLYN_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vlyn vlynctl

export VLYN_PLAYER="${VLYN_PLAYER:-$PWD/build/player}"
mkdir -p "$VLYN_PLAYER"
echo "player directory: $VLYN_PLAYER"
build/release/tools/vlynctl/vlynctl info
