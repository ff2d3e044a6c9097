// The library's one lock and the connection flag it guards.
//
// The lock lives for the whole process: it is created on first use and never
// deleted, so a thread that waits for it while another thread closes the
// connection can never enter a deleted or re-initialised lock. What opens and
// closes is the connection: the open calls set it while holding the lock, the
// close clears it while holding the lock, and every locked call checks it once
// it holds the lock.
#ifndef VLYN_FRAME_LIBRARY_LOCK_H
#define VLYN_FRAME_LIBRARY_LOCK_H

namespace vlyn {

// Marks the connection open / closed. Call only while holding the lock.
void SetConnectionOpen(bool open);
// True while the connection is open (between a successful open and close).
bool LibraryLockExists();

// Holds the lock for a scope. held() is true when the connection was open once
// the lock was entered; a locked call returns its failure value without
// touching the device otherwise. The lock is held either way until the guard
// goes out of scope.
class LibraryLockGuard {
 public:
  LibraryLockGuard();
  ~LibraryLockGuard();
  LibraryLockGuard(const LibraryLockGuard&) = delete;
  LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
  bool held() const { return open_; }

 private:
  bool open_;
};

}  // namespace vlyn

#endif  // VLYN_FRAME_LIBRARY_LOCK_H
