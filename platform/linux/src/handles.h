// The table of kernel-object handles (device files, events, registry keys) and
// the thread's last-error value.
#ifndef VLYN_PLATFORM_LINUX_HANDLES_H
#define VLYN_PLATFORM_LINUX_HANDLES_H

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace vlyn::platform::detail {

// What a handle refers to; lookups check it in place of a dynamic cast.
enum class ObjectKind : uint8_t { kEvent, kDevice, kRegistryKey };

// Anything a handle can refer to. The table keeps one reference per handle.
// A call that uses an object either holds its own reference for its duration
// or uses it only while it holds HandleMutex() (or a lock of the object that
// its close waits for), so closing a handle on one thread never pulls an
// object from under another.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  ObjectKind kind() const { return kind_; }
  // Runs once when the handle is closed, before the table drops its reference.
  virtual void onClose() {}

 private:
  const ObjectKind kind_;
};

// The lock that guards the table. It is the same lock as WaitMutex() (apc.h),
// so that an event can be looked up and changed under one lock.
std::mutex& HandleMutex();

// Enters `object` into the table and returns its new handle (never null,
// never INVALID_HANDLE_VALUE, never reused).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null when the handle is not open. The caller
// holds HandleMutex(); the object stays valid while it does.
KernelObject* FindHandleLocked(HANDLE handle);

// The object behind `handle` if it is a T, else null; HandleMutex() held.
template <class T>
T* FindHandleLockedAs(HANDLE handle) {
  KernelObject* object = FindHandleLocked(handle);
  return object != nullptr && object->kind() == T::kKind ? static_cast<T*>(object) : nullptr;
}

// The object behind `handle`, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind `handle` if it is a T, else null.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (!object || object->kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

// The object behind `handle` if it is a T; else null, with ERROR_INVALID_HANDLE
// as the thread's last error.
template <class T>
std::shared_ptr<T> LookupHandleOrFail(HANDLE handle) {
  std::shared_ptr<T> object = LookupHandleAs<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Removes `handle` from the table and returns its object (null if not open).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

}  // namespace vlyn::platform::detail

#endif  // VLYN_PLATFORM_LINUX_HANDLES_H
