// OutputDebugStringA: the debugger's output is the file VLYN_DEBUG_LOG.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  const char* path = std::getenv("VLYN_DEBUG_LOG");
  if (!path || !*path) return;                      // no debugger attached: the text goes nowhere
  static std::mutex* const mutex = new std::mutex;  // keeps concurrent texts whole
  std::lock_guard lock(*mutex);
  const size_t length = std::strlen(text);
  if (std::strcmp(path, "-") == 0) {
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    return;
  }
  if (std::FILE* log = std::fopen(path, "ab")) {
    std::fwrite(text, 1, length, log);
    std::fclose(log);
  }
}
