/*
 * Carries out the firmware's side of each transfer. write() does one of three things: it completes
 * a pending data phase through the reply's sink, fails it with the FailNext reason, or treats the
 * bytes as a new packet, which dispatch() routes by byte 1 to a class handler. read() serves only
 * a pending Answer, taking its bytes from the reply's source, its large vector or the context's
 * shortAnswer, and zero-pads up to the read length. Both clear the pending kind before anything
 * else, so every transfer, accepted or refused, uses up the follow-up. Exceptions from the media
 * become refusal strings.
 */
#include "firmware.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace vlyn::emu {

std::string PacketReader::byteError(uint32_t i) {
  return "packet byte " + std::to_string(i) + " must be 0";
}

Firmware::Firmware(const PlayerConfig& config, PlayerMedia& media)
    : context_{config, flashGeometryTable[config.flashType], media, config.firmwareDccVersion()} {
  // A default Reply is Refuse, so the kind is set to None: nothing is pending before the first
  // packet.
  pending_.kind = Reply::Kind::None;
}

Reply Firmware::dispatch(const uint8_t* data, uint32_t length) {
  // Shorter packets are refused before data[1] is read, so the class byte always exists.
  if (length < 3) return Reply::refuse("packet of " + std::to_string(length) + " bytes");
  PacketReader packet(data, length);
  switch (data[1]) {
    case kClassDevice:
      return HandleDeviceCommand(context_, packet);
    case kClassNand:
      return HandleNandCommand(context_, packet);
    case kClassMmc:
      return HandleMmcCommand(context_, packet);
    default:
      return Reply::refuse("unknown command class " + std::to_string(data[1]));
  }
}

std::string Firmware::write(const uint8_t* data, uint32_t length) {
  // Every write ends the follow-up of the packet before it.
  const Reply::Kind pending = pending_.kind;
  pending_.kind = Reply::Kind::None;
  if (pending == Reply::Kind::DataOut) {
    // Because pending was already cleared, a wrong-length data phase is lost for good, and the
    // next write counts as a new packet.
    if (length != pending_.dataLength) {
      return "data phase of " + std::to_string(length) + " bytes, expected " +
             std::to_string(pending_.dataLength);
    }
    try {
      const char* error = pending_.sink(context_, pending_, data);
      return error != nullptr ? std::string(error) : std::string();
    } catch (const std::exception& e) {
      return std::string("media unavailable: ") + e.what();
    }
  }
  if (pending == Reply::Kind::FailNext) return pending_.reason;
  // Otherwise a new packet; an answer nobody read is dropped.
  try {
    // The assignment replaces any answer that was never read.
    pending_ = dispatch(data, length);
  } catch (const std::exception& e) {
    pending_.kind = Reply::Kind::None;
    return std::string("media unavailable: ") + e.what();
  }
  if (pending_.kind == Reply::Kind::Refuse) {
    // A refusal leaves nothing pending; only its reason goes back to the caller.
    pending_.kind = Reply::Kind::None;
    return pending_.reason;
  }
  return {};
}

std::string Firmware::read(uint8_t* data, uint32_t length) {
  const Reply::Kind pending = pending_.kind;
  pending_.kind = Reply::Kind::None;
  // A read that is not a whole number of 64-byte units is refused even when an answer is pending,
  // and that answer is dropped.
  if (length % 64 != 0)
    return "read of " + std::to_string(length) + " bytes, not whole 64-byte units";
  if (pending == Reply::Kind::None) return "read with no answer pending";
  if (pending == Reply::Kind::FailNext) return pending_.reason;
  if (pending != Reply::Kind::Answer) return "read while a data phase is expected";
  if (length != pending_.readLength) {
    return "read of " + std::to_string(length) + " bytes, the answer is " +
           std::to_string(pending_.readLength);
  }
  if (pending_.answerSize > length) return "answer longer than its read";
  const uint32_t answered = pending_.answerSize;
  if (pending_.source != nullptr) {
    try {
      if (const char* error = pending_.source(context_, pending_, data)) return error;
    } catch (const std::exception& e) {
      return std::string("media unavailable: ") + e.what();
    }
  } else {
    const uint8_t* answer =
        pending_.large.empty() ? context_.shortAnswer.data() : pending_.large.data();
    std::memcpy(data, answer, answered);
  }
  // For example, answerOf(3) is read as 64 bytes: 3 bytes are copied and 61 are zeroed.
  std::memset(data + answered, 0, length - answered);
  return {};
}

}  // namespace vlyn::emu
