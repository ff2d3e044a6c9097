// Kernel-object handles and the per-thread last error.
#include "handles.h"

#include <map>
#include <mutex>
#include <utility>

#include "immortal.h"
#include "vlyn_events.h"

namespace vlyn::platform::detail {
namespace {

// A node-based map: with every handle closed it holds no memory, so nothing is
// left behind when the library is unloaded.
struct HandleTable {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 4;  // handle values are multiples of 4, as on Windows
};

HandleTable& Table() {
  static Immortal<HandleTable> table;  // outlives every static destructor
  return table.value;
}

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

}  // namespace vlyn::platform::detail

using namespace vlyn::platform::detail;

DWORD GetLastError(void) {
  return lastError;
}

void SetLastError(DWORD error) {
  lastError = error;
}

// Exported from libvlyn.so for hosts (vlyn_events.h).
VLYN_EVENTS_API BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object = RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->onClose();
  return TRUE;
}
