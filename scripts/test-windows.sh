#!/usr/bin/env bash
# The Windows part of the test run: cross-builds Vlyn.dll and the Windows test
# program with mingw-w64 (i686), checks the DLL's export table, and runs the
# tests under Wine in a private prefix (build/windows/wine). Exits non-zero
# when anything fails. Needs what `scripts/setup.sh --all` installs.
#
#   VLYN_WINDOWS_BUILD  build folder (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

build="${VLYN_WINDOWS_BUILD:-build/windows}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
bin="$build/bin"
jobs=$(nproc)

step() { printf '\n== windows: %s (%ds)\n' "$*" $((SECONDS - started)); }

# --- Build and export table -------------------------------------------------
step "building Vlyn.dll, Vlyn.lib and the test programs (mingw-w64 i686)"
generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVLYN_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vlyn vlyn_windows_tests vlyn_msvc_host \
  vlyn_player_driver vlyn_driver_tests vlyn_msvc_host_driver
built=$SECONDS

step "export table"
bash "$root/tests/windows/check_exports.sh" "$build"

# --- Wine ---------------------------------------------------------------------
# A private 32-bit prefix, quiet and without a display. Created once (the first
# start takes a while: wineboot sets up the whole prefix); kept across runs.
wine_dir="$build/wine"
export WINEPREFIX="$wine_dir/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
devices="$WINEPREFIX/dosdevices"
# Whatever wine server this script starts for the prefix ends with the script.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

if [[ ! -f "$wine_dir/prefix-ready" ]]; then
  step "creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  mkdir -p "$wine_dir"
  timeout 900 wineboot -i >"$wine_dir/wineboot.log" 2>&1 || {
    cat "$wine_dir/wineboot.log"
    echo "windows: wineboot failed" >&2
    exit 1
  }
  timeout 300 wineserver -w
  touch "$wine_dir/prefix-ready"
fi
# One wine server for all the runs below (unless one runs for the prefix).
wineserver -p 30 >/dev/null 2>&1 || true

summary="$wine_dir/summary.txt"
: >"$summary"
failed_runs=()

# run NAME EXE ARGS...: one run of the test program; its last line is its count.
run() {
  local name=$1 exe=$2
  shift 2
  printf '\n-- %s\n' "$name"
  local log="$wine_dir/run-$name.log"
  local rc=0
  (cd "$bin" && timeout 300 wine "$exe" "$@") 2>&1 | tr -d '\r' | tee "$log" || rc=$?
  tail -n 1 "$log" >>"$summary"
  if ((rc != 0)); then
    failed_runs+=("$name")
  fi
}

params='HKLM\SOFTWARE\DORN\DORN Marlet 120 MP3 Player\Params'
reg_quiet() { wine reg "$@" >/dev/null 2>&1; }

# Device names of the tests that need a device: each a link in the prefix's
# dosdevices folder to a FIFO, which echoes what is written to it.
fifo_dir="$wine_dir/devices"
attach_devices() {
  mkdir -p "$fifo_dir"
  [[ -p "$fifo_dir/normal" ]] || mkfifo "$fifo_dir/normal"
  [[ -p "$fifo_dir/recovery" ]] || mkfifo "$fifo_dir/recovery"
  local name
  for name in krmt770r99 krmt770r100 krmt770u4; do
    ln -sfn "$fifo_dir/normal" "$devices/$name"
  done
  ln -sfn "$fifo_dir/recovery" "$devices/vlynrecdevice5"
}
detach_devices() {
  rm -f "$devices"/krmt770* "$devices"/vlynrecdevice*
}

step "tests under Wine"
detach_devices
reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true

# Windows NT family (Wine's default version): stem "KRMT770r".
run nt vlyn_windows_tests.exe --group main,nodevice --expect-stem KRMT770r
attach_devices
run nt-devices vlyn_windows_tests.exe --group devices --expect-stem KRMT770r
detach_devices

# A host built with the Microsoft ABI and import library: it loads only when
# every export it imports is there under its decorated name; its exit code is
# the number of failed checks.
printf '\n-- msvc-host\n'
host_rc=0
(cd "$bin" && timeout 120 wine vlyn_msvc_host.exe) || host_rc=$?
if ((host_rc == 0)); then
  echo "msvc-host: 1 passed, 0 failed, 0 skipped" | tee -a "$summary"
else
  echo "msvc-host: 0 passed, 1 failed, 0 skipped (exit code $host_rc)" | tee -a "$summary"
  failed_runs+=(msvc-host)
fi

# The registry parameter as an installer writes it.
run registry-absent vlyn_windows_tests.exe --group registry --reserved-kb absent
for kb in 0 16 17; do
  reg_quiet add "$params" /v TotalKiloBytesReserved /t REG_DWORD /d "$kb" /f
  run "registry-$kb" vlyn_windows_tests.exe --group registry --reserved-kb "$kb"
done
reg_quiet add "$params" /v TotalKiloBytesReserved /t REG_QWORD /d 16 /f
run registry-qword vlyn_windows_tests.exe --group registry --reserved-kb qword
reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true

# Older Windows versions, set per program name: Windows 98 (4.10) uses
# "KRMT770u", Windows Me (4.90) "KRMT770r".
for version in win98 winme; do
  cp "$bin/vlyn_windows_tests.exe" "$bin/vlyn_tests_$version.exe"
  reg_quiet add "HKCU\\Software\\Wine\\AppDefaults\\vlyn_tests_$version.exe" /v Version /d "$version" /f
done
run win98 vlyn_tests_win98.exe --group nodevice --expect-stem KRMT770u
attach_devices
run win98-devices vlyn_tests_win98.exe --group devices --expect-stem KRMT770u
detach_devices
run winme vlyn_tests_winme.exe --group nodevice --expect-stem KRMT770r

# The library against the player driver vlynplayer.sys and the emulated player.
step "tests through the player driver"
bash "$root/scripts/test-windows-driver.sh" "$build" "$summary" || failed_runs+=(driver)

# Uninstaller.exe: its resources, and its runs and warning box on an Xvfb display.
step "Uninstaller.exe"
bash "$root/scripts/test-uninstaller.sh" "$build" "$summary" || failed_runs+=(uninstaller)

# --- Result ---------------------------------------------------------------------
read -r passed failed skipped < <(awk '
  /passed, .* failed, .* skipped$/ {
    for (i = 1; i <= NF; i++) {
      if ($(i+1) ~ /^passed/) p += $i
      if ($(i+1) ~ /^failed/) f += $i
      if ($(i+1) ~ /^skipped/) s += $i
    }
  }
  END { print p + 0, f + 0, s + 0 }' "$summary")
printf '\nwindows build %ds, total %ds\n' $((built - started)) $((SECONDS - started))
printf 'windows: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
if ((${#failed_runs[@]} > 0)); then
  echo "windows: failed runs: ${failed_runs[*]}" >&2
  exit 1
fi
