// Sending a command packet and reading its answer.
#include "vlyn/frame/packet.h"

#include "vlyn.h"

namespace vlyn {

bool SendCommand(const uint8_t* packet, uint32_t packetLength, uint8_t* answer,
                 uint32_t answerLength) {
  // The transport never writes into the bytes it sends.
  if (!VlynDDWrite(const_cast<uint8_t*>(packet), packetLength)) return false;
  if (answerLength == 0) return true;
  return VlynDDRead(answer, answerLength) != 0;
}

}  // namespace vlyn
