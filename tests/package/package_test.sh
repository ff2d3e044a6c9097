#!/usr/bin/env bash
# The package as a user gets it:
#   install   `cmake --install` into a temporary prefix; a tiny host built
#             against it with pkg-config and with find_package(Vlyn) runs;
#             libvlyn.so carries its SONAME; man page and completion are there.
#   deb       `cpack -G DEB` makes a Debian package; `dpkg -x` unpacks it into
#             a temporary root and the vlynctl in it runs.
#   package_test.sh install|deb BUILD_DIR SOURCE_DIR [SANITIZER_FLAGS]
set -euo pipefail
mode=$1
build=$2
source=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library may carry sanitizers; leaks of the host tools are not ours.
export ASAN_OPTIONS=detect_leaks=0

case "$mode" in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    lib=$(find "$work/prefix" -name 'libvlyn.so.*.*' | head -n 1)
    [[ -n "$lib" ]] || { echo "libvlyn.so.X.Y.Z not installed"; exit 1; }
    soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
    [[ "$soname" == libvlyn.so.1 ]] || { echo "SONAME is '$soname'"; exit 1; }
    for f in include/vlyn.h include/vlyn_events.h bin/vlynctl \
             share/bash-completion/completions/vlynctl; do
      [[ -e "$work/prefix/$f" ]] || { echo "missing $f"; exit 1; }
    done
    if command -v help2man >/dev/null; then
      [[ -e "$work/prefix/share/man/man1/vlynctl.1" ]] || { echo "missing man page"; exit 1; }
      grep -q "Exit codes" "$work/prefix/share/man/man1/vlynctl.1"
    fi
    "$work/prefix/bin/vlynctl" --version

    pc_dir=$(dirname "$(find "$work/prefix" -name vlyn.pc)")
    # shellcheck disable=SC2046
    g++ -std=c++20 $flags "$source/tests/package/host/host.cpp" -o "$work/host-pc" \
      $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vlyn) \
      -Wl,-rpath,"$(dirname "$lib")"
    VLYN_PLAYER= "$work/host-pc"

    cmake -S "$source/tests/package/host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="$flags" >/dev/null
    cmake --build "$work/host-build" >/dev/null
    VLYN_PLAYER= "$work/host-build/host"
    ;;
  deb)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
    deb=$(find "$work" -maxdepth 1 -name 'vlyn_*.deb' | head -n 1)
    [[ -n "$deb" ]] || { echo "no .deb made"; exit 1; }
    # Outputs are captured before they are searched: `grep -q` stops reading at
    # the first match, and under pipefail the writer's SIGPIPE fails the run.
    info=$(dpkg-deb --info "$deb")
    grep -q "Package: vlyn" <<<"$info" || { echo "package name missing:"; echo "$info"; exit 1; }
    dpkg -x "$deb" "$work/root"
    version=$("$work/root/usr/bin/vlynctl" --version)
    grep -q '^vlynctl ' <<<"$version" || { echo "unexpected version line: $version"; exit 1; }
    echo "$version"
    ;;
esac
