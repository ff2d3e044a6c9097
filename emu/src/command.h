// Shared pieces of the firmware's command handling: a reader that checks a
// packet's fields, and the reply a command handler gives.
#ifndef VLYN_EMU_COMMAND_H
#define VLYN_EMU_COMMAND_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player_config.h"
#include "vlyn/flash/geometry.h"

namespace vlyn::emu {

class PlayerMedia;

inline constexpr uint8_t kClassDevice = 0;
inline constexpr uint8_t kClassNand = 1;
inline constexpr uint8_t kClassMmc = 2;
inline constexpr uint8_t kDirIn = 0x80;
inline constexpr uint8_t kDirOut = 0x40;

// Reads little-endian fields of one packet and remembers which bytes they
// covered, so that every byte no field covers can be checked to be zero.
class PacketReader {
 public:
  PacketReader(const uint8_t* data, uint32_t length)
      : data_(data), length_(length), used_(length, false) {}

  uint32_t length() const { return length_; }
  uint32_t u8(uint32_t offset) { return field(offset, 1); }
  uint32_t u16(uint32_t offset) { return field(offset, 2); }
  uint32_t u24(uint32_t offset) { return field(offset, 3); }
  uint32_t u32(uint32_t offset) { return field(offset, 4); }
  const uint8_t* bytes(uint32_t offset, uint32_t count) {
    field(offset, count);
    return data_ + offset;
  }
  // Empty when every byte outside the fields read is 0, else which byte is not.
  std::string unlistedBytesError() const;

 private:
  uint32_t field(uint32_t offset, uint32_t size);

  const uint8_t* data_;
  uint32_t length_;
  std::vector<bool> used_;
};

// What the firmware does after accepting (or refusing) a command packet.
struct Reply {
  enum class Kind {
    Refuse,    // the packet is not accepted: its transfer fails
    Answer,    // the next read gets `answer`, padded with zeros to readLength
    DataOut,   // the next write is a data phase of exactly dataLength bytes
    FailNext,  // accepted, but the following data phase (read or write) fails
  };
  Kind kind = Kind::Refuse;
  std::string reason;           // Refuse, FailNext
  std::vector<uint8_t> answer;  // Answer
  uint32_t readLength = 0;      // Answer: the only read length accepted
  uint32_t dataLength = 0;      // DataOut
  // DataOut: consumes the data phase; returns an empty string on success, else
  // why the data phase fails.
  std::function<std::string(const uint8_t*)> consume;

  static Reply refuse(std::string why) {
    Reply r;
    r.reason = std::move(why);
    return r;
  }
  // An answer read in one transfer rounded up to whole 64-byte units.
  static Reply answerOf(std::vector<uint8_t> bytes) {
    const uint32_t length = static_cast<uint32_t>((bytes.size() + 63) / 64 * 64);
    return answerOf(std::move(bytes), length);
  }
  static Reply answerOf(std::vector<uint8_t> bytes, uint32_t readLength) {
    Reply r;
    r.kind = Kind::Answer;
    r.answer = std::move(bytes);
    r.readLength = readLength;
    return r;
  }
  static Reply dataOut(uint32_t length, std::function<std::string(const uint8_t*)> consume) {
    Reply r;
    r.kind = Kind::DataOut;
    r.dataLength = length;
    r.consume = std::move(consume);
    return r;
  }
  static Reply failNext(std::string why) {
    Reply r;
    r.kind = Kind::FailNext;
    r.reason = std::move(why);
    return r;
  }
};

// What the command handlers work on.
struct FirmwareContext {
  const PlayerConfig& config;
  const FlashGeometry& geometry;  // the flashType row
  PlayerMedia& media;             // opened with the player
};

inline void Put24(std::vector<uint8_t>& out, uint32_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
  out[offset + 2] = static_cast<uint8_t>(value >> 16);
}
inline void Put32(std::vector<uint8_t>& out, uint32_t offset, uint32_t value) {
  Put24(out, offset, value);
  out[offset + 3] = static_cast<uint8_t>(value >> 24);
}

// Class 0: information, power, chip identity.
Reply HandleDeviceCommand(FirmwareContext& context, PacketReader& packet);
// Class 1: the NAND page and block commands.
Reply HandleNandCommand(FirmwareContext& context, PacketReader& packet);
// Class 2: the MMC card commands.
Reply HandleMmcCommand(FirmwareContext& context, PacketReader& packet);

}  // namespace vlyn::emu

#endif  // VLYN_EMU_COMMAND_H
