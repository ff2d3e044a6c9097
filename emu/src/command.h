// Shared pieces of the firmware's command handling: a reader that checks a
// packet's fields, and the reply a command handler gives.
#ifndef VLYN_EMU_COMMAND_H
#define VLYN_EMU_COMMAND_H

#include <array>
#include <cstdint>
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
// covered, so that every byte no field covers can be checked to be zero. The
// fields of every command lie in its first 64 bytes (no packet is longer than
// 24 bytes); bytes past them count as covered by no field.
class PacketReader {
 public:
  static constexpr uint32_t kTrackedBytes = 64;

  PacketReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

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
  std::string unlistedBytesError() const {
    for (uint32_t i = 0; i < length_; ++i) {
      if (data_[i] != 0 && (i >= kTrackedBytes || (used_ >> i & 1) == 0)) return byteError(i);
    }
    return {};
  }

 private:
  static std::string byteError(uint32_t i);
  // The little-endian value of the field's bytes inside the packet (at most
  // its first four), marking them covered.
  uint32_t field(uint32_t offset, uint32_t size) {
    if (offset >= length_) return 0;
    const uint32_t inside = size < length_ - offset ? size : length_ - offset;
    if (offset < kTrackedBytes) {
      const uint32_t tracked = inside < kTrackedBytes - offset ? inside : kTrackedBytes - offset;
      used_ |= (tracked == 64 ? ~uint64_t{0} : (uint64_t{1} << tracked) - 1) << offset;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < inside && i < 4; ++i) value |= uint32_t{data_[offset + i]} << (8 * i);
    return value;
  }

  const uint8_t* data_;
  uint32_t length_;
  uint64_t used_ = 0;  // bit i: byte i lies in a field read
};

struct FirmwareContext;
struct Reply;

// Takes a data phase's bytes for `reply`; null when taken, else why the data
// phase fails.
using DataSink = const char* (*)(FirmwareContext& context, const Reply& reply, const uint8_t* data);
// Writes a deferred answer's `answerSize` bytes into `out` when the answer is
// read; null when written, else why the read fails.
using AnswerSource = const char* (*)(FirmwareContext& context, const Reply& reply, uint8_t* out);

// What the firmware does after accepting (or refusing) a command packet. Plain
// fields and function pointers: an accepted packet costs no allocation, except
// answers longer than kInlineAnswer that are built when the packet arrives.
struct Reply {
  enum class Kind {
    None,      // nothing pending (the firmware's state between commands)
    Refuse,    // the packet is not accepted: its transfer fails
    Answer,    // the next read gets the answer, padded with zeros to readLength
    DataOut,   // the next write is a data phase of exactly dataLength bytes
    FailNext,  // accepted, but the following data phase (read or write) fails
  };
  static constexpr uint32_t kInlineAnswer = 64;

  Kind kind = Kind::Refuse;
  std::string reason;       // Refuse, FailNext
  uint32_t readLength = 0;  // Answer: the only read length accepted
  uint32_t dataLength = 0;  // DataOut
  // Answer: `answerSize` bytes from `source` (written at read time), else from
  // `large` when it holds them, else from the context's shortAnswer.
  uint32_t answerSize = 0;
  std::vector<uint8_t> large;
  AnswerSource source = nullptr;
  DataSink sink = nullptr;  // DataOut
  // What the source or the sink works on: pages or sectors, a byte offset.
  uint32_t first = 0, count = 0, offset = 0;

  static Reply refuse(std::string why) {
    Reply r;
    r.reason = std::move(why);
    return r;
  }
  // A short answer: the first `size` bytes (at most kInlineAnswer) of the
  // context's shortAnswer, which the handler filled in after
  // FirmwareContext::startShortAnswer(); read in one transfer rounded up to
  // whole 64-byte units.
  static Reply answerOf(uint32_t size) {
    Reply r;
    r.kind = Kind::Answer;
    r.answerSize = size;
    r.readLength = (size + 63) / 64 * 64;
    return r;
  }
  // An answer of any length, read as exactly `readLength` bytes.
  static Reply answerOf(std::vector<uint8_t> bytes, uint32_t readLength) {
    Reply r;
    r.kind = Kind::Answer;
    r.answerSize = static_cast<uint32_t>(bytes.size());
    r.large = std::move(bytes);
    r.readLength = readLength;
    return r;
  }
  // An answer of `size` bytes that `source` writes at read time.
  static Reply answerFrom(AnswerSource source, uint32_t size, uint32_t readLength) {
    Reply r;
    r.kind = Kind::Answer;
    r.answerSize = size;
    r.source = source;
    r.readLength = readLength;
    return r;
  }
  static Reply dataOut(uint32_t length, DataSink sink) {
    Reply r;
    r.kind = Kind::DataOut;
    r.dataLength = length;
    r.sink = sink;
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
  uint32_t dccVersion;            // config.firmwareDccVersion(): fixed while the handle is open
  // The bytes of a short answer (Reply::answerOf(size)). Kept here rather than
  // in the Reply, so that the reply is not copied with bytes just stored one by
  // one (a load that cannot take them from the store buffer waits for every
  // store before it, such as a whole erased block). One answer is pending at
  // most, and a new packet drops it.
  std::array<uint8_t, Reply::kInlineAnswer> shortAnswer{};

  // The zero-filled short answer for a handler to fill in.
  uint8_t* startShortAnswer() {
    shortAnswer.fill(0);
    return shortAnswer.data();
  }
};

inline void Put24(uint8_t* out, uint32_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
  out[offset + 2] = static_cast<uint8_t>(value >> 16);
}
inline void Put32(uint8_t* out, uint32_t offset, uint32_t value) {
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
