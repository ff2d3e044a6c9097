// Tests of Vlyn.dll against the player driver vlynplayer.sys under Wine, with
// the emulated player behind it (run by scripts/test-windows-driver.sh, which
// installs and starts the driver and the player service).
//
//   vlyn_driver_tests --player-dir DIR [--group driver|flow] [--flow-out FILE]
//
// DIR is the player directory as a Windows path (Z:\...), the one named in the
// driver's service key. Each case writes its player.json there first.
//
// driver  the device objects at the Win32 level (CreateFileA, DeviceIoControl,
//         WriteFileEx/ReadFileEx, CancelIo) and through the library: the four
//         opens, recovery names, device queries, raw packets, time-outs
// flow    the sequence of driver_flow.h, its lines written to FILE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver_flow.h"
#include "harness.h"
#include "vlyn.h"

namespace {

using vlyn::wintest::Skip;

struct ExportName {
  const char* plain;
  const char* decorated;
};
const ExportName kBuiltExports[] = {
#include "vlyn_export_names.inc"
    {nullptr, nullptr}};

struct Options {
  std::string group = "driver";
  std::string playerDir;
  std::string flowOut;
};
Options options;

HMODULE Dll() {
  static HMODULE module = LoadLibraryA("Vlyn.dll");
  return module;
}

// The export named `plain` in vlyn.h, found by its decorated name; null when
// the library does not define it yet.
void* Lookup(const char* plain) {
  for (const ExportName* e = kBuiltExports; e->plain; ++e) {
    if (std::strcmp(e->plain, plain) == 0) {
      return reinterpret_cast<void*>(GetProcAddress(Dll(), e->decorated));
    }
  }
  return nullptr;
}

const vlyn::flow::Api& Api() {
  static const vlyn::flow::Api api = [] {
    vlyn::flow::Api a;
#define VLYN_FLOW_FILL(fn) a.fn = reinterpret_cast<decltype(&::fn)>(Lookup(#fn));
    VLYN_FLOW_FUNCTIONS(VLYN_FLOW_FILL)
#undef VLYN_FLOW_FILL
    return a;
  }();
  return api;
}

#define API(fn)                                                 \
  [] {                                                          \
    auto f_ = Api().fn;                                         \
    if (f_ == nullptr) Skip("not built or not exported: " #fn); \
    return f_;                                                  \
  }()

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

// ------------------------------------------------------- player directory ----

std::string PlayerFile(const char* leaf) {
  return options.playerDir + "\\" + leaf;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string ReadText(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

using Names = std::vector<std::string>;
const Names kNormalNames = {"KRMT770r0", "KRMT770u0"};

// Waits (at most 10 s) until exactly `names` of the names these tests use have
// their \DosDevices link: the driver looks for the player's names every 100 ms.
void AwaitPresence(const Names& names) {
  static const char* const kCandidates[] = {"KRMT770r0", "KRMT770u0", "KRMT770r3", "KRMT770u3",
                                            "VlynRecDevice0"};
  const double deadline = Milliseconds() + 10000;
  for (;;) {
    bool settled = true;
    for (const char* candidate : kCandidates) {
      char target[512];
      const bool linked = QueryDosDeviceA(candidate, target, sizeof target) != 0;
      bool wanted = false;
      for (const std::string& name : names) wanted = wanted || name == candidate;
      settled = settled && linked == wanted;
    }
    if (settled) return;
    if (Milliseconds() > deadline) {
      vlyn::wintest::Fail(__FILE__, __LINE__, "the device objects did not follow the player");
      throw vlyn::wintest::AbortCase{};
    }
    Sleep(20);
  }
}

// Starts a case on a player with this player.json: no trace left from before,
// plugged in, the driver's status record cleared, its device objects there.
void UsePlayer(const std::string& json, const Names& names = kNormalNames) {
  DeleteFileA(PlayerFile("trace.log").c_str());
  DeleteFileA(PlayerFile("unplugged").c_str());
  DeleteFileA(PlayerFile("userdata.bin").c_str());
  REQUIRE(WriteText(PlayerFile("player.json"), json));
  AwaitPresence(names);
}

std::vector<std::string> TraceLines() {
  std::vector<std::string> lines;
  const std::string text = ReadText(PlayerFile("trace.log"));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True once trace.log holds `line`. The driver hands a close (and the trace
// line it leads to) to the player after CloseHandle has returned, so a line
// may arrive a moment later: look again for up to 3 s.
bool TraceHas(const std::string& line) {
  for (int attempt = 0; attempt < 150; ++attempt) {
    for (const std::string& l : TraceLines()) {
      if (l == line) return true;
    }
    Sleep(20);
  }
  return false;
}

// ------------------------------------------------------------ Win32 level ----

HANDLE OpenDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

struct Completion {
  int calls = 0;
  DWORD error = 0xFFFFFFFF;
  DWORD bytes = 0xFFFFFFFF;
  DWORD thread = 0;
};
Completion completion;

VOID CALLBACK Completed(DWORD error, DWORD bytes, LPOVERLAPPED) {
  ++completion.calls;
  completion.error = error;
  completion.bytes = bytes;
  completion.thread = GetCurrentThreadId();
}

// Starts one overlapped transfer with Completed as its completion routine.
BOOL Start(HANDLE device, bool write, void* buffer, DWORD length, OVERLAPPED* overlapped) {
  std::memset(overlapped, 0, sizeof *overlapped);
  completion = {};
  return write ? WriteFileEx(device, buffer, length, overlapped, Completed)
               : ReadFileEx(device, buffer, length, overlapped, Completed);
}

// One transfer awaited alertably (at most 2 s): the completion's error code, or
// -1 when it did not complete.
long Transfer(HANDLE device, bool write, void* buffer, DWORD length, DWORD* bytes = nullptr) {
  OVERLAPPED overlapped;
  if (!Start(device, write, buffer, length, &overlapped)) return -2;
  const double deadline = Milliseconds() + 2000;
  while (completion.calls == 0 && Milliseconds() < deadline) SleepEx(50, TRUE);
  if (completion.calls == 0) {
    CancelIo(device);
    SleepEx(1000, TRUE);
    return -1;
  }
  if (bytes != nullptr) *bytes = completion.bytes;
  return long(completion.error);
}

bool Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD* returned) {
  *returned = 0xFFFF;
  return DeviceIoControl(device, code, in, inSize, out, outSize, returned, nullptr) != FALSE;
}

WIN_TEST(driver, DeviceObjectsAnswerControlCodesWithoutOverlappedRecords) {
  UsePlayer("{\"trace\": true, \"deviceVersion\": \"0x0123\", \"chipId\": 305419896}");
  HANDLE device = OpenDevice("\\\\.\\KRMT770r0");
  REQUIRE(device != INVALID_HANDLE_VALUE);
  struct Case {
    DWORD code;
    DWORD outSize;
    bool ok;
    DWORD returned;
    DWORD value;
  };
  const Case cases[] = {
      {0x222018, 4, true, 4, 0x123}, {0x22201C, 4, true, 4, 1},  {0x222020, 4, true, 4, 0x12345678},
      {0x222018, 8, false, 0, 0},    {0x222024, 4, false, 0, 0}, {0x222008, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    DWORD value[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    DWORD returned = 0;
    const bool ok =
        Control(device, c.code, nullptr, 0, c.outSize ? value : nullptr, c.outSize, &returned);
    std::printf("    control %#lx out %lu: %d, %lu bytes, %#lx\n", c.code, c.outSize, ok, returned,
                value[0]);
    CHECK_EQ(ok, c.ok);
    if (ok) {
      CHECK_EQ(returned, c.returned);
      if (c.returned == 4) CHECK_EQ(value[0], c.value);
    }
  }
  // The status record: stored with 0x222004, read back with 0x222000.
  USER_DATA record{7, 8, 9, 10};
  DWORD returned = 0;
  CHECK(Control(device, 0x222004, &record, sizeof record, nullptr, 0, &returned));
  USER_DATA back{};
  CHECK(Control(device, 0x222000, nullptr, 0, &back, sizeof back, &returned));
  CHECK_EQ(returned, DWORD(16));
  CHECK(std::memcmp(&back, &record, sizeof record) == 0);
  CHECK(CloseHandle(device));
  CHECK(TraceHas("OPEN \\\\.\\KRMT770r0"));
  CHECK(TraceHas("IOCTL 0x222024 fail"));
  CHECK(TraceHas("IOCTL 0x22201c ok"));
  CHECK(TraceHas("CLOSE"));
}

WIN_TEST(driver, OverlappedTransfersCompleteThroughTheirCompletionRoutine) {
  UsePlayer("{\"trace\": true}");
  HANDLE device = OpenDevice("\\\\.\\KRMT770r0");
  REQUIRE(device != INVALID_HANDLE_VALUE);
  unsigned char packet[3] = {0x03, 0, 0};
  DWORD bytes = 0;
  CHECK_EQ(Transfer(device, true, packet, 3, &bytes), 0L);
  CHECK_EQ(bytes, DWORD(3));
  CHECK_EQ(completion.thread, GetCurrentThreadId());
  unsigned char answer[64];
  std::memset(answer, 0xEE, sizeof answer);
  CHECK_EQ(Transfer(device, false, answer, 64, &bytes), 0L);
  CHECK_EQ(bytes, DWORD(64));
  // Count 3, then entries type 0 (0x000123), type 1 (0x000210), type 2 (1).
  const unsigned char expected[] = {3, 0,    0, 0, 0, 0, 0x23, 1, 0, 1, 0,
                                    0, 0x10, 2, 0, 2, 0, 0,    1, 0, 0};
  CHECK(std::memcmp(answer, expected, sizeof expected) == 0);
  CHECK(answer[63] == 0);
  // A read with no answer pending: the firmware refuses it (ERROR_GEN_FAILURE).
  CHECK_EQ(Transfer(device, false, answer, 64, &bytes), 31L);
  CHECK_EQ(bytes, DWORD(0));
  // A malformed packet is refused too.
  unsigned char bad[3] = {0x03, 0, 1};
  CHECK_EQ(Transfer(device, true, bad, 3, &bytes), 31L);
  CHECK(CloseHandle(device));
  CHECK(TraceHas("W 3 030000"));
  CHECK(TraceHas("W 3 030001"));
}

// A transfer the player never completes stays pending; CancelIo ends it, and
// its completion routine runs at the thread's next alertable wait, with
// ERROR_OPERATION_ABORTED. The transfers after it are unaffected.
WIN_TEST(driver, CancelledTransferCompletesAtTheNextAlertableWait) {
  UsePlayer("{\"trace\": true, \"faults\": {\"timeoutAt\": [1, 4]}}");
  HANDLE device = OpenDevice("\\\\.\\KRMT770r0");
  REQUIRE(device != INVALID_HANDLE_VALUE);
  unsigned char answer[64];
  OVERLAPPED overlapped;
  REQUIRE(Start(device, false, answer, 64, &overlapped));
  CHECK_EQ(SleepEx(300, TRUE), DWORD(0));  // nothing completes
  CHECK_EQ(completion.calls, 0);
  CHECK(CancelIo(device));
  CHECK_EQ(completion.calls, 0);  // not before an alertable wait
  Sleep(50);                      // nor in a wait that is not alertable
  CHECK_EQ(completion.calls, 0);
  CHECK_EQ(SleepEx(2000, TRUE), DWORD(WAIT_IO_COMPLETION));
  CHECK_EQ(completion.calls, 1);
  CHECK_EQ(completion.error, DWORD(ERROR_OPERATION_ABORTED));
  CHECK_EQ(completion.bytes, DWORD(0));

  unsigned char packet[3] = {0x0A, 0, 0};
  CHECK_EQ(Transfer(device, true, packet, 3), 0L);    // transfer 2
  CHECK_EQ(Transfer(device, false, answer, 64), 0L);  // transfer 3
  // Transfer 4 never completes either; closing the handle cancels it.
  REQUIRE(Start(device, true, packet, 3, &overlapped));
  CHECK_EQ(SleepEx(200, TRUE), DWORD(0));
  CHECK(CloseHandle(device));
  CHECK_EQ(SleepEx(2000, TRUE), DWORD(WAIT_IO_COMPLETION));
  CHECK_EQ(completion.calls, 1);
  CHECK_EQ(completion.error, DWORD(ERROR_OPERATION_ABORTED));
}

WIN_TEST(driver, UnpluggedPlayerFailsTransfersAndOpens) {
  UsePlayer("{\"faults\": {\"unplugAt\": 2}}");
  HANDLE device = OpenDevice("\\\\.\\KRMT770r0");
  REQUIRE(device != INVALID_HANDLE_VALUE);
  unsigned char packet[3] = {0x0A, 0, 0};
  CHECK_EQ(Transfer(device, true, packet, 3), 0L);
  CHECK_EQ(Transfer(device, true, packet, 3), long(ERROR_DEVICE_NOT_CONNECTED));
  DWORD returned = 0;
  DWORD value = 0;
  CHECK(!Control(device, 0x22201C, nullptr, 0, &value, 4, &returned));
  CHECK(CloseHandle(device));
  // The player is gone: its device objects go once no handle is open on them.
  AwaitPresence({});
  CHECK(OpenDevice("\\\\.\\KRMT770r0") == INVALID_HANDLE_VALUE);
  CHECK(OpenDevice("\\\\.\\KRMT770u0") == INVALID_HANDLE_VALUE);
  DeleteFileA(PlayerFile("unplugged").c_str());
  AwaitPresence(kNormalNames);
  device = OpenDevice("\\\\.\\KRMT770r0");
  CHECK(device != INVALID_HANDLE_VALUE);
  CloseHandle(device);
}

// ----------------------------------------------------------- library level ----

WIN_TEST(driver, LibraryOpensInAllFourWays) {
  UsePlayer("{\"trace\": true}");
  auto open = API(VlynOpenDriver);
  auto close = API(VlynCloseDriver);
  auto getStatus = API(VlynGetStatus);
  auto openEx = reinterpret_cast<decltype(&VlynOpenDriverEx)>(Lookup("VlynOpenDriverEx"));
  auto openNoBlock =
      reinterpret_cast<decltype(&VlynOpenDriverNoBlock)>(Lookup("VlynOpenDriverNoBlock"));
  auto openNoBlockEx =
      reinterpret_cast<decltype(&VlynOpenDriverNoBlockEx)>(Lookup("VlynOpenDriverNoBlockEx"));
  REQUIRE(openEx && openNoBlock && openNoBlockEx);

  // Blocking opens mark the player blocked and opened; close unblocks it.
  CHECK_EQ(open(DEVICE_STATUS_NORMAL), 1);
  USER_DATA status{};
  CHECK_EQ(getStatus(&status), 1);
  CHECK(status.blocked == 1 && status.openFlag == 1);
  CHECK_EQ(close(), 1);
  CHECK_EQ(openEx(0, DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(close(), 1);
  CHECK_EQ(openNoBlock(0, DEVICE_STATUS_NORMAL), 1);
  status = {};
  CHECK_EQ(getStatus(&status), 1);
  CHECK_EQ(status.blocked, 0u);  // the close above unblocked it, no-block opens leave it
  CHECK_EQ(close(), 1);
  CHECK_EQ(openNoBlockEx(DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(close(), 1);
  // Device numbers without a device object.
  CHECK_EQ(openEx(1, DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(openNoBlock(3, DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(close(), 0);
  // Player number 3: the scanning opens find it after 0, 1 and 2.
  UsePlayer("{\"deviceNumber\": 3, \"trace\": true}", {"KRMT770r3", "KRMT770u3"});
  CHECK_EQ(openEx(0, DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(open(DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(close(), 1);
  CHECK_EQ(openNoBlockEx(DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(close(), 1);
  CHECK_EQ(openNoBlock(3, DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(close(), 1);
  CHECK(TraceHas("OPEN \\\\.\\KRMT770r3"));
  // No player at all: every open fails, the scanning ones after 100 names.
  REQUIRE(WriteText(PlayerFile("player.json"), "{\"flashType\": 99}"));  // unusable
  AwaitPresence({});
  CHECK_EQ(open(DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(openNoBlockEx(DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(openEx(3, DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(close(), 0);
}

WIN_TEST(driver, RecoveryNamesOpenWhenThePlayerIsInRecovery) {
  auto open = API(VlynOpenDriver);
  auto close = API(VlynCloseDriver);
  auto deviceStatus = API(VlynGetDeviceStatus);
  UsePlayer("{\"recovery\": true, \"trace\": true}", {"VlynRecDevice0"});
  CHECK_EQ(open(DEVICE_STATUS_NORMAL), 0);
  CHECK_EQ(open(DEVICE_STATUS_REC), 1);
  CHECK_EQ(int(deviceStatus()), int(DEVICE_STATUS_REC));
  CHECK_EQ(close(), 1);
  CHECK(TraceHas("OPEN \\\\.\\VlynRecDevice0"));
  UsePlayer("{}");
  CHECK_EQ(open(DEVICE_STATUS_REC), 0);
  CHECK_EQ(open(DEVICE_STATUS_NORMAL), 1);
  CHECK_EQ(int(deviceStatus()), int(DEVICE_STATUS_NORMAL));
  CHECK_EQ(close(), 1);
}

WIN_TEST(driver, DeviceQueriesThroughTheLibrary) {
  UsePlayer("{\"power\": \"0x123456\", \"flashType\": 5}");
  REQUIRE(API(VlynOpenDriver)(DEVICE_STATUS_NORMAL) == 1);
  unsigned long version = 0;
  CHECK_EQ(API(VlynGetDeviceVersion)(&version), 1);
  CHECK_EQ(version, 0x100ul);
  CHECK_EQ(API(VlynGetChipId)(0), 0x066F3410ul);  // the driver's chip word
  CHECK_EQ(API(VlynGetChipId)(1), 3410ul);        // from the firmware's answers
  unsigned long power = 0;
  CHECK_EQ(int(API(VlynGetPowerStatus)(&power)), int(ACCESS_DEVICE_OK));
  CHECK_EQ(power, 0x123456ul);
  unsigned long flashType = 99;
  unsigned long failed = 99;
  CHECK_EQ(int(API(VlynGetFlashSizes)(&flashType, &failed)), int(ACCESS_DEVICE_OK));
  CHECK_EQ(flashType, 5ul);
  CHECK_EQ(API(VlynDDGetDeviceStatus)(), 1ul);
  CHECK_EQ(API(VlynCloseDriver)(), 1);
}

WIN_TEST(driver, RawPacketsAndTheBounceBuffer) {
  UsePlayer("{\"trace\": true, \"chipWord\": \"0x3400\"}");
  REQUIRE(API(VlynOpenDriver)(DEVICE_STATUS_NORMAL) == 1);
  auto write = API(VlynDDWrite);
  auto read = API(VlynDDRead);
  unsigned char packet[3] = {0x0C, 0, 0};
  CHECK_EQ(write(packet, 3), 1);
  unsigned char answer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  CHECK_EQ(read(answer, 3), 1);  // one 64-byte transfer, 3 bytes kept
  CHECK(answer[0] == 0x01 && answer[1] == 0x00 && answer[2] == 0x34 && answer[3] == 0xEE);
  // A 128-byte read where the answer is 64 bytes: refused.
  CHECK_EQ(write(packet, 3), 1);
  unsigned char big[128];
  CHECK_EQ(read(big, 128), 0);
  CHECK_EQ(API(VlynCloseDriver)(), 1);
  CHECK(TraceHas("W 3 0c0000"));
}

WIN_TEST(driver, LibraryTransferTimesOutAndTheNextOneWorks) {
  UsePlayer("{\"trace\": true, \"faults\": {\"timeoutAt\": [2]}}");
  // The no-block open sends nothing, so transfer 1 is the first below.
  auto ddOpen =
      reinterpret_cast<decltype(&VlynDDOpenDriverNoBlock)>(Lookup("VlynDDOpenDriverNoBlock"));
  auto ddClose = reinterpret_cast<decltype(&VlynDDCloseDriver)>(Lookup("VlynDDCloseDriver"));
  REQUIRE(ddOpen && ddClose);
  REQUIRE(ddOpen(0, 0, DEVICE_STATUS_NORMAL) == 1);
  auto write = API(VlynDDWrite);
  auto read = API(VlynDDRead);
  unsigned char packet[3] = {0x0A, 0, 0};
  unsigned char answer[64];
  CHECK_EQ(write(packet, 3), 1);  // transfer 1
  const double start = Milliseconds();
  CHECK_EQ(read(answer, 64), 0);  // transfer 2 never completes: cancelled after 1 s
  const double elapsed = Milliseconds() - start;
  std::printf("    timed-out read: 0 after %.0f ms\n", elapsed);
  CHECK(elapsed >= 950.0);
  CHECK(elapsed < 3000.0);
  CHECK_EQ(write(packet, 3), 1);  // transfers 3 and 4 work
  std::memset(answer, 0xEE, sizeof answer);
  CHECK_EQ(read(answer, 3), 1);
  CHECK(answer[0] == 0 && answer[1] == 0 && answer[2] == 0);
  CHECK_EQ(ddClose(), 1);
}

WIN_TEST(driver, ReconfigureSucceedsOnceThePlayerIsReady) {
  UsePlayer("{\"faults\": {\"reconfigureFail\": 2}}");
  REQUIRE(API(VlynOpenDriver)(DEVICE_STATUS_NORMAL) == 1);
  const double start = Milliseconds();
  CHECK_EQ(API(VlynDDReconfigure)(), 1);
  const double elapsed = Milliseconds() - start;
  std::printf("    reconfigure after two refusals: %.0f ms\n", elapsed);
  CHECK(elapsed >= 700.0);
  CHECK_EQ(API(VlynCloseDriver)(), 1);
}

// ------------------------------------------------------------------ flow ----

WIN_TEST(flow, SameSequenceAsOnLinux) {
  REQUIRE(!options.flowOut.empty());
  // A fresh player: the script removed its media; the player.json of the flow.
  REQUIRE(WriteText(PlayerFile("player.json"), vlyn::flow::kPlayerJson));
  AwaitPresence(kNormalNames);
  static vlyn::flow::Text out;
  const int failures = vlyn::flow::RunFlow(Api(), out);
  std::printf("%s", out.data());
  CHECK(WriteText(options.flowOut, std::string(out.data(), out.size())));
  CHECK_EQ(failures, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--group") {
      options.group = argv[i + 1];
    } else if (flag == "--player-dir") {
      options.playerDir = argv[i + 1];
    } else if (flag == "--flow-out") {
      options.flowOut = argv[i + 1];
    } else {
      std::printf("unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0 || options.playerDir.empty()) {
    std::printf("usage: vlyn_driver_tests --player-dir DIR [--group G] [--flow-out FILE]\n");
    return 2;
  }

  return vlyn::wintest::RunCases(options.group, "driver-" + options.group);
}
