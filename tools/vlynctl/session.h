// The connection a command works over: opened in the constructor, closed in
// the destructor.
#ifndef VLYNCTL_SESSION_H
#define VLYNCTL_SESSION_H

#include <cstdint>
#include <string>

#include "vlyn.h"

namespace vlynctl {

class Session {
 public:
  // Opens the first player that answers (VlynOpenDriver with `mode`). When none
  // does, ok() is false and NoPlayerMessage() tells why.
  explicit Session(DEVICE_STATUS mode = DEVICE_STATUS_NORMAL);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return open_; }

  // Identifies the flash of drive 0 (VlynGetFlashSizes). Returns false with a
  // message when the player does not answer or the flash is of no known type.
  bool identifyFlash(std::string* error);
  // The flash types per drive, as the flash calls take them.
  unsigned long* flashTypes() { return flashTypes_; }
  uint32_t flashType() const { return uint32_t(flashTypes_[0]); }

  // The DCC version the player reports (0 when it does not say); decides the
  // direction byte of NAND packets.
  uint32_t dccVersion();

 private:
  bool open_ = false;
  unsigned long flashTypes_[1] = {36};
  bool dccKnown_ = false;
  uint32_t dcc_ = 0;
};

// Why no player answered: the emulated player's own reason when it gave one,
// else the likely causes. Includes the fix.
std::string NoPlayerMessage();

}  // namespace vlynctl

#endif  // VLYNCTL_SESSION_H
