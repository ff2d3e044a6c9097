// Critical sections: recursive locks kept inside the caller's CRITICAL_SECTION.
#include <windows.h>

#include <mutex>
#include <new>

namespace {

using Lock = std::recursive_mutex;
static_assert(sizeof(Lock) <= sizeof(CRITICAL_SECTION::opaque), "lock fits the record");
static_assert(alignof(Lock) <= alignof(CRITICAL_SECTION), "lock alignment fits the record");

Lock& LockIn(LPCRITICAL_SECTION section) {
  // The lock was created by placement new in the byte array, so std::launder is needed to reach it
  // through a cast of that array.
  return *std::launder(reinterpret_cast<Lock*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  new (section->opaque) Lock();
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  LockIn(section).lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  LockIn(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  // Runs only the destructor; the storage belongs to the caller's record.
  LockIn(section).~Lock();
}
