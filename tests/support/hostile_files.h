// Files that a careless reader would block on or never finish: FIFOs, device
// files and large files, and a watchdog that frees a call stuck on a FIFO so
// that a test reports the hang instead of hanging itself.
#ifndef VLYN_TESTS_HOSTILE_FILES_H
#define VLYN_TESTS_HOSTILE_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace vlyn::test {

// Replaces `path` with a FIFO; false when it cannot be made.
inline bool MakeFifo(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return ::mkfifo(path.c_str(), 0644) == 0;
}

// Replaces `path` with a symbolic link to `target`.
inline bool MakeLink(const std::filesystem::path& path, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::remove(path, error);
  std::filesystem::create_symlink(target, path, error);
  return !error;
}

// Replaces `path` with a regular file of `size` bytes that starts with `head`
// and goes on with `fill` (0: a sparse file).
inline void MakeLargeFile(const std::filesystem::path& path, uint64_t size,
                          const std::string& head = {}, char fill = '\0') {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    if (fill != '\0' && size > head.size()) out << std::string(size - head.size(), fill);
  }
  std::filesystem::resize_file(path, size);
}

// Runs `call` and tells whether it returned within `limit`. When it did not,
// the FIFO at `fifo` is opened for reading and writing at once, which
// completes any open of it that waits for a partner, and closed again, so the
// stuck call can end and the test go on.
inline bool FinishesWithin(const std::function<void()>& call, const std::filesystem::path& fifo,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    }
  }
  return false;
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_HOSTILE_FILES_H
