#!/usr/bin/env bash
# Installs what is needed, builds the library and vlynctl, creates a fresh
# emulated player (unless VLYN_PLAYER names one already), brings its firmware up
# to date with the sample firmware set, and draws its block map as a picture.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVLYN_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vlyn vlynctl

vlynctl=build/release/tools/vlynctl/vlynctl
player="${VLYN_PLAYER:-$PWD/build/player}"
if [[ -z "${VLYN_PLAYER:-}" ]]; then
  rm -rf "$player"
  "$vlynctl" player create "$player" --type 11
fi
echo "player directory: $player"
# The sample set needs a reserved system area: 1024 KB (64 blocks) for this run.
"$vlynctl" --player "$player" --reserve 1024 update tools/firmware-sample/set/fileset.json
"$vlynctl" --player "$player" --reserve 1024 scan --map build/block-map.png
echo "block map: $PWD/build/block-map.png"
