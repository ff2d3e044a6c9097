// The connection a command works over: opened in the constructor, closed in
// the destructor.
#ifndef VLYNCTL_SESSION_H
#define VLYNCTL_SESSION_H

#include "vlyn.h"

namespace vlynctl {

class Session {
 public:
  // Opens the first player that answers (VlynOpenDriver with `mode`). When none
  // does, prints why to standard error and ok() is false.
  explicit Session(DEVICE_STATUS mode = DEVICE_STATUS_NORMAL);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return open_; }

 private:
  bool open_ = false;
};

// Prints "vlynctl: <message>" to standard error.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vlynctl

#endif  // VLYNCTL_SESSION_H
