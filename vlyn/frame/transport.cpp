// The driver transport: device names and open, the driver's control codes, and
// overlapped writes and reads completed on the calling thread.
#include "vlyn/frame/transport.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "vlyn.h"

namespace vlyn {
namespace {

// State of one overlapped record. A record is handed to a new request only
// when the completion of its previous request has been delivered, so a late
// completion of a cancelled request can never complete a later transfer.
enum class RequestState { kIdle, kPending, kAbandoned };

struct Request {
  OVERLAPPED overlapped;
  RequestState state = RequestState::kIdle;
  uint32_t requested = 0;  // bytes the transfer asked for
  uint32_t result = 0;     // 1: exactly `requested` bytes moved without error
  bool intoBounceBuffer = false;
  bool awaited = false;  // its thread waits on the event for it
};

// A few records, so that one whose cancelled request never reports back does
// not stop the transport.
constexpr int kRequestRecords = 4;

// How long a cancelled request may take to report back before its record is
// given up.
constexpr uint32_t kCancelGraceMs = 1000;

struct Transport {
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE ioEvent = nullptr;
  uint8_t* bounceBuffer = nullptr;
  Request requests[kRequestRecords] = {};
};

Transport transport;

void CALLBACK TransferCompleted(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
  for (Request& request : transport.requests) {
    if (&request.overlapped != overlapped) continue;
    if (request.state == RequestState::kPending) {
      request.result = (errorCode == 0 && bytesTransferred == request.requested) ? 1 : 0;
      request.state = RequestState::kIdle;
      if (request.awaited && transport.ioEvent != nullptr) SetEvent(transport.ioEvent);
    } else if (request.state == RequestState::kAbandoned) {
      // The cancelled request has finally finished; its record is free again.
      request.state = RequestState::kIdle;
    }
    return;
  }
}

bool AnyAbandoned(bool intoBounceBufferOnly) {
  for (const Request& request : transport.requests) {
    if (request.state == RequestState::kAbandoned &&
        (!intoBounceBufferOnly || request.intoBounceBuffer)) {
      return true;
    }
  }
  return false;
}

Request* IdleRequest() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (Request& request : transport.requests) {
      if (request.state == RequestState::kIdle) return &request;
    }
    // Give late completions of given-up requests a chance to be delivered.
    SleepEx(0, TRUE);
  }
  return nullptr;
}

// Waits alertably until `request` has completed or `milliseconds` have passed.
bool AwaitCompletion(Request& request, uint32_t milliseconds) {
  if (request.state != RequestState::kPending) return true;
  // A request the driver finished at once has its completion queued already:
  // delivering it needs neither the event nor the clock.
  SleepEx(0, TRUE);
  if (request.state != RequestState::kPending) return true;
  // A real wait. The event may still be signalled from an earlier transfer;
  // only this thread's alertable waits deliver completions, so none can
  // arrive between the reset and the wait.
  ResetEvent(transport.ioEvent);
  request.awaited = true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (request.state == RequestState::kPending) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (WaitForSingleObjectEx(transport.ioEvent, DWORD(left), TRUE) == WAIT_FAILED) {
      SleepEx(1, TRUE);
    }
  }
  request.awaited = false;
  return request.state != RequestState::kPending;
}

// One overlapped transfer of `length` bytes; 1 when exactly that many moved.
// *delivered tells whether the driver finished the transfer and so put into
// `buffer` what it received: false when the transfer could not be started or
// was cancelled for taking too long.
int Transfer(bool write, uint8_t* buffer, uint32_t length, bool intoBounceBuffer,
             bool* delivered = nullptr) {
  if (delivered != nullptr) *delivered = false;
  Request* request = IdleRequest();
  if (request == nullptr) return 0;
  std::memset(&request->overlapped, 0, sizeof request->overlapped);
  request->requested = length;
  request->result = 0;
  request->intoBounceBuffer = intoBounceBuffer;
  request->state = RequestState::kPending;
  const BOOL started =
      write ? WriteFileEx(transport.device, buffer, length, &request->overlapped, TransferCompleted)
            : ReadFileEx(transport.device, buffer, length, &request->overlapped, TransferCompleted);
  if (!started) {
    request->state = RequestState::kIdle;
    return 0;
  }
  if (!AwaitCompletion(*request, TRANSFER_TIMEOUT_MS)) {
    CancelIo(transport.device);
    // The cancelled request still reports back; wait for that here so that it
    // is not taken for the completion of the next transfer.
    if (!AwaitCompletion(*request, kCancelGraceMs)) request->state = RequestState::kAbandoned;
    return 0;
  }
  if (delivered != nullptr) *delivered = true;
  return int(request->result);
}

bool Control(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
             uint32_t* returned) {
  if (!TransportIsOpen()) return false;
  DWORD bytes = 0;
  const BOOL ok =
      DeviceIoControl(transport.device, code, in, inSize, out, outSize, &bytes, nullptr);
  if (returned != nullptr) *returned = bytes;
  return ok != FALSE;
}

// Reads the driver's status record; false unless all 16 bytes arrived.
bool ReadUserData(USER_DATA* record) {
  uint32_t returned = 0;
  return Control(IOCTL_GET_USER_DATA, nullptr, 0, record, sizeof *record, &returned) &&
         returned == sizeof *record;
}

bool WriteUserData(USER_DATA* record) {
  return Control(IOCTL_SET_USER_DATA, record, sizeof *record, nullptr, 0, nullptr);
}

// A 4-byte answer of a control code; false unless all 4 bytes arrived.
bool ControlWord(uint32_t code, uint32_t* value) {
  uint32_t returned = 0;
  uint32_t answer = 0;
  if (!Control(code, nullptr, 0, &answer, sizeof answer, &returned) || returned != sizeof answer) {
    return false;
  }
  *value = answer;
  return true;
}

HANDLE OpenDeviceName(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

HANDLE OpenDeviceObject(char deviceNumber, unsigned char scan, DEVICE_STATUS mode) {
  const bool recovery = mode == DEVICE_STATUS_REC;
  const char* stem = NormalDeviceStem();
  char name[64];
  auto format = [&](int number) {
    if (recovery) {
      std::snprintf(name, sizeof name, "\\\\.\\VlynRecDevice%d", number);
    } else {
      std::snprintf(name, sizeof name, "\\\\.\\%s%d", stem, number);
    }
  };
  if (scan == 0) {
    format(static_cast<signed char>(deviceNumber));
    return OpenDeviceName(name);
  }
  for (int number = 0; number < 100; ++number) {
    format(number);
    const HANDLE handle = OpenDeviceName(name);
    if (handle != INVALID_HANDLE_VALUE) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

int OpenTransport(char deviceNumber, unsigned char scan, DEVICE_STATUS mode, bool blocking) {
  // One connection per process: an open while one is open is refused and
  // leaves the open connection as it is.
  if (TransportIsOpen()) return 0;
  const HANDLE device = OpenDeviceObject(deviceNumber, scan, mode);
  if (device == INVALID_HANDLE_VALUE) return 0;
  const HANDLE ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ioEvent == nullptr) {
    CloseHandle(device);
    return 0;
  }
  void* bounceBuffer =
      VirtualAlloc(nullptr, BOUNCE_BUFFER_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (bounceBuffer == nullptr) {
    CloseHandle(ioEvent);
    CloseHandle(device);
    return 0;
  }
  transport.device = device;
  transport.ioEvent = ioEvent;
  transport.bounceBuffer = static_cast<uint8_t*>(bounceBuffer);
  if (blocking) {
    USER_DATA record = {};
    record.blocked = 1;
    record.formatStatus = 0;
    record.openFlag = 1;
    record.reserved = 0;
    WriteUserData(&record);  // the player stays usable if the driver refuses it
  }
  return 1;
}

}  // namespace

bool TransportIsOpen() {
  return transport.device != INVALID_HANDLE_VALUE;
}

bool DeviceVersionAnswers() {
  uint32_t answer = 0;
  return ControlWord(IOCTL_GET_DEVICE_VERSION, &answer);
}

const char* NormalDeviceStem() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version)) {
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) return "KRMT770r";
    if (version.dwMajorVersion == 4 && version.dwMinorVersion >= 90) return "KRMT770r";
  }
  return "KRMT770u";
}

}  // namespace vlyn

using namespace vlyn;

int VlynDDOpenDriver(char deviceNumber, unsigned char scan, DEVICE_STATUS mode) {
  return OpenTransport(deviceNumber, scan, mode, true);
}

int VlynDDOpenDriverNoBlock(char deviceNumber, unsigned char scan, DEVICE_STATUS mode) {
  return OpenTransport(deviceNumber, scan, mode, false);
}

int VlynDDCloseDriver() {
  int result = 0;
  if (TransportIsOpen()) {
    USER_DATA record;
    // Clear the blocked flag, passing the other words back as read. When the
    // record cannot be read, nothing is written: its words would be unknown.
    if (ReadUserData(&record) && record.blocked != 0) {
      record.blocked = 0;
      WriteUserData(&record);
    }
    result = CloseHandle(transport.device) ? 1 : 0;
    transport.device = INVALID_HANDLE_VALUE;
  }
  SleepEx(0, TRUE);  // deliver completions still queued for this thread
  if (transport.bounceBuffer != nullptr) {
    // A given-up read may still be delivered into the bounce buffer; it is then
    // left allocated rather than released under the driver's feet.
    if (!AnyAbandoned(true)) VirtualFree(transport.bounceBuffer, 0, MEM_RELEASE);
    transport.bounceBuffer = nullptr;
  }
  if (transport.ioEvent != nullptr) {
    CloseHandle(transport.ioEvent);
    transport.ioEvent = nullptr;
  }
  return result;
}

int VlynDDGetStatus(USER_DATA* data) {
  if (data == nullptr) return 0;
  return ReadUserData(data) ? 1 : 0;
}

int VlynDDSetStatus(USER_DATA* data) {
  if (data == nullptr) return 0;
  return WriteUserData(data) ? 1 : 0;
}

int VlynDDSetFormatStatus(int status) {
  USER_DATA record;
  if (!ReadUserData(&record)) {
    // Without the record as the driver holds it, only the two words set here
    // carry a value; the others are written as 0.
    std::memset(&record, 0, sizeof record);
  }
  record.blocked = 1;
  record.formatStatus = uint32_t(status);
  return WriteUserData(&record) ? 1 : 0;
}

unsigned long VlynDDGetDeviceStatus() {
  uint32_t answer = 0;
  uint32_t returned = 0;
  if (!Control(IOCTL_GET_DEVICE_STATUS, nullptr, 0, &answer, sizeof answer, &returned)) {
    return DEVICE_STATUS_FAILED;
  }
  if (returned == 0) return DEVICE_STATUS_NO_DATA;
  return answer == 1 ? DEVICE_STATUS_NORMAL : DEVICE_STATUS_REC;
}

unsigned char VlynDDGetDeviceVersion(unsigned long* version) {
  uint32_t answer = 0;
  if (version == nullptr || !ControlWord(IOCTL_GET_DEVICE_VERSION, &answer)) return 0;
  *version = answer;
  return 1;
}

unsigned long VlynDDGetChipId() {
  uint32_t answer = 0;
  return ControlWord(IOCTL_GET_CHIP_ID, &answer) ? answer : DEFAULT_CHIP_WORD;
}

int VlynDDReconfigure() {
  if (!TransportIsOpen()) return 0;
  for (int attempt = 0; attempt < 11; ++attempt) {
    Sleep(250);
    if (Control(IOCTL_RECONFIGURE, nullptr, 0, nullptr, 0, nullptr)) return 1;
  }
  return 0;
}

int VlynDDWrite(unsigned char* data, unsigned long length) {
  if (!TransportIsOpen() || length > 0xFFFFFFFFul || (data == nullptr && length != 0)) return 0;
  return Transfer(true, data, uint32_t(length), false);
}

int VlynDDRead(unsigned char* data, unsigned long length) {
  if (!TransportIsOpen() || length > 0xFFFFFFFFul || (data == nullptr && length != 0)) return 0;
  const uint32_t wanted = uint32_t(length);
  if (wanted % TRANSFER_UNIT == 0) return Transfer(false, data, wanted, false);
  // Other lengths arrive as one transfer rounded up to the next multiple of 64,
  // received in the bounce buffer; longer than the buffer is refused.
  if (wanted > BOUNCE_BUFFER_BYTES) return 0;
  const uint32_t rounded = (wanted / TRANSFER_UNIT + 1) * TRANSFER_UNIT;
  if (rounded > BOUNCE_BUFFER_BYTES) return 0;
  // A bounce buffer still owed to a given-up read is not reused.
  if (AnyAbandoned(true)) {
    SleepEx(0, TRUE);
    if (AnyAbandoned(true)) return 0;
  }
  bool delivered = false;
  const int result = Transfer(false, transport.bounceBuffer, rounded, true, &delivered);
  // A read that never started or never finished left nothing new in the bounce
  // buffer: the caller's bytes stay as they were rather than receive stale ones.
  if (!delivered) return 0;
  // The leading bytes are handed over whether or not the whole block arrived.
  std::memcpy(data, transport.bounceBuffer, wanted);
  return result;
}
