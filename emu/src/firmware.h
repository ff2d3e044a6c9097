// The player's firmware: takes command packets and data phases from writes,
// hands answers to reads, and refuses whatever it does not accept.
//
// Each accepted packet leaves at most one follow-up: an answer for the next
// read (which must request exactly its rounded length), or a data phase that
// the next write must deliver with exactly the announced length. A refused
// transfer, a timed-out transfer and a new packet all drop the follow-up.
#ifndef VLYN_EMU_FIRMWARE_H
#define VLYN_EMU_FIRMWARE_H

#include <cstdint>
#include <string>

#include "command.h"

namespace vlyn::emu {

class Firmware {
 public:
  Firmware(const PlayerConfig& config, PlayerMedia& media);

  // One write. Returns an empty string when accepted, else why it is refused.
  std::string write(const uint8_t* data, uint32_t length);
  // One read of `length` bytes into `data`. Empty when answered, else why not.
  std::string read(uint8_t* data, uint32_t length);
  // Forgets the pending answer or data phase (a transfer that never completed).
  void reset() { pending_.kind = Reply::Kind::None; }

 private:
  Reply dispatch(const uint8_t* data, uint32_t length);

  FirmwareContext context_;
  Reply pending_;  // the follow-up of the last accepted packet; kind None when there is none
};

}  // namespace vlyn::emu

#endif  // VLYN_EMU_FIRMWARE_H
