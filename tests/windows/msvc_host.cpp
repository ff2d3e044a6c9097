// A host as Microsoft's compiler builds it: compiled for the Microsoft ABI
// (clang, i686-pc-windows-msvc) and linked with lld-link against Vlyn.lib, the
// MSVC-style import library, without any C runtime. It imports every export
// the library defines by its decorated name at load time, so it starts only if
// Vlyn.dll exports all of them under those names, and its calls cross from
// MSVC-compiled code into the mingw-built DLL: arguments, doubles and
// enumerations on the stack, results in registers. The exit code is the number
// of failed checks (Windows ends the process with the entry point's result).
#include "vlyn.h"

// The compiler references this symbol from any code that uses floating point.
extern "C" int _fltused = 0;

namespace {

int failures = 0;

// Every exported function, imported through Vlyn.lib (generated at build time).
void* const volatile kImports[] = {
#include "vlyn_export_refs.inc"
    nullptr};

void Check(bool ok) {
  if (!ok) ++failures;
}

}  // namespace

extern "C" int mainCRTStartup() {
  // The last row is the terminator.
  for (unsigned i = 0; i + 1 < sizeof kImports / sizeof kImports[0]; ++i) {
    Check(kImports[i] != nullptr);
  }

  double progress = -1.0;
  unsigned long phase = 0;

  Check(VlynSetPhase(3, 0.0, nullptr) == 1);
  Check(VlynSetProgress(25.0) == 1);
  Check(VlynSetProgress(0.5) == 1);
  Check(VlynGetProgress(&progress, &phase) == 1);
  Check(phase == 3 && progress == 25.5);
  Check(VlynSetPhase(4, 100.0, nullptr) == 1);
  Check(VlynGetProgress(&progress, &phase) == 1);
  Check(phase == 4 && progress == 100.0);
  Check(VlynGetProgress(nullptr, nullptr) == 1);

  // No player is attached: every open fails and nothing is left open.
  Check(VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0);
  Check(VlynOpenDriverEx(2, DEVICE_STATUS_NO_DATA) == 0);
  Check(VlynOpenDriverNoBlock(3, DEVICE_STATUS_FAILED) == 0);
  Check(VlynOpenDriverNoBlockEx(DEVICE_STATUS_REC) == 0);
  Check(VlynDDOpenDriver(7, 0, DEVICE_STATUS_NORMAL) == 0);
  Check(VlynDDOpenDriverNoBlock(0, 1, DEVICE_STATUS_NORMAL) == 0);
  Check(VlynDDCloseDriver() == 0);
  unsigned char buffer[64] = {};
  Check(VlynDDWrite(buffer, sizeof buffer) == 0);
  Check(VlynDDRead(buffer, 3) == 0);
  Check(VlynDDGetChipId() == 0x066F3410ul);
  return failures;
}
