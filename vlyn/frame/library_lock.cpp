// The library's one lock: a critical section that exists between a successful
// open and the close.
#include "vlyn/frame/library_lock.h"

#include <windows.h>

#include <atomic>

namespace vlyn {
namespace {

CRITICAL_SECTION libraryLock;
std::atomic<bool> lockExists{false};

}  // namespace

void CreateLibraryLock() {
  if (lockExists.load()) return;
  InitializeCriticalSection(&libraryLock);
  lockExists.store(true);
}

void DeleteLibraryLock() {
  if (!lockExists.exchange(false)) return;
  DeleteCriticalSection(&libraryLock);
}

bool LibraryLockExists() {
  return lockExists.load();
}

LibraryLockGuard::LibraryLockGuard() : held_(false) {
  if (!lockExists.load()) return;
  EnterCriticalSection(&libraryLock);
  held_ = true;
}

LibraryLockGuard::~LibraryLockGuard() {
  if (held_) LeaveCriticalSection(&libraryLock);
}

void LibraryLockGuard::releaseAndDelete() {
  if (!held_) return;
  held_ = false;
  lockExists.store(false);
  LeaveCriticalSection(&libraryLock);
  DeleteCriticalSection(&libraryLock);
}

}  // namespace vlyn
