#include "firmware.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace vlyn::emu {

uint32_t PacketReader::field(uint32_t offset, uint32_t size) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < size && offset + i < length_; ++i) {
    used_[offset + i] = true;
    if (i < 4) value |= uint32_t{data_[offset + i]} << (8 * i);
  }
  return value;
}

std::string PacketReader::unlistedBytesError() const {
  for (uint32_t i = 0; i < length_; ++i) {
    if (!used_[i] && data_[i] != 0) return "packet byte " + std::to_string(i) + " must be 0";
  }
  return {};
}

Firmware::Firmware(const PlayerConfig& config, PlayerMedia& media)
    : context_{config, flashGeometryTable[config.flashType], media} {}

Reply Firmware::dispatch(const uint8_t* data, uint32_t length) {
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
  std::optional<Reply> pending = std::move(pending_);
  pending_.reset();
  if (pending && pending->kind == Reply::Kind::DataOut) {
    if (length != pending->dataLength) {
      return "data phase of " + std::to_string(length) + " bytes, expected " +
             std::to_string(pending->dataLength);
    }
    try {
      return pending->consume(data);
    } catch (const std::exception& e) {
      return std::string("media unavailable: ") + e.what();
    }
  }
  if (pending && pending->kind == Reply::Kind::FailNext) return pending->reason;
  // Otherwise a new packet; an answer nobody read is dropped.
  Reply reply;
  try {
    reply = dispatch(data, length);
  } catch (const std::exception& e) {
    return std::string("media unavailable: ") + e.what();
  }
  if (reply.kind == Reply::Kind::Refuse) return reply.reason;
  pending_ = std::move(reply);
  return {};
}

std::string Firmware::read(uint8_t* data, uint32_t length) {
  std::optional<Reply> pending = std::move(pending_);
  pending_.reset();
  if (length % 64 != 0)
    return "read of " + std::to_string(length) + " bytes, not whole 64-byte units";
  if (!pending) return "read with no answer pending";
  if (pending->kind == Reply::Kind::FailNext) return pending->reason;
  if (pending->kind != Reply::Kind::Answer) return "read while a data phase is expected";
  if (length != pending->readLength) {
    return "read of " + std::to_string(length) + " bytes, the answer is " +
           std::to_string(pending->readLength);
  }
  const size_t answered = std::min<size_t>(pending->answer.size(), length);
  std::memcpy(data, pending->answer.data(), answered);
  std::memset(data + answered, 0, length - answered);
  return {};
}

}  // namespace vlyn::emu
