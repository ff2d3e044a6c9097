// The library's one lock: a critical section created once for the process.
#include "vlyn/frame/library_lock.h"

#include <windows.h>

#include "vlyn/frame/library_state.h"

namespace vlyn {
namespace {

// Static storage, initialised on first use (thread-safe) and never deleted.
CRITICAL_SECTION& LibraryLock() {
  static CRITICAL_SECTION section;
  static const bool initialised = (InitializeCriticalSection(&section), true);
  (void)initialised;
  return section;
}

}  // namespace

void SetConnectionOpen(bool open) {
  library.connectionOpen.store(open);
}

bool LibraryLockExists() {
  return library.connectionOpen.load();
}

LibraryLockGuard::LibraryLockGuard() {
  EnterCriticalSection(&LibraryLock());
  open_ = library.connectionOpen.load();
}

LibraryLockGuard::~LibraryLockGuard() {
  LeaveCriticalSection(&LibraryLock());
}

}  // namespace vlyn
