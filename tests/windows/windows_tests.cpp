// Tests of Vlyn.dll on Windows (run under Wine by scripts/test-windows.sh).
//
// The exports are reached exactly as an MSVC-compiled host reaches them: the
// DLL is loaded with LoadLibraryA and every function is looked up by its
// MSVC-decorated name with GetProcAddress. Internals without an export (the
// registry conversion, the device-name stem) come from the static libraries
// this program also links.
//
//   windows_tests [--group GROUP[,GROUP...]] [--expect-stem STEM]
//                 [--reserved-kb absent|0|16|17|qword]
//
// main      every export resolves; version resource; progress and the event
//           hand-shake
// nodevice  the device-name stem for this Windows version; every open fails
//           cleanly when no player is attached
// devices   device names backed by FIFOs (the test script links them into the
//           Wine prefix): KRMT770r99, KRMT770r100 and KRMT770u4 share one FIFO,
//           VlynRecDevice5 has another; the overlapped transport over them
// registry  "TotalKiloBytesReserved" as the test script wrote it with reg.exe
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "vlyn.h"
#include "vlyn/frame/registry_params.h"
#include "vlyn/frame/transport.h"

namespace {

using vlyn::wintest::Skip;

struct ExportName {
  const char* plain;
  const char* decorated;
};

// The functions Vlyn.dll exports (generated from vlyn.h at build time).
const ExportName kBuiltExports[] = {
#include "vlyn_export_names.inc"
    {nullptr, nullptr}};

struct Options {
  std::string group = "main,nodevice";
  std::string expectStem = "KRMT770r";
  std::string reservedKb = "absent";
};
Options options;

HMODULE Dll() {
  static HMODULE module = LoadLibraryA("Vlyn.dll");
  return module;
}

bool IsBuilt(const char* decorated) {
  for (const ExportName* e = kBuiltExports; e->plain; ++e) {
    if (std::strcmp(e->decorated, decorated) == 0) return true;
  }
  return false;
}

// The export `decorated` as a pointer of the type vlyn.h declares. A function
// the library does not define yet skips the case; one it defines but the DLL
// does not export under that name fails it.
template <class F>
F* Export(const char* decorated) {
  if (!IsBuilt(decorated)) Skip(std::string("not built yet: ") + decorated);
  FARPROC p = GetProcAddress(Dll(), decorated);
  if (!p) {
    vlyn::wintest::Fail(__FILE__, __LINE__, std::string("not exported: ") + decorated);
    throw vlyn::wintest::AbortCase{};
  }
  return reinterpret_cast<F*>(reinterpret_cast<void*>(p));
}

// The decorated names are written out here on purpose rather than taken from
// the generated list: they are what hosts compiled against vlyn.h link to.
#define VLYN_EXPORT(fn, decorated) Export<decltype(fn)>(decorated)
#define SetPhaseFn() VLYN_EXPORT(VlynSetPhase, "?VlynSetPhase@@YAHKNPAX@Z")
#define GetProgressFn() VLYN_EXPORT(VlynGetProgress, "?VlynGetProgress@@YAHPANPAK@Z")
#define SetProgressFn() VLYN_EXPORT(VlynSetProgress, "?VlynSetProgress@@YAHN@Z")
#define OpenDriverFn() VLYN_EXPORT(VlynOpenDriver, "?VlynOpenDriver@@YAHW4DEVICE_STATUS@@@Z")
#define OpenDriverExFn() VLYN_EXPORT(VlynOpenDriverEx, "?VlynOpenDriverEx@@YAHDW4DEVICE_STATUS@@@Z")
#define OpenDriverNoBlockFn() \
  VLYN_EXPORT(VlynOpenDriverNoBlock, "?VlynOpenDriverNoBlock@@YAHDW4DEVICE_STATUS@@@Z")
#define OpenDriverNoBlockExFn() \
  VLYN_EXPORT(VlynOpenDriverNoBlockEx, "?VlynOpenDriverNoBlockEx@@YAHW4DEVICE_STATUS@@@Z")
#define CloseDriverFn() VLYN_EXPORT(VlynCloseDriver, "?VlynCloseDriver@@YAHXZ")
#define DDOpenDriverFn() \
  VLYN_EXPORT(VlynDDOpenDriver, "?VlynDDOpenDriver@@YAHDEW4DEVICE_STATUS@@@Z")
#define DDOpenDriverNoBlockFn() \
  VLYN_EXPORT(VlynDDOpenDriverNoBlock, "?VlynDDOpenDriverNoBlock@@YAHDEW4DEVICE_STATUS@@@Z")
#define DDCloseDriverFn() VLYN_EXPORT(VlynDDCloseDriver, "?VlynDDCloseDriver@@YAHXZ")
#define DDWriteFn() VLYN_EXPORT(VlynDDWrite, "?VlynDDWrite@@YAHPAEK@Z")
#define DDReadFn() VLYN_EXPORT(VlynDDRead, "?VlynDDRead@@YAHPAEK@Z")
#define DDGetDeviceStatusFn() VLYN_EXPORT(VlynDDGetDeviceStatus, "?VlynDDGetDeviceStatus@@YAKXZ")
#define DDGetChipIdFn() VLYN_EXPORT(VlynDDGetChipId, "?VlynDDGetChipId@@YAKXZ")

double Milliseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// ---------------------------------------------------------------- main ----

WIN_TEST(main, DllLoadsAndExportsEveryBuiltFunctionByItsMsvcName) {
  REQUIRE(Dll() != nullptr);
  int found = 0;
  for (const ExportName* e = kBuiltExports; e->plain; ++e) {
    if (GetProcAddress(Dll(), e->decorated)) {
      ++found;
    } else {
      vlyn::wintest::Fail(__FILE__, __LINE__, std::string("not exported: ") + e->decorated);
    }
    // The undecorated name is never exported: hosts link the decorated one.
    CHECK(GetProcAddress(Dll(), e->plain) == nullptr);
  }
  std::printf("    %d of 50 exports built and resolved\n", found);
  CHECK(found > 0);
}

// The version resource as Windows reads it (file properties, installers).
WIN_TEST(main, DllCarriesItsVersionResource) {
  char path[MAX_PATH] = {};
  REQUIRE(Dll() != nullptr);
  REQUIRE(GetModuleFileNameA(Dll(), path, sizeof path) > 0);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  REQUIRE(size > 0);
  std::vector<char> info(size);
  REQUIRE(GetFileVersionInfoA(path, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  REQUIRE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  CHECK(fixed->dwSignature == 0xFEEF04BDu);
  CHECK(fixed->dwFileType == VFT_DLL);
  CHECK_EQ(HIWORD(fixed->dwFileVersionMS), DWORD(VLYN_VERSION_MAJOR));
  CHECK_EQ(LOWORD(fixed->dwFileVersionMS), DWORD(VLYN_VERSION_MINOR));
  CHECK_EQ(HIWORD(fixed->dwProductVersionLS), DWORD(VLYN_VERSION_PATCH));
  const struct {
    const char* key;
    const char* value;
  } strings[] = {{"ProductName", "Vlyn"},
                 {"OriginalFilename", "Vlyn.dll"},
                 {"FileVersion", VLYN_VERSION_TEXT},
                 {"ProductVersion", VLYN_VERSION_TEXT}};
  for (const auto& s : strings) {
    char* text = nullptr;
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + s.key;
    if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length)) {
      vlyn::wintest::Fail(__FILE__, __LINE__, std::string("no version string ") + s.key);
      continue;
    }
    CHECK(std::string(text) == s.value);
  }
}

WIN_TEST(main, ProgressCallsFollowThePhaseAndCapAt100) {
  auto setPhase = SetPhaseFn();
  auto getProgress = GetProgressFn();
  auto setProgress = SetProgressFn();
  double progress = -1.0;
  unsigned long phase = 99;

  CHECK_EQ(setPhase(3, 0.0, nullptr), 1);
  CHECK_EQ(getProgress(&progress, &phase), 1);
  CHECK_EQ(phase, 3ul);
  CHECK_EQ(progress, 0.0);

  CHECK_EQ(setProgress(60.0), 1);
  CHECK_EQ(setProgress(60.0), 1);
  getProgress(&progress, nullptr);
  CHECK_EQ(progress, 100.0);

  setPhase(5, 0.0, nullptr);
  setProgress(10.0);
  setPhase(5, 25.0, nullptr);  // a non-zero value adds
  getProgress(&progress, &phase);
  CHECK_EQ(progress, 35.0);
  CHECK_EQ(phase, 5ul);

  setProgress(-5.0);  // nothing keeps it at or above 0
  getProgress(&progress, nullptr);
  CHECK_EQ(progress, 30.0);
  setProgress(0.0);  // no reset here
  getProgress(&progress, nullptr);
  CHECK_EQ(progress, 30.0);

  setPhase(4, 100.0, nullptr);
  getProgress(&progress, &phase);
  CHECK_EQ(progress, 100.0);
  CHECK_EQ(phase, 4ul);
  CHECK_EQ(getProgress(nullptr, nullptr), 1);
}

// A host's second thread that signals the event after a delay.
struct Signaller {
  HANDLE event;
  DWORD delayMs;
  static DWORD WINAPI Run(LPVOID self) {
    auto* s = static_cast<Signaller*>(self);
    Sleep(s->delayMs);
    SetEvent(s->event);
    return 0;
  }
};

WIN_TEST(main, PhaseHandshakeReturnsOnceTheHostSignals) {
  auto setPhase = SetPhaseFn();
  for (BOOL manualReset : {TRUE, FALSE}) {
    HANDLE event = CreateEventA(nullptr, manualReset, FALSE, nullptr);
    REQUIRE(event != nullptr);
    Signaller signaller{event, 200};
    HANDLE thread = CreateThread(nullptr, 0, &Signaller::Run, &signaller, 0, nullptr);
    REQUIRE(thread != nullptr);
    const double start = Milliseconds();
    CHECK_EQ(setPhase(7, 0.0, event), 1);
    const double elapsed = Milliseconds() - start;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(event);
    std::printf("    signalled after 200 ms (%s reset): returned after %.0f ms\n",
                manualReset ? "manual" : "auto", elapsed);
    CHECK(elapsed >= 150.0);
    CHECK(elapsed < 1500.0);
  }
}

WIN_TEST(main, PhaseHandshakeGivesUpAfterTwoSecondsWithoutSignal) {
  auto setPhase = SetPhaseFn();
  auto getProgress = GetProgressFn();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  REQUIRE(event != nullptr);
  // Signalled before the call: the call resets it first, so this signal does
  // not count and the wait runs to its end.
  SetEvent(event);
  const double start = Milliseconds();
  CHECK_EQ(setPhase(8, 100.0, event), 1);
  const double elapsed = Milliseconds() - start;
  std::printf("    no signal: returned after %.0f ms\n", elapsed);
  CHECK(elapsed >= 1900.0);
  CHECK(elapsed < 3500.0);
  CHECK(WaitForSingleObject(event, 0) == WAIT_TIMEOUT);  // left reset
  unsigned long phase = 0;
  double progress = 0.0;
  getProgress(&progress, &phase);
  CHECK_EQ(phase, 8ul);
  CHECK_EQ(progress, 100.0);
  CloseHandle(event);
}

WIN_TEST(nodevice, DeviceStemFollowsTheWindowsVersion) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  REQUIRE(GetVersionExA(&version));
  std::printf("    Windows %lu.%lu, platform %lu: stem %s\n", version.dwMajorVersion,
              version.dwMinorVersion, version.dwPlatformId, vlyn::NormalDeviceStem());
  CHECK(options.expectStem == vlyn::NormalDeviceStem());
}

// Every open with no player attached fails: the scanning opens try all 100
// names of their stem, the others their one name. Nothing is left open: a
// following close reports no handle.
WIN_TEST(nodevice, EveryOpenFailsCleanlyWithoutAPlayer) {
  auto openDriver = OpenDriverFn();
  auto openDriverEx = OpenDriverExFn();
  auto openNoBlock = OpenDriverNoBlockFn();
  auto openNoBlockEx = OpenDriverNoBlockExFn();
  auto ddOpen = DDOpenDriverFn();
  auto ddOpenNoBlock = DDOpenDriverNoBlockFn();
  auto ddClose = DDCloseDriverFn();
  for (DEVICE_STATUS mode :
       {DEVICE_STATUS_FAILED, DEVICE_STATUS_NORMAL, DEVICE_STATUS_REC, DEVICE_STATUS_NO_DATA}) {
    const double start = Milliseconds();
    CHECK_EQ(openDriver(mode), 0);
    CHECK_EQ(openDriverEx(0, mode), 0);
    CHECK_EQ(openDriverEx(99, mode), 0);
    CHECK_EQ(openNoBlock(1, mode), 0);
    CHECK_EQ(openNoBlockEx(mode), 0);
    for (unsigned char scan : {0, 1}) {
      CHECK_EQ(ddOpen(0, scan, mode), 0);
      CHECK_EQ(ddOpenNoBlock(5, scan, mode), 0);
    }
    std::printf("    mode %d: 9 opens failed in %.0f ms\n", int(mode), Milliseconds() - start);
    CHECK_EQ(ddClose(), 0);  // no handle to close
  }
}

WIN_TEST(nodevice, TransportCallsFailWithoutAPlayer) {
  auto ddWrite = DDWriteFn();
  auto ddRead = DDReadFn();
  auto ddStatus = DDGetDeviceStatusFn();
  auto ddChip = DDGetChipIdFn();
  unsigned char buffer[64] = {};
  CHECK_EQ(ddWrite(buffer, 64), 0);
  CHECK_EQ(ddRead(buffer, 64), 0);
  CHECK_EQ(ddRead(buffer, 3), 0);
  CHECK_EQ(ddStatus(), 0ul);
  CHECK_EQ(ddChip(), 0x066F3410ul);
}

// ------------------------------------------------------------- devices ----

// The normal-stem device number that the script linked for this stem.
int PresentNumber() {
  return options.expectStem == "KRMT770r" ? 99 : 4;
}
int AbsentNumber() {
  return options.expectStem == "KRMT770r" ? 4 : 99;
}

WIN_TEST(devices, ScanOpensTheFirstNameOfTheVersionsStem) {
  auto ddOpen = DDOpenDriverFn();
  auto ddClose = DDCloseDriverFn();
  // Mode 0: normal names, no open-time query, so the FIFO receives nothing.
  CHECK_EQ(ddOpen(0, 1, DEVICE_STATUS_FAILED), 1);
  CHECK_EQ(ddClose(), 1);
  CHECK_EQ(ddOpen(char(PresentNumber()), 0, DEVICE_STATUS_FAILED), 1);
  CHECK_EQ(ddClose(), 1);
  // The other stem's name is never tried.
  CHECK_EQ(ddOpen(char(AbsentNumber()), 0, DEVICE_STATUS_FAILED), 0);
  CHECK_EQ(ddOpen(3, 0, DEVICE_STATUS_FAILED), 0);
  CHECK_EQ(ddClose(), 0);
  if (options.expectStem == "KRMT770r") {
    // Number 100 is outside the scan but reachable by number.
    CHECK_EQ(ddOpen(100, 0, DEVICE_STATUS_NO_DATA), 1);
    CHECK_EQ(ddClose(), 1);
  }
}

WIN_TEST(devices, RecoveryModeOpensOnlyRecoveryNames) {
  auto ddOpen = DDOpenDriverFn();
  auto ddClose = DDCloseDriverFn();
  auto openDriver = OpenDriverFn();
  auto closeDriver = CloseDriverFn();
  CHECK_EQ(ddOpen(0, 1, DEVICE_STATUS_REC), 1);  // VlynRecDevice5
  CHECK_EQ(ddClose(), 1);
  CHECK_EQ(ddOpen(5, 0, DEVICE_STATUS_REC), 1);
  CHECK_EQ(ddClose(), 1);
  CHECK_EQ(ddOpen(char(PresentNumber()), 0, DEVICE_STATUS_REC), 0);
  CHECK_EQ(openDriver(DEVICE_STATUS_REC), 1);
  CHECK_EQ(closeDriver(), 1);
}

// Overlapped writes and reads with their completion routine, over a FIFO: what
// is written comes back in order, so every transfer can be checked.
WIN_TEST(devices, OverlappedTransfersCompleteOnTheCallingThread) {
  auto ddOpen = DDOpenDriverFn();
  auto ddClose = DDCloseDriverFn();
  auto ddWrite = DDWriteFn();
  auto ddRead = DDReadFn();
  REQUIRE(ddOpen(0, 1, DEVICE_STATUS_FAILED) == 1);

  unsigned char out[512];
  for (int i = 0; i < 512; ++i) out[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char in[512] = {};
  CHECK_EQ(ddWrite(out, 512), 1);
  CHECK_EQ(ddRead(in, 512), 1);  // a multiple of 64: straight into the buffer
  CHECK(std::memcmp(in, out, 512) == 0);

  // A read of 3 bytes moves one 64-byte unit and keeps its first 3 bytes.
  CHECK_EQ(ddWrite(out, 64), 1);
  unsigned char three[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  CHECK_EQ(ddRead(three, 3), 1);
  CHECK(three[0] == out[0] && three[1] == out[1] && three[2] == out[2]);
  CHECK(three[3] == 0xEE);  // nothing beyond the 3 bytes

  CHECK_EQ(ddClose(), 1);
}

WIN_TEST(devices, TimedOutTransferIsCancelledAndNeverCompletesALaterOne) {
  auto ddOpen = DDOpenDriverFn();
  auto ddClose = DDCloseDriverFn();
  auto ddWrite = DDWriteFn();
  auto ddRead = DDReadFn();
  REQUIRE(ddOpen(0, 1, DEVICE_STATUS_FAILED) == 1);

  unsigned char in[64] = {};
  double start = Milliseconds();
  CHECK_EQ(ddRead(in, 64), 0);  // nothing to read: times out after 1000 ms
  double elapsed = Milliseconds() - start;
  std::printf("    read with nothing to read: 0 after %.0f ms\n", elapsed);
  CHECK(elapsed >= 950.0);
  CHECK(elapsed < 2500.0);

  // The cancelled read's late notice must not complete these transfers, and
  // the cancelled read must not have taken any of the data.
  unsigned char out[64];
  for (int i = 0; i < 64; ++i) out[i] = static_cast<unsigned char>(0xA0 + i);
  CHECK_EQ(ddWrite(out, 64), 1);
  CHECK_EQ(ddRead(in, 64), 1);
  CHECK(std::memcmp(in, out, 64) == 0);

  // A short answer: 64 bytes arrive for a 128-byte read.
  CHECK_EQ(ddWrite(out, 64), 1);
  unsigned char big[128] = {};
  start = Milliseconds();
  CHECK_EQ(ddRead(big, 128), 0);
  std::printf("    short read: 0 after %.0f ms\n", Milliseconds() - start);

  CHECK_EQ(ddClose(), 1);
}

// The FIFO answers no control code: DeviceIoControl fails as it does for a
// driver that refuses a request.
WIN_TEST(devices, RefusedControlCodesGiveTheFailureValues) {
  auto ddOpen = DDOpenDriverFn();
  auto ddClose = DDCloseDriverFn();
  auto ddStatus = DDGetDeviceStatusFn();
  auto ddChip = DDGetChipIdFn();
  auto ddVersion = VLYN_EXPORT(VlynDDGetDeviceVersion, "?VlynDDGetDeviceVersion@@YAEPAK@Z");
  auto ddGetStatus = VLYN_EXPORT(VlynDDGetStatus, "?VlynDDGetStatus@@YAHPAU_USER_DATA@@@Z");
  auto ddReconfigure = VLYN_EXPORT(VlynDDReconfigure, "?VlynDDReconfigure@@YAHXZ");
  REQUIRE(ddOpen(0, 1, DEVICE_STATUS_FAILED) == 1);
  CHECK_EQ(ddStatus(), 0ul);
  CHECK_EQ(ddChip(), 0x066F3410ul);
  unsigned long version = 0x1234;
  CHECK_EQ(int(ddVersion(&version)), 0);
  USER_DATA data{};
  CHECK_EQ(ddGetStatus(&data), 0);
  // 11 attempts, each after a 250 ms sleep.
  const double start = Milliseconds();
  CHECK_EQ(ddReconfigure(), 0);
  const double elapsed = Milliseconds() - start;
  std::printf("    reconfigure refused: 0 after %.0f ms\n", elapsed);
  CHECK(elapsed >= 2700.0);
  CHECK(elapsed < 4500.0);
  CHECK_EQ(ddClose(), 1);
}

WIN_TEST(devices, ConnectionOpensAndClosesOverTheDevice) {
  auto openDriver = OpenDriverFn();
  auto openDriverEx = OpenDriverExFn();
  auto openNoBlock = OpenDriverNoBlockFn();
  auto openNoBlockEx = OpenDriverNoBlockExFn();
  auto closeDriver = CloseDriverFn();
  // Mode 3: normal names, no open-time query. The FIFO answers no control
  // code, so the blocking opens' status write fails, which they ignore.
  CHECK_EQ(openDriver(DEVICE_STATUS_NO_DATA), 1);
  CHECK_EQ(closeDriver(), 1);
  CHECK_EQ(openDriverEx(char(PresentNumber()), DEVICE_STATUS_NO_DATA), 1);
  CHECK_EQ(closeDriver(), 1);
  CHECK_EQ(openNoBlock(char(PresentNumber()), DEVICE_STATUS_NO_DATA), 1);
  CHECK_EQ(closeDriver(), 1);
  CHECK_EQ(openNoBlockEx(DEVICE_STATUS_NO_DATA), 1);
  CHECK_EQ(closeDriver(), 1);
  CHECK_EQ(openDriverEx(char(AbsentNumber()), DEVICE_STATUS_NO_DATA), 0);
  CHECK_EQ(closeDriver(), 0);
}

// ------------------------------------------------------------ registry ----

WIN_TEST(registry, ReservedKilobytesBecomeWholeBlocks) {
  // 512-byte pages, 32 pages per block: 16384-byte blocks.
  unsigned expected = 0;
  if (options.reservedKb == "16") expected = 1;
  if (options.reservedKb == "17") expected = 2;
  std::printf("    TotalKiloBytesReserved %s: %u blocks\n", options.reservedKb.c_str(),
              vlyn::ReadReservedBlocks(512, 32));
  CHECK_EQ(vlyn::ReadReservedBlocks(512, 32), expected);
  // 8192-byte blocks: twice as many; no geometry: none.
  unsigned expectedSmall = 0;
  if (options.reservedKb == "16") expectedSmall = 2;
  if (options.reservedKb == "17") expectedSmall = 3;
  CHECK_EQ(vlyn::ReadReservedBlocks(512, 16), expectedSmall);
  CHECK_EQ(vlyn::ReadReservedBlocks(512, 0), 0u);
  CHECK_EQ(vlyn::ReadReservedBlocks(0, 32), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--group") {
      options.group = argv[i + 1];
    } else if (flag == "--expect-stem") {
      options.expectStem = argv[i + 1];
    } else if (flag == "--reserved-kb") {
      options.reservedKb = argv[i + 1];
    } else {
      std::printf("unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0) {
    std::printf("usage: windows_tests [--group G] [--expect-stem S] [--reserved-kb K]\n");
    return 2;
  }

  return vlyn::wintest::RunCases(options.group, options.group);
}
