// Framing shared by every vendor command packet and answer.
#ifndef VLYN_FRAME_PACKET_H
#define VLYN_FRAME_PACKET_H

#include <cstdint>

namespace vlyn {

// Byte 1 of a packet: the command class.
inline constexpr uint8_t CLASS_DEVICE = 0;
inline constexpr uint8_t CLASS_NAND = 1;
inline constexpr uint8_t CLASS_MMC = 2;

// Byte 2 of a packet: the direction flag.
inline constexpr uint8_t DIR_IN = 0x80;
inline constexpr uint8_t DIR_OUT = 0x40;

// Little-endian 16- and 24-bit fields of packets and answers.
inline uint32_t Get16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t Get24(const uint8_t* p) {
  return Get16(p) | uint32_t(p[2]) << 16;
}
inline uint32_t Get32(const uint8_t* p) {
  return Get24(p) | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put24(uint8_t* p, uint32_t v) {
  Put16(p, v);
  p[2] = uint8_t(v >> 16);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put24(p, v);
  p[3] = uint8_t(v >> 24);
}

// Sends a command packet and, when answerLength is non-zero, reads its answer.
// Returns false when a transfer failed; the answer is read only after a
// successful write.
bool SendCommand(const uint8_t* packet, uint32_t packetLength, uint8_t* answer = nullptr,
                 uint32_t answerLength = 0);

}  // namespace vlyn

#endif  // VLYN_FRAME_PACKET_H
