#!/usr/bin/env bash
# Uninstaller.exe under Wine, with a real display (Xvfb): its resources read
# back, and its runs against registry values written with `wine reg`, with a
# setup program of our own (uninstaller_setup_stub.exe) planted where the
# registry points and as decoys where an unquoted command line would reach.
# Every warning box is found on the display (xdotool), its title and controls
# checked, a screenshot kept, and the box closed by clicking its button.
#
#   scripts/test-uninstaller.sh [build folder [summary file]]
#
# The build folder defaults to $VLYN_WINDOWS_BUILD or build/windows; the tally
# line is also appended to the summary file when one is given.
#
# Uses the Wine prefix of scripts/test-windows.sh (<build>/wine/prefix) and
# creates it when it is missing. Screenshots and logs: <build>/uninstaller-test.
# The last line is the tally "uninstaller: N passed, M failed, 0 skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

build="${1:-${VLYN_WINDOWS_BUILD:-build/windows}}"
summary="${2:-}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
bin="$build/bin"
art="$build/uninstaller-test"
rm -rf "$art"
mkdir -p "$art"

# --- Build ----------------------------------------------------------------------
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVLYN_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target uninstaller uninstaller_setup_stub \
  uninstaller_probe >/dev/null

# --- Checks and tally -----------------------------------------------------------
section() { printf -- '-- %s (%ds)\n' "$1" $((SECONDS - started)); }
passed=0
failed=0
ok() {
  passed=$((passed + 1))
  printf '  ok    %s\n' "$1"
}
bad() {
  failed=$((failed + 1))
  printf '  FAIL  %s\n' "$1"
}
# expect DESCRIPTION WANTED GOT
expect() {
  if [[ "$2" == "$3" ]]; then ok "$1"; else bad "$1: wanted [$2], got [$3]"; fi
}
# holds DESCRIPTION COMMAND...: the command succeeds
holds() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
# wait_for SECONDS COMMAND...: polls the command every 0.1 s
wait_for() {
  local tenths=$(($1 * 10))
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# --- Resources, read back -------------------------------------------------------
section "resources"
exe="$bin/Uninstaller.exe"
objdump=i686-w64-mingw32-objdump
expect "windowed subsystem" "(Windows GUI)" \
  "$($objdump -p "$exe" | awk '/^Subsystem/ {print $3, $4}')"
expect "imports only system DLLs" "ADVAPI32.dll KERNEL32.dll USER32.dll msvcrt.dll" \
  "$($objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | sort | xargs)"

# As the binutils resource compiler decompiles them.
rc_text="$art/resources.rc"
i686-w64-mingw32-windres -i "$exe" -O rc -o "$rc_text"
expect "all resources in language 1033 (English, United States)" "LANGUAGE 9, 1" \
  "$(grep '^LANGUAGE' "$rc_text" | sort -u | paste -sd '|')"
expect "string table" '1, "Uninstaller cannot be launched"|2, "Marlet 120 Uninstaller"' \
  "$(sed -n '/^STRINGTABLE/,/^END/p' "$rc_text" | grep '^  [0-9]' | sed 's/^ *//' | paste -sd '|')"
# Group directory rows: width height colours reserved (octal), planes, bits.
group_rows() {
  sed -n "/^$1 14 /,/^END/p" "$rc_text" | grep 'Element no' |
    sed 's/^ *"\([^"]*\)", *\([0-9]*\), *\([0-9]*\),.*/\1 \2 \3/' | paste -sd '|'
}
expect "icon group 132 directory" '\040\040\020\000 1 4' "$(group_rows 132)"
expect "icon group 133 directory" \
  '\020\020\000\000 1 8|\040\040\000\000 1 8|\060\060\000\000 1 8|\020\020\000\000 1 32|\040\040\000\000 1 32|\060\060\000\000 1 32' \
  "$(group_rows 133)"
expect "fixed version numbers and file type" \
  "FILEVERSION 1, 80, 1, 139|PRODUCTVERSION 139, 1, 80, 1|FILETYPE 0x1" \
  "$(grep -E '^ (FILEVERSION|PRODUCTVERSION|FILETYPE)' "$rc_text" | sed 's/^ *//' | paste -sd '|')"
for pair in 'FileVersion|1, 80, 1, 139' 'ProductVersion|139, 1, 80, 1' \
  'InternalName|Uninstaller' 'OriginalFilename|Uninstaller.exe'; do
  expect "version string ${pair%%|*}" "VALUE \"${pair%%|*}\", \"${pair#*|}\"" \
    "$(grep -o "VALUE \"${pair%%|*}\", \".*\"" "$rc_text")"
done
for name in CompanyName FileDescription ProductName; do
  holds "version string $name filled" grep -qE "VALUE \"$name\", \"[^\"]+\"" "$rc_text"
done

# Our icon pictures are what the script draws.
if command -v python3 >/dev/null 2>&1; then
  python3 "$root/uninstaller/icons/make_icons.py" "$art/icons"
  for ico in launcher-16-colour.ico launcher.ico; do
    holds "icons/$ico as make_icons.py draws it" \
      cmp -s "$root/uninstaller/icons/$ico" "$art/icons/$ico"
  done
fi

# --- Wine with a display --------------------------------------------------------
# The prefix of scripts/test-windows.sh. Its wine server (started there without
# a display) is stopped: the programs here need one that knows the display.
wine_dir="$build/wine"
export WINEPREFIX="$wine_dir/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY
drive_c="$WINEPREFIX/drive_c"
params='HKLM\SOFTWARE\DORN\DORN Marlet 120 MP3 Player\Params'
test_dir="$drive_c/uninstall-test" # C:\uninstall-test
run_dir="$drive_c/uninstall-run"   # C:\uninstall-run: where the program runs
xvfb_pid=""
job=""

cleanup() {
  set +e
  [[ -n "$job" ]] && kill "$job" 2>/dev/null
  if [[ -f "$wine_dir/prefix-ready" ]]; then
    timeout 20 wine reg delete 'HKLM\SOFTWARE\DORN' /f >/dev/null 2>&1
    timeout 20 wineserver -k >/dev/null 2>&1
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$test_dir" "$run_dir" "$drive_c/setup.exe" "$drive_c"/setup.exe.*
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

if [[ ! -f "$wine_dir/prefix-ready" ]]; then
  section "creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  mkdir -p "$wine_dir"
  timeout 900 wineboot -i >"$wine_dir/wineboot.log" 2>&1 || {
    cat "$wine_dir/wineboot.log"
    echo "uninstaller: wineboot failed" >&2
    exit 1
  }
  timeout 300 wineserver -w
  touch "$wine_dir/prefix-ready"
fi
timeout 20 wineserver -k >/dev/null 2>&1 || true
timeout 20 wineserver -w >/dev/null 2>&1 || true

# Xvfb on the first free display; it writes the number once it is ready.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$art/display" 2>"$art/xvfb.log" &
xvfb_pid=$!
if ! wait_for 15 test -s "$art/display"; then
  cat "$art/xvfb.log" >&2
  echo "uninstaller: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(tr -dc 0-9 <"$art/display")"
# One wine server for all the runs below.
wineserver -p 30 >/dev/null 2>&1 || true
reg_quiet() { timeout 30 wine reg "$@" >/dev/null 2>&1; }
# With no window manager on the display, Wine draws the box's own title bar.
reg_quiet add 'HKCU\Software\Wine\AppDefaults\Uninstaller.exe\X11 Driver' /v Decorated /d N /f

# How Wine's resource calls see them (LoadString, version calls, icon images).
section "resources under Wine"
probe="$bin/uninstaller_probe.exe"
(cd "$bin" && timeout 30 wine "$probe" resources Uninstaller.exe) 2>/dev/null | tr -d '\r' \
  >"$art/resources-wine.txt" || true
expect "resources as Windows reads them" "string-table-languages 1033
string 1 \"Uninstaller cannot be launched\"
string 2 \"Marlet 120 Uninstaller\"
icon-group 132: 32x32/4
icon-group 133: 16x16/8 32x32/8 48x48/8 16x16/32 32x32/32 48x48/32
file-version 1.80.1.139
product-version 139.1.80.1
file-type 1
translation 0409 04b0" "$(grep -vE '^(CompanyName|FileDescription|FileVersion|InternalName|OriginalFilename|ProductName|ProductVersion) ' "$art/resources-wine.txt")"
expect "version strings as Windows reads them" 'FileVersion "1, 80, 1, 139"
InternalName "Uninstaller"
OriginalFilename "Uninstaller.exe"
ProductVersion "139, 1, 80, 1"' \
  "$(grep -E '^(FileVersion|InternalName|OriginalFilename|ProductVersion) ' "$art/resources-wine.txt")"

# --- The folders ----------------------------------------------------------------
# C:\uninstall-test\Marlet Player\setup.exe   the setup program
# C:\uninstall-test\Marlet.exe                decoy: what the unquoted line
#                                             "C:\uninstall-test\Marlet Player\..."
#                                             starts first
# C:\uninstall-test\Empty Folder              no setup program
# C:\setup.exe, C:\uninstall-run\setup.exe    decoys for a command line that
#                                             names no folder
stub="$bin/uninstaller_setup_stub.exe"
setup_dir="$test_dir/Marlet Player"
setup_win='C:\uninstall-test\Marlet Player'
rm -rf "$test_dir" "$run_dir"
mkdir -p "$setup_dir" "$test_dir/Empty Folder" "$run_dir/fallback"
cp "$stub" "$setup_dir/setup.exe"
cp "$stub" "$test_dir/Marlet.exe"
cp "$stub" "$drive_c/setup.exe"
cp "$stub" "$run_dir/setup.exe"
cp "$exe" "$run_dir/Uninstaller.exe"
# The same program without any resource: the box's built-in texts.
i686-w64-mingw32-objcopy --remove-section=.rsrc "$exe" "$run_dir/fallback/Uninstaller.exe"
stubs=("$setup_dir/setup.exe" "$test_dir/Marlet.exe" "$drive_c/setup.exe" "$run_dir/setup.exe")

# started_stubs: the stubs that have run since the last clear_stubs.
started_stubs() {
  local s
  for s in "${stubs[@]}"; do
    if [[ -f "$s.ran" ]]; then printf '%s\n' "${s#"$drive_c"/}"; fi
  done
}
release_stubs() {
  local s
  for s in "${stubs[@]}"; do
    if [[ -f "$s.ran" ]]; then touch "$s.release"; fi
  done
  for s in "${stubs[@]}"; do
    if [[ -f "$s.ran" ]]; then wait_for 15 test -f "$s.ended" || true; fi
  done
  for s in "${stubs[@]}"; do rm -f "$s.ran" "$s.release" "$s.ended"; done
}

# start_uninstaller [fallback]: runs Uninstaller.exe (or the copy without
# resources) in C:\uninstall-run, in the background ($job).
start_uninstaller() {
  local dir=$run_dir
  [[ "${1:-}" == fallback ]] && dir="$run_dir/fallback"
  (cd "$dir" && exec timeout 60 wine Uninstaller.exe) >>"$art/wine.log" 2>&1 &
  job=$!
}
# finish_uninstaller SECONDS: waits for it to end (ends it after SECONDS) and
# sets exit_code (124: it did not end by itself).
exit_code=""
finish_uninstaller() {
  exit_code=0
  if ! wait_for "$1" eval '! kill -0 "$job" 2>/dev/null'; then
    kill "$job" 2>/dev/null || true
  fi
  wait "$job" || exit_code=$?
  job=""
}

# box_case NAME CAPTION TEXT EXIT [fallback]: Uninstaller.exe shows the box with
# that caption and text; clicking OK ends it with that exit code; nothing started.
box_case() {
  local name=$1 caption=$2 text=$3 want=$4 variant=${5:-}
  section "$name"
  start_uninstaller "$variant"
  local id=""
  find_box() {
    id=$(timeout 5 xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1) || true
    [[ -n "$id" ]] || ! kill -0 "$job" 2>/dev/null
  }
  wait_for 20 find_box || true
  if [[ -z "$id" ]]; then
    finish_uninstaller 1
    bad "$name: no box on the display (exit code $exit_code)"
    return
  fi
  expect "$name: window title" "$caption" "$(timeout 5 xdotool getwindowname "$id")"
  local controls="$art/$name-box.txt"
  timeout 30 wine "$probe" box "$caption" 2>/dev/null | tr -d '\r' >"$controls" || true
  expect "$name: message box without owner" "class #32770|owner none" \
    "$(grep -E '^(class|owner) ' "$controls" | paste -sd '|')"
  expect "$name: text" "static \"$text\"" "$(grep '^static ' "$controls")"
  holds "$name: warning icon" grep -qx icon "$controls"
  expect "$name: one button, OK" 'button "OK"' \
    "$(grep '^button ' "$controls" | sed 's/ at .*//' | paste -sd '|')"
  timeout 20 import -window "$id" "$art/box-$name.png" 2>>"$art/import.log" || true
  holds "$name: screenshot box-$name.png" test -s "$art/box-$name.png"
  # Press OK with the pointer, where Windows says the button is.
  local x y
  read -r x y < <(sed -n 's/^button "OK" at \([0-9-]*\) \([0-9-]*\)$/\1 \2/p' "$controls") || true
  if [[ -n "${x:-}" ]]; then
    # (From a corner first: a move with --sync waits for the pointer to move.)
    timeout 10 xdotool mousemove 0 0 mousemove --sync "$x" "$y" click 1 || true
  fi
  finish_uninstaller 15
  expect "$name: exit code after OK" "$want" "$exit_code"
  expect "$name: nothing started" "" "$(started_stubs)"
  release_stubs
}

# set_folder TYPE DATA: "Uninstall Folder" as `wine reg add` writes it.
set_folder() {
  reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true
  reg_quiet add "$params" /v "Uninstall Folder" /t "$1" /d "$2" /f
}
# import_folder DATA: "Uninstall Folder" written by a registry file (UTF-16, so
# that hex(1) data is stored as written), for data `reg add` cannot write.
import_folder() {
  reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true
  {
    printf '\xff\xfe'
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"Uninstall Folder"=%s\r\n' \
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params" "$1" |
      iconv -f UTF-8 -t UTF-16LE
  } >"$art/value.reg"
  (cd "$art" && reg_quiet import value.reg)
}
# hex_bytes TEXT [SEPARATOR]: TEXT as hexadecimal bytes.
hex_bytes() {
  printf '%s' "$1" | od -An -tx1 -v | tr -s ' \n' ' ' | sed "s/^ //; s/ \$//; s/ /${2:-}/g"
}
# folder_value: how the value reads into a 256-byte buffer (status, type,
# byte count, whether they hold a zero).
folder_value() {
  timeout 30 wine "$probe" folder-value 2>/dev/null | tr -d '\r'
}

text='Uninstaller cannot be launched'
caption='Marlet 120 Uninstaller'

# --- Success: the folder with spaces --------------------------------------------
section "folder with spaces"
set_folder REG_SZ "$setup_win"
start_uninstaller
finish_uninstaller 15
expect "ends by itself with exit code 0 (no box)" 0 "$exit_code"
holds "setup.exe started" wait_for 10 test -f "$setup_dir/setup.exe.ran"
expect "setup.exe's command line: the quoted program path" "\"$setup_win\\setup.exe\"" \
  "$(cat "$setup_dir/setup.exe.ran" 2>/dev/null)"
holds "setup.exe still running after Uninstaller.exe ended" test ! -f "$setup_dir/setup.exe.ended"
expect "only setup.exe started (no decoy)" "uninstall-test/Marlet Player/setup.exe" "$(started_stubs)"
touch "$setup_dir/setup.exe.release"
holds "setup.exe ends once released" wait_for 15 test -f "$setup_dir/setup.exe.ended"
release_stubs
# The decoy is where Windows looks first for the same line unquoted.
(cd "$run_dir" && timeout 30 wine "$probe" winexec "$setup_win\\setup.exe") >/dev/null 2>&1 || true
holds "the same line unquoted would start the decoy C:\\uninstall-test\\Marlet.exe" \
  wait_for 10 test -f "$test_dir/Marlet.exe.ran"
release_stubs

# A string stored without its terminating zero (Wine adds one as it reads).
section "unterminated folder"
import_folder "hex(1):$(hex_bytes "$setup_win" ',00,'),00"
start_uninstaller
finish_uninstaller 15
expect "unterminated string: exit code 0" 0 "$exit_code"
holds "unterminated string: setup.exe started" wait_for 10 test -f "$setup_dir/setup.exe.ran"
expect "unterminated string: command line" "\"$setup_win\\setup.exe\"" \
  "$(cat "$setup_dir/setup.exe.ran" 2>/dev/null)"
release_stubs

# --- The warning box --------------------------------------------------------------
reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true
box_case no-key "$caption" "$text" 2
reg_quiet add "$params" /v TotalKiloBytesReserved /t REG_DWORD /d 16 /f
box_case no-value "$caption" "$text" 2
set_folder REG_SZ 'C:\uninstall-test\Empty Folder'
box_case no-setup "$caption" "$text" 3
# A folder of 256 characters does not fit with its terminator: the read fails.
set_folder REG_SZ "C:\\$(printf 'y%.0s' {1..253})"
expect "too-long: the value does not fit" "status 234 type 1 bytes 257 zero no" "$(folder_value)"
box_case too-long "$caption" "$text" 2
# 256 bytes without a zero fill the whole buffer: a path of 256 characters
# stored as bytes (a string of that length and no terminator does not fit under
# Wine, which counts the terminator it adds).
set_folder REG_BINARY "$(hex_bytes "C:\\$(printf 'x%.0s' {1..253})")"
expect "buffer-filled: the value fills the buffer, no zero" "status 0 type 3 bytes 256 zero no" \
  "$(folder_value)"
box_case buffer-filled "$caption" "$text" 2
set_folder REG_DWORD 1
expect "dword-value: the value" "status 0 type 4 bytes 4 zero yes" "$(folder_value)"
box_case dword-value "$caption" "$text" 2
# A quote would end the program path early: "...\Marlet.exe" "...\setup.exe".
import_folder '"C:\\uninstall-test\\Marlet.exe\" \"C:\\uninstall-test\\Marlet Player"'
expect "quote-in-value: the value" "status 0 type 1 bytes 63 zero yes" "$(folder_value)"
box_case quote-in-value "$caption" "$text" 2
reg_quiet delete 'HKLM\SOFTWARE\DORN' /f || true
box_case no-strings Uninstaller "$text" 2 fallback

# --- Result -----------------------------------------------------------------------
printf 'uninstaller: screenshots and logs in %s (%ds)\n' "$art" $((SECONDS - started))
tally=$(printf 'uninstaller: %d passed, %d failed, 0 skipped' "$passed" "$failed")
echo "$tally"
if [[ -n "$summary" ]]; then echo "$tally" >>"$summary"; fi
((failed == 0))
