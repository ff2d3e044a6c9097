// The library's one lock, alive between a successful open and the close.
#ifndef VLYN_FRAME_LIBRARY_LOCK_H
#define VLYN_FRAME_LIBRARY_LOCK_H

namespace vlyn {

// Creates the lock (open calls). Never creates it a second time while it exists.
void CreateLibraryLock();
// Deletes the lock (close).
void DeleteLibraryLock();
// True while the lock exists.
bool LibraryLockExists();

// Holds the lock for a scope. When the lock does not exist (before the first
// open, after close) nothing is entered and held() is false: the caller then
// returns its failure value without touching the device.
class LibraryLockGuard {
 public:
  LibraryLockGuard();
  ~LibraryLockGuard();
  LibraryLockGuard(const LibraryLockGuard&) = delete;
  LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
  bool held() const { return held_; }
  // Leaves and deletes the held lock (the close, which holds it while the
  // connection is torn down so that no locked operation is cut short).
  void releaseAndDelete();

 private:
  bool held_;
};

}  // namespace vlyn

#endif  // VLYN_FRAME_LIBRARY_LOCK_H
