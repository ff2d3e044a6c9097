// Device-level commands (class 0): each packet is three bytes, opcode, 0, 0.
#include "command.h"

namespace vlyn::emu {
namespace {

constexpr uint8_t kGetInfo = 0x03;
constexpr uint8_t kGetPower = 0x0A;
constexpr uint8_t kGetChipId = 0x0C;

Reply InfoAnswer(FirmwareContext& context) {
  const auto entries = InfoEntriesOf(context.config);
  uint8_t* answer = context.startShortAnswer();
  // The count says how many entries the firmware has; only ten fit the answer.
  Put24(answer, 0, static_cast<uint32_t>(entries.size() & 0xFFFFFF));
  for (uint32_t i = 0; i < entries.size() && i < kInfoAnswerEntries; ++i) {
    Put24(answer, 3 + 6 * i, entries[i].first);
    Put24(answer, 6 + 6 * i, entries[i].second);
  }
  return Reply::answerOf(64);
}

}  // namespace

Reply HandleDeviceCommand(FirmwareContext& context, PacketReader& packet) {
  if (packet.length() != 3) return Reply::refuse("device command packet must be 3 bytes");
  const uint32_t opcode = packet.u8(0);
  packet.u8(1);  // the class
  if (packet.u8(2) != 0) return Reply::refuse("device command with a direction flag");
  switch (opcode) {
    case kGetInfo:
      return InfoAnswer(context);
    case kGetPower:
      Put24(context.startShortAnswer(), 0, context.config.power);
      return Reply::answerOf(3);
    case kGetChipId: {
      // Byte 0 is the chip's revision, bytes 1-2 the chip word.
      uint8_t* answer = context.startShortAnswer();
      answer[0] = 0x01;
      answer[1] = static_cast<uint8_t>(context.config.chipWord);
      answer[2] = static_cast<uint8_t>(context.config.chipWord >> 8);
      return Reply::answerOf(3);
    }
    default:
      return Reply::refuse("unknown device command");
  }
}

}  // namespace vlyn::emu
