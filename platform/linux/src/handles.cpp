// Kernel-object handles and the per-thread last error.
#include "handles.h"

#include <map>
#include <utility>

#include "apc.h"
#include "immortal.h"
#include "vlyn_events.h"

namespace vlyn::platform::detail {
namespace {

// Handle values are multiples of 4, as on Windows, handed out in order and
// never reused. An open handle sits in the slot its value selects, found
// without a search; should that slot still hold a handle opened kSlots handles
// earlier, the new one goes into a map instead.
constexpr uintptr_t kSlots = 1024;

struct Slot {
  uintptr_t value = 0;  // the open handle's value, 0 when the slot is free
  std::shared_ptr<KernelObject> object;
};

// Holds no heap memory once every handle is closed, so that nothing is left
// behind when the library is unloaded.
struct HandleTable {
  Slot slots[kSlots];
  std::map<uintptr_t, std::shared_ptr<KernelObject>> overflow;
  uintptr_t next = 4;
};

HandleTable& Table() {
  static Immortal<HandleTable> table;  // outlives every static destructor
  return table.value;
}

Slot& SlotFor(HandleTable& table, uintptr_t value) {
  return table.slots[(value >> 2) % kSlots];
}

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

std::mutex& HandleMutex() {
  return WaitMutex();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard lock(HandleMutex());
  const uintptr_t value = table.next;
  table.next += 4;
  Slot& slot = SlotFor(table, value);
  if (slot.value == 0) {
    slot.value = value;
    slot.object = std::move(object);
  } else {
    table.overflow.emplace(value, std::move(object));
  }
  return reinterpret_cast<HANDLE>(value);
}

KernelObject* FindHandleLocked(HANDLE handle) {
  HandleTable& table = Table();
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const Slot& slot = SlotFor(table, value);
  if (slot.value == value && value != 0) return slot.object.get();
  if (table.overflow.empty()) return nullptr;
  auto it = table.overflow.find(value);
  return it == table.overflow.end() ? nullptr : it->second.get();
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::lock_guard lock(HandleMutex());
  KernelObject* object = FindHandleLocked(handle);
  return object != nullptr ? object->shared_from_this() : nullptr;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  std::lock_guard lock(HandleMutex());
  Slot& slot = SlotFor(table, value);
  if (slot.value == value && value != 0) {
    slot.value = 0;
    return std::move(slot.object);
  }
  auto it = table.overflow.find(value);
  if (it == table.overflow.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  table.overflow.erase(it);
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
