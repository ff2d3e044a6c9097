// OutputDebugStringA: the debugger's output is the file VLYN_DEBUG_LOG.
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  const char* path = std::getenv("VLYN_DEBUG_LOG");
  if (!path || !*path) return;  // no debugger attached: the text goes nowhere
  static std::mutex mutex;      // keeps concurrent texts whole; constant-initialised
  std::lock_guard lock(mutex);
  const size_t length = std::strlen(text);
  if (std::strcmp(path, "-") == 0) {
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    return;
  }
  // Opened without blocking: a FIFO with no reader must not stall the caller
  // (the text is then dropped, as with no debugger listening).
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t done = 0; done < length;) {
    const ssize_t wrote = ::write(fd, text + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  ::close(fd);
}
