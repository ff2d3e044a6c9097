// Device files: CreateFileA on "\\.\NAME", control codes, and overlapped
// writes and reads whose completion routines run as APCs on the thread that
// started them.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apc.h"
#include "handles.h"
#include "immortal.h"
#include "vlyn_emu/device.h"
#include "vlyn_platform/testing.h"

namespace vlyn::platform {
namespace detail {
namespace {

// NTSTATUS values that Windows leaves in OVERLAPPED::Internal.
constexpr ULONG_PTR kStatusSuccess = 0x00000000;
constexpr ULONG_PTR kStatusPending = 0x00000103;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;
constexpr ULONG_PTR kStatusInvalidParameter = 0xC000000D;
constexpr ULONG_PTR kStatusAccessDenied = 0xC0000022;
constexpr ULONG_PTR kStatusDeviceNotConnected = 0xC000009D;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

ULONG_PTR StatusForError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kStatusSuccess;
    case ERROR_OPERATION_ABORTED:
      return kStatusCancelled;
    case ERROR_INVALID_PARAMETER:
      return kStatusInvalidParameter;
    case ERROR_ACCESS_DENIED:
      return kStatusAccessDenied;
    case ERROR_DEVICE_NOT_CONNECTED:
      return kStatusDeviceNotConnected;
    default:
      return kStatusUnsuccessful;
  }
}

struct FactoryState {
  std::mutex mutex;
  DeviceFactory factory;  // empty: the emulated player
};

FactoryState& Factory() {
  static Immortal<FactoryState> state;
  return state.value;
}

std::unique_ptr<emu::Device> OpenNamedDevice(const std::string& name) {
  DeviceFactory factory;
  {
    FactoryState& state = Factory();
    std::lock_guard lock(state.mutex);
    factory = state.factory;
  }
  // A device that fails while opening is a device that is not there.
  try {
    return factory ? factory(name) : emu::openDevice(name);
  } catch (...) {
    return nullptr;
  }
}

// Records the outcome in the OVERLAPPED as the I/O manager does and queues the
// completion routine to the thread that started the request.
void Complete(ApcQueue& thread, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine,
              DWORD error, DWORD bytes) {
  overlapped->Internal = StatusForError(error);
  overlapped->InternalHigh = bytes;
  if (!routine) return;
  QueueApc(thread, Apc{routine, error, bytes, overlapped});
}

// One overlapped request that the device has not completed.
struct PendingTransfer {
  LPOVERLAPPED overlapped;
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  std::shared_ptr<ApcQueue> thread;  // the thread that started it

  void complete(DWORD error, DWORD bytes) const {
    Complete(*thread, overlapped, routine, error, bytes);
  }
};

class DeviceFile : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kDevice;
  DeviceFile(std::unique_ptr<emu::Device> device, DWORD access, bool overlapped)
      : KernelObject(kKind), access_(access), overlapped_(overlapped), device_(std::move(device)) {}

  DWORD access() const { return access_; }
  bool overlapped() const { return overlapped_; }

  bool control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
    std::lock_guard lock(mutex_);
    uint32_t moved = 0;
    bool ok = false;
    if (!closed_) {
      try {
        ok = device_->control(code, in, inSize, out, outSize, &moved);
      } catch (...) {
        ok = false;  // a device fault fails the request
      }
    }
    *returned = ok ? moved : 0;
    return ok;
  }

  std::mutex& mutex() { return mutex_; }

  // Starts one transfer; `write` selects the direction. Called with mutex()
  // held by `lock`, which it releases.
  void transfer(std::unique_lock<std::mutex> lock, bool write, void* buffer, DWORD length,
                LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    ApcQueue& thread = CurrentThreadQueue();
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    if (closed_) {
      Complete(thread, overlapped, routine, ERROR_OPERATION_ABORTED, 0);
      return;
    }
    emu::Transfer outcome;
    try {
      outcome = write ? device_->write(static_cast<const uint8_t*>(buffer), length)
                      : device_->read(static_cast<uint8_t*>(buffer), length);
    } catch (...) {
      outcome = emu::Transfer{true, ERROR_GEN_FAILURE, 0};  // a device fault fails the request
    }
    if (outcome.completes) {
      Complete(thread, overlapped, routine, outcome.error, outcome.bytes);
    } else {
      pending_.push_back(PendingTransfer{overlapped, routine, CurrentThreadApcQueue()});
    }
    // The lock is released last: once it is, a close on another thread may
    // destroy this object.
    lock.unlock();
  }

  // Cancels the calling thread's pending requests.
  void cancelFromCurrentThread() {
    const ApcQueue* thread = &CurrentThreadQueue();
    std::vector<PendingTransfer> cancelled;
    {
      std::lock_guard lock(mutex_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->thread.get() == thread) {
          cancelled.push_back(std::move(*it));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const PendingTransfer& transfer : cancelled) {
      transfer.complete(ERROR_OPERATION_ABORTED, 0);
    }
  }

  // Closing the handle cancels every pending request, whichever thread
  // started it, and closes the device object.
  void onClose() override {
    std::vector<PendingTransfer> cancelled;
    std::unique_ptr<emu::Device> device;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      cancelled.swap(pending_);
      device = std::move(device_);
    }
    for (const PendingTransfer& transfer : cancelled) {
      transfer.complete(ERROR_OPERATION_ABORTED, 0);
    }
  }

 private:
  const DWORD access_;
  const bool overlapped_;
  std::mutex mutex_;  // one request at a time reaches the device
  std::unique_ptr<emu::Device> device_;
  bool closed_ = false;
  std::vector<PendingTransfer> pending_;
};

// "\\.\NAME" (or "//./NAME") → NAME; anything else → empty.
std::string DeviceName(const char* path) {
  if (!path) return {};
  const bool backslashes = std::strncmp(path, "\\\\.\\", 4) == 0;
  const bool slashes = std::strncmp(path, "//./", 4) == 0;
  if (!backslashes && !slashes) return {};
  return std::string(path + 4);
}

BOOL StartTransfer(bool write, HANDLE file, void* buffer, DWORD length, LPOVERLAPPED overlapped,
                   LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  // The device's lock is taken while the table's lock still holds the handle
  // open; a close then waits for the transfer, so no reference of our own is
  // needed. When another call holds the device, its lock is waited for with a
  // reference held instead, outside the table's lock.
  std::unique_lock table(HandleMutex());
  DeviceFile* device = FindHandleLockedAs<DeviceFile>(file);
  if (!device) {
    table.unlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DWORD access = device->access();
  const bool overlappedFile = device->overlapped();
  std::unique_lock lock(device->mutex(), std::try_to_lock);
  std::shared_ptr<KernelObject> held;
  if (!lock.owns_lock()) held = device->shared_from_this();
  table.unlock();
  if (!overlapped || !overlappedFile || (!buffer && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(access & (write ? GENERIC_WRITE : GENERIC_READ))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!lock.owns_lock()) lock.lock();
  device->transfer(std::move(lock), write, buffer, length, overlapped, routine);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace detail

void SetDeviceFactoryForTesting(DeviceFactory factory) {
  detail::FactoryState& state = detail::Factory();
  std::lock_guard lock(state.mutex);
  state.factory = std::move(factory);
}

}  // namespace vlyn::platform

using namespace vlyn::platform::detail;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (disposition < 1 || disposition > 5) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string deviceName = DeviceName(name);
  if (deviceName.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<vlyn::emu::Device> device = OpenNamedDevice(deviceName);
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(
      std::make_shared<DeviceFile>(std::move(device), access, (flags & FILE_FLAG_OVERLAPPED) != 0));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DeviceIoControl(HANDLE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED) {
  std::shared_ptr<DeviceFile> device = LookupHandleOrFail<DeviceFile>(file);
  if (!device) return FALSE;
  if ((!in && inSize != 0) || (!out && outSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD moved = 0;
  const bool ok = device->control(code, in, inSize, out, outSize, &moved);
  if (returned) *returned = moved;
  if (!ok) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return StartTransfer(true, file, const_cast<void*>(buffer), length, overlapped, routine);
}

BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD length, LPOVERLAPPED overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return StartTransfer(false, file, buffer, length, overlapped, routine);
}

BOOL CancelIo(HANDLE file) {
  std::shared_ptr<DeviceFile> device = LookupHandleOrFail<DeviceFile>(file);
  if (!device) return FALSE;
  device->cancelFromCurrentThread();
  return TRUE;
}
