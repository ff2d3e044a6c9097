#!/usr/bin/env bash
# Checks the export table of the built Vlyn.dll against what 32-bit MSVC hosts
# link to, and that the DLL needs only system DLLs.
#   tests/windows/check_exports.sh BUILD_DIR
#
# - vlyn.h, compiled for the Microsoft ABI (clang, i686-pc-windows-msvc),
#   references exactly the 50 names of expected_exports.txt: a changed
#   parameter or result type in the header changes a name and fails here;
# - every name the DLL exports is one of them, and every function the static
#   libraries define is exported (the list derived at build time);
# - no Vlyn function is defined under a name vlyn.h does not declare (for
#   example with another parameter type than the header's);
# - the DLL imports only system DLLs and carries a version resource.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: check_exports.sh BUILD_DIR}" && pwd)"
dll="$build/bin/Vlyn.dll"
gen="$build/platform/windows/dll/exports"
work="$build/tests/windows/check_exports"
mkdir -p "$work"

tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      echo "$name"
      return
    fi
  done
  echo "check_exports: none of $* found" >&2
  exit 1
}
clangxx=$(tool clang++ clang++-14)
llvm_nm=$(tool llvm-nm llvm-nm-14)
llvm_readobj=$(tool llvm-readobj llvm-readobj-14)
objdump=$(tool i686-w64-mingw32-objdump)

failures=0
fail() {
  echo "check_exports: FAILED: $*"
  failures=$((failures + 1))
}

# 1. The names a host compiled against vlyn.h links to.
{
  echo '#include "vlyn.h"'
  echo 'extern void* const vlynExportRefs[];'
  echo 'void* const vlynExportRefs[] = {'
  # Declarations may break the line after VLYN_CALL, so read the header as one line.
  tr '\n' ' ' <"$root/vlyn/include/vlyn.h" |
    grep -oE 'VLYN_CALL[[:space:]]+Vlyn[A-Za-z0-9_]*[[:space:]]*\(' |
    sed -E 's/VLYN_CALL[[:space:]]+(Vlyn[A-Za-z0-9_]*).*/    reinterpret_cast<void*>(\&\1),/'
  echo '};'
} >"$work/refs.cpp"
"$clangxx" --target=i686-pc-windows-msvc -std=c++20 -w -isystem "$root/platform/windows/msvc_shim" \
  -I "$root/vlyn/include" -c "$work/refs.cpp" -o "$work/refs.obj"
"$llvm_nm" -u "$work/refs.obj" | awk '{print $2}' | LC_ALL=C sort >"$work/header.txt"
grep -v '^#' "$here/expected_exports.txt" | LC_ALL=C sort >"$work/expected.txt"
if ! diff -u "$work/expected.txt" "$work/header.txt" >"$work/header.diff"; then
  fail "vlyn.h no longer declares the exports hosts link to:"
  cat "$work/header.diff"
fi
expected_count=$(wc -l <"$work/expected.txt")

# 2. What the DLL exports.
"$llvm_readobj" --coff-exports "$dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort >"$work/dll.txt"
unexpected=$(LC_ALL=C comm -23 "$work/dll.txt" "$work/expected.txt")
if [[ -n "$unexpected" ]]; then
  fail "exported under names no host links to:"
  echo "$unexpected"
fi

# 3. Everything the libraries define is exported.
sed -nE 's/^\{"[^"]*", "(.*)"\},$/\1/p' "$gen/vlyn_export_names.inc" | LC_ALL=C sort >"$work/built.txt"
missing=$(LC_ALL=C comm -23 "$work/built.txt" "$work/dll.txt")
if [[ -n "$missing" ]]; then
  fail "defined in the library but not exported:"
  echo "$missing"
fi
if [[ -s "$gen/export_mismatch.txt" ]]; then
  fail "defined with a signature that vlyn.h does not declare (not exported):"
  cat "$gen/export_mismatch.txt"
fi

# 4. Only system DLLs, and a version resource.
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for name in $imports; do
  case "${name,,}" in
    kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll) ;;
    *) fail "Vlyn.dll imports $name (not a system DLL)" ;;
  esac
done
resources=$("$llvm_readobj" --coff-resources "$dll")
if ! grep -q '(ID 16)' <<<"$resources"; then
  fail "Vlyn.dll has no version resource"
fi

present=$(wc -l <"$work/dll.txt")
echo "check_exports: $present of $expected_count exports present; imports: $(echo $imports)"
if ((failures > 0)); then
  echo "check_exports: $failures check(s) failed"
  exit 1
fi
echo "check_exports: passed"
