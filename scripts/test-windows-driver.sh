#!/usr/bin/env bash
# Vlyn.dll against the player driver under Wine: installs vlynplayer.sys in the
# Wine prefix as a kernel-driver service, starts the player service behind it,
# and runs
#   - vlyn_driver_tests.exe --group driver (Win32 level and library level),
#   - the same call sequence through libvlyn.so on Linux and through Vlyn.dll
#     and the driver, each on a fresh player, then compares the outputs and
#     the players' flash.img, card.img, userdata.bin and trace.log,
#   - the MSVC-ABI host's flow through the driver.
# Called by scripts/test-windows.sh, with its Wine settings exported:
#
#   test-windows-driver.sh WINDOWS_BUILD SUMMARY_FILE
#
# Appends "NAME: P passed, F failed, S skipped" lines to SUMMARY_FILE and exits
# non-zero when anything failed. The Linux programs (player service, flow) come
# from VLYN_NATIVE_BUILD (default build/test when it is configured, else a
# Release build in WINDOWS_BUILD/native).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "$1" && pwd)
summary=$2
bin="$build/bin"
: "${WINEPREFIX:?WINEPREFIX must be set (run through scripts/test-windows.sh)}"

# --- Linux programs -----------------------------------------------------------
native="${VLYN_NATIVE_BUILD:-}"
if [[ -z "$native" ]]; then
  if [[ -f build/test/CMakeCache.txt ]]; then native=build/test; else native="$build/native"; fi
fi
if [[ ! -f "$native/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DVLYN_TESTS=ON >/dev/null
fi
cmake --build "$native" -j "$(nproc)" --target vlyn_player_service vlyn_driver_flow
native=$(cd "$native" && pwd)
service_exe="$native/tests/windows/vlyn_player_service"
flow_exe="$native/tests/windows/vlyn_driver_flow"

# --- Player directory, service and driver ---------------------------------------
work="$build/wine/driver"
player="$work/player"
rm -rf "$work"
mkdir -p "$player"
# The player directory as Windows programs name it (Wine's Z: is /).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
player_win=$(windows_path "$player")

service_pid=
wine_quiet() { timeout 60 wine "$@" >/dev/null 2>&1; }
cleanup() {
  wine_quiet sc stop vlynplayer || true
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$service_exe" "$player" >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 50); do
  [[ -p "$player/relay-answers" ]] && break
  sleep 0.1
done
if [[ ! -p "$player/relay-answers" ]]; then
  cat "$work/service.log"
  echo "windows-driver: the player service did not start" >&2
  exit 1
fi

key='HKLM\System\CurrentControlSet\Services\vlynplayer'
drivers="$WINEPREFIX/drive_c/windows/system32/drivers"
wine_quiet sc stop vlynplayer || true
cp "$bin/vlynplayer.sys" "$drivers/vlynplayer.sys"
# A kernel-driver service (type 1), started on demand (3). Should the service
# manager not take it (it reads the service keys when it starts), the keys are
# written directly and the prefix's processes restarted.
if ! wine_quiet sc query vlynplayer; then
  wine_quiet sc create vlynplayer type= kernel start= demand error= normal \
    binPath= 'C:\windows\system32\drivers\vlynplayer.sys' || true
fi
if ! wine_quiet sc query vlynplayer; then
  wine_quiet reg add "$key" /v Type /t REG_DWORD /d 1 /f
  wine_quiet reg add "$key" /v Start /t REG_DWORD /d 3 /f
  wine_quiet reg add "$key" /v ErrorControl /t REG_DWORD /d 1 /f
  wine_quiet reg add "$key" /v ImagePath /t REG_SZ /d 'C:\windows\system32\drivers\vlynplayer.sys' /f
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
  wineserver -p 30 >/dev/null 2>&1 || true
fi
wine_quiet reg add "$key" /v PlayerDirectory /t REG_SZ /d "$player_win" /f

# Starts the driver (once per wine server; a no-op while it runs).
start_driver() {
  local state
  state=$(timeout 60 wine sc start vlynplayer 2>&1 | tr -d '\r' || true)
  if ! grep -q 'RUNNING' <<<"$state"; then
    state=$(timeout 60 wine sc query vlynplayer 2>&1 | tr -d '\r' || true)
  fi
  grep -q 'RUNNING' <<<"$state" || {
    echo "$state"
    echo "windows-driver: vlynplayer did not start" >&2
    return 1
  }
}

failed_runs=()
tally() { # NAME PASSED FAILED
  echo "$1: $2 passed, $3 failed, 0 skipped" | tee -a "$summary"
  if (($3 > 0)); then failed_runs+=("$1"); fi
}

# run NAME ARGS...: one run of vlyn_driver_tests.exe; its last line is its count.
run() {
  local name=$1
  shift
  printf '\n-- %s\n' "$name"
  local log="$work/run-$name.log" rc=0
  start_driver || { tally "$name" 0 1; return; }
  (cd "$bin" && timeout 300 wine vlyn_driver_tests.exe --player-dir "$player_win" "$@") 2>&1 |
    tr -d '\r' | tee "$log" || rc=$?
  tail -n 1 "$log" >>"$summary"
  if ((rc != 0)); then failed_runs+=("$name"); fi
}

fresh_player() { # DIR: a player directory without media, trace or status record
  find "$1" -mindepth 1 -maxdepth 1 ! -name 'relay-*' -exec rm -rf {} +
}

# --- Runs -------------------------------------------------------------------------
run driver --group driver

# The same sequence on Linux and through the driver, each on a fresh player,
# with 384 KiB reserved for the system area in either registry.
linux_player="$work/linux-player"
mkdir -p "$linux_player"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\r\n"TotalKiloBytesReserved"=dword:00000180\r\n' \
  >"$work/registry.reg"
params='HKLM\SOFTWARE\DORN\DORN Marlet 120 MP3 Player\Params'
wine_quiet reg add "$params" /v TotalKiloBytesReserved /t REG_DWORD /d 384 /f
printf '\n-- flow on Linux (libvlyn.so)\n'
linux_rc=0
VLYN_PLAYER="$linux_player" VLYN_REGISTRY="$work/registry.reg" timeout 300 "$flow_exe" \
  >"$work/flow-linux.txt" 2>&1 || linux_rc=$?
fresh_player "$player"
run driver-flow --group flow --flow-out "$(windows_path "$work/flow-windows.txt")"
printf '\n-- flow compared\n'
passed=0
failed=0
if ((linux_rc == 0)); then passed=$((passed + 1)); else
  failed=$((failed + 1))
  echo "flow on Linux failed (exit code $linux_rc)"
fi
if cmp -s "$work/flow-linux.txt" "$work/flow-windows.txt"; then
  echo "same call results ($(wc -l <"$work/flow-linux.txt") lines)"
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  diff "$work/flow-linux.txt" "$work/flow-windows.txt" | head -n 20 || true
fi
for file in flash.img card.img userdata.bin trace.log; do
  if [[ -f "$linux_player/$file" ]] && cmp "$linux_player/$file" "$player/$file"; then
    echo "same $file ($(stat -c %s "$player/$file") bytes)"
    passed=$((passed + 1))
  else
    echo "differs: $file"
    failed=$((failed + 1))
    if [[ "$file" == trace.log ]]; then
      diff "$linux_player/$file" "$player/$file" | head -n 20 || true
    fi
  fi
done
tally driver-compare "$passed" "$failed"

# The MSVC-ABI host runs the same flow through the driver on a fresh player,
# which must end as the Linux one did. Its exit code counts unexpected results.
printf '\n-- msvc-host-driver\n'
fresh_player "$player"
cp "$linux_player/player.json" "$player/player.json"
host_rc=0
if start_driver; then
  (cd "$bin" && timeout 120 wine vlyn_msvc_host_driver.exe) || host_rc=$?
else
  host_rc=1
fi
passed=0
failed=0
if ((host_rc == 0)); then passed=$((passed + 1)); else
  echo "vlyn_msvc_host_driver.exe: exit code $host_rc"
  failed=$((failed + 1))
fi
for file in flash.img card.img userdata.bin trace.log; do
  if cmp "$linux_player/$file" "$player/$file"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
tally msvc-host-driver "$passed" "$failed"

wine_quiet reg delete 'HKLM\SOFTWARE\DORN' /f || true

if ((${#failed_runs[@]} > 0)); then
  echo "windows-driver: failed runs: ${failed_runs[*]}" >&2
  exit 1
fi
