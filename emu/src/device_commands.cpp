// Device-level commands (class 0): each packet is three bytes, opcode, 0, 0.
#include "command.h"

namespace vlyn::emu {
namespace {

constexpr uint8_t kGetInfo = 0x03;
constexpr uint8_t kGetPower = 0x0A;
constexpr uint8_t kGetChipId = 0x0C;

std::vector<uint8_t> InfoAnswer(const PlayerConfig& config) {
  const auto entries = InfoEntriesOf(config);
  std::vector<uint8_t> answer(64, 0);
  // The count says how many entries the firmware has; only ten fit the answer.
  Put24(answer, 0, static_cast<uint32_t>(entries.size() & 0xFFFFFF));
  for (uint32_t i = 0; i < entries.size() && i < kInfoAnswerEntries; ++i) {
    Put24(answer, 3 + 6 * i, entries[i].first);
    Put24(answer, 6 + 6 * i, entries[i].second);
  }
  return answer;
}

}  // namespace

Reply HandleDeviceCommand(FirmwareContext& context, PacketReader& packet) {
  if (packet.length() != 3) return Reply::refuse("device command packet must be 3 bytes");
  const uint32_t opcode = packet.u8(0);
  packet.u8(1);  // the class
  if (packet.u8(2) != 0) return Reply::refuse("device command with a direction flag");
  switch (opcode) {
    case kGetInfo:
      return Reply::answerOf(InfoAnswer(context.config));
    case kGetPower: {
      std::vector<uint8_t> answer(3, 0);
      Put24(answer, 0, context.config.power);
      return Reply::answerOf(std::move(answer));
    }
    case kGetChipId: {
      // Byte 0 is the chip's revision, bytes 1-2 the chip word.
      std::vector<uint8_t> answer{0x01, static_cast<uint8_t>(context.config.chipWord),
                                  static_cast<uint8_t>(context.config.chipWord >> 8)};
      return Reply::answerOf(std::move(answer));
    }
    default:
      return Reply::refuse("unknown device command");
  }
}

}  // namespace vlyn::emu
