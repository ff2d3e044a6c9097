#include "session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vlynctl {

void PrintError(const char* format, ...) {
  std::fputs("vlynctl: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

Session::Session(DEVICE_STATUS mode) {
  open_ = VlynOpenDriver(mode) != 0;
  if (open_) return;
  const char* player = std::getenv("VLYN_PLAYER");
  if (player == nullptr || *player == '\0') {
    PrintError("no player attached: VLYN_PLAYER is not set (set it to a player directory)");
  } else {
    PrintError("no player answers at VLYN_PLAYER=%s (unplugged, or another device number?)",
               player);
  }
}

Session::~Session() {
  if (open_) VlynCloseDriver();
}

}  // namespace vlynctl
