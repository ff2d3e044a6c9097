#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: it
# asks apt only for what is missing.
#   scripts/setup.sh          packages for the Linux build
#   scripts/setup.sh --all    also the Windows cross-build, Wine and the tools
#                             that the tests compare against
set -euo pipefail

linux_packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libcairo2-dev help2man dpkg-dev)
extra_packages=(clang llvm lld libclang-rt-14-dev g++-mingw-w64-i686-posix srecord dosfstools
  mtools tmux)
wine_packages=(wine wine32:i386 xvfb xdotool imagemagick)

want=("${linux_packages[@]}")
if [[ "${1:-}" == "--all" ]]; then
  want+=("${extra_packages[@]}" "${wine_packages[@]}")
fi

missing=()
for pkg in "${want[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
for pkg in "${missing[@]}"; do
  if [[ "$pkg" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
done
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
