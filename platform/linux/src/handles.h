// The table of kernel-object handles (device files, events, registry keys) and
// the thread's last-error value.
#ifndef VLYN_PLATFORM_LINUX_HANDLES_H
#define VLYN_PLATFORM_LINUX_HANDLES_H

#include <windows.h>

#include <memory>

namespace vlyn::platform::detail {

// Anything a handle can refer to. The table keeps one reference per handle;
// a call that uses an object holds its own reference for its duration, so
// closing a handle on one thread never pulls an object from under another.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Runs once when the handle is closed, before the table drops its reference.
  virtual void onClose() {}
};

// Enters `object` into the table and returns its new handle (never null,
// never INVALID_HANDLE_VALUE, never reused).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind `handle`, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind `handle` if it is a T, else null.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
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
