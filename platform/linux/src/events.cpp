// Events, waits and sleeps.
//
// An alertable wait returns WAIT_IO_COMPLETION after running the thread's
// queued APCs when the object is not already signalled (the kernel checks the
// object first); an APC queued while the thread waits wakes it. Non-alertable
// waits never run APCs.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "apc.h"
#include "handles.h"
#include "immortal.h"
#include "vlyn_events.h"

namespace vlyn::platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

class Event : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kEvent;
  Event(bool manualReset, bool signalled)
      : KernelObject(kKind), manualReset(manualReset), signalled(signalled) {}
  const bool manualReset;
  bool signalled;  // guarded by WaitMutex()
};

// Named events share one object per name while any handle to it is open.
struct NamedEvents {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> byName;
};

NamedEvents& Names() {
  static Immortal<NamedEvents> names;
  return names.value;
}

std::optional<Clock::time_point> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until `ready` holds (returns true), an APC is queued to `apcs` when it
// is not null (returns false), or the deadline passes (returns false). Called
// and returns with `lock` held.
template <class Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::optional<Clock::time_point>& deadline,
               const ApcQueue* apcs, Ready ready) {
  for (;;) {
    if (ready()) return true;
    if (apcs && !apcs->empty()) return false;
    if (!deadline) {
      WaitForChange(lock);
    } else {
      if (Clock::now() >= *deadline) return false;
      WaitForChangeUntil(lock, *deadline);
    }
  }
}

}  // namespace
}  // namespace vlyn::platform::detail

using namespace vlyn::platform::detail;

// CreateEventA, SetEvent, ResetEvent, WaitForSingleObject and CloseHandle are
// exported from libvlyn.so for hosts (vlyn_events.h).

VLYN_EVENTS_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                                    LPCSTR name) {
  if (name && *name) {
    NamedEvents& names = Names();
    std::lock_guard lock(names.mutex);
    std::weak_ptr<Event>& slot = names.byName[name];
    if (std::shared_ptr<Event> existing = slot.lock()) {
      HANDLE handle = InsertHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
    auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    slot = event;
    HANDLE handle = InsertHandle(event);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  HANDLE handle =
      InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

VLYN_EVENTS_API BOOL SetEvent(HANDLE handle) {
  size_t sleepers = 0;
  {
    std::lock_guard lock(WaitMutex());
    Event* event = FindHandleLockedAs<Event>(handle);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event->signalled = true;
    sleepers = SleepingWaiters();
  }
  WakeWaiters(sleepers);
  return TRUE;
}

VLYN_EVENTS_API BOOL ResetEvent(HANDLE handle) {
  std::lock_guard lock(WaitMutex());
  Event* event = FindHandleLockedAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  ApcQueue* apcs = alertable ? &CurrentThreadQueue() : nullptr;
  std::shared_ptr<Event> held;  // keeps the event while the wait sleeps; dropped unlocked
  std::unique_lock lock(WaitMutex());
  Event* found = FindHandleLockedAs<Event>(handle);
  if (!found) {
    lock.unlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // What the wait can return without sleeping needs neither the clock nor a
  // reference of its own to the event.
  bool satisfied = found->signalled;
  if (!satisfied && !(apcs && !apcs->empty())) {
    if (milliseconds == 0) return WAIT_TIMEOUT;
    held = std::static_pointer_cast<Event>(found->shared_from_this());
    satisfied = WaitUntil(lock, DeadlineAfter(milliseconds), apcs,
                          [event = held.get()] { return event->signalled; });
  }
  if (satisfied) {
    if (!found->manualReset) found->signalled = false;  // an auto-reset event releases one wait
    return WAIT_OBJECT_0;
  }
  if (apcs && !apcs->empty()) {
    lock.unlock();
    RunQueuedApcs();
    return WAIT_IO_COMPLETION;
  }
  return WAIT_TIMEOUT;
}

VLYN_EVENTS_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  // Calls already queued run at once, without a look at the clock.
  if (RunQueuedApcs()) return WAIT_IO_COMPLETION;
  if (milliseconds == 0) return 0;
  ApcQueue& apcs = CurrentThreadQueue();
  const auto deadline = DeadlineAfter(milliseconds);
  {
    std::unique_lock lock(WaitMutex());
    WaitUntil(lock, deadline, &apcs, [] { return false; });
    if (apcs.empty()) return 0;
  }
  RunQueuedApcs();
  return WAIT_IO_COMPLETION;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    // Never returns, as on Windows; nothing can end it.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
