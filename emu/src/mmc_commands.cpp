// MMC card commands (class 2). Every packet starts with the six-byte head
// opcode, 2, direction flag, card number, 0, 0; block addresses are byte
// addresses (block x 512). Reserved bytes must be 0. A packet for card 0 while
// no card is inserted (or for any other card number) is accepted, but the card
// answers the status byte kNoCard and data phases fail.
#include <array>
#include <cstring>

#include "command.h"
#include "mmc_card.h"
#include "player_media.h"

namespace vlyn::emu {
namespace {

constexpr uint8_t kDetect = 0;
constexpr uint8_t kStatus = 1;
constexpr uint8_t kReadCid = 2;
constexpr uint8_t kReadOcr = 3;
constexpr uint8_t kReadCsd = 4;
constexpr uint8_t kProgramCsd = 5;
constexpr uint8_t kReadBlock = 6;
constexpr uint8_t kReadMultiple = 7;
constexpr uint8_t kWriteBlock = 8;
constexpr uint8_t kWriteMultiple = 9;
constexpr uint8_t kErase = 10;

constexpr uint8_t kNoCard = 5;     // status byte: no card answers
constexpr uint8_t kCardError = 1;  // status byte: the card refused the request
constexpr uint32_t kSector = MmcCard::kSectorBytes;

struct Layout {
  uint32_t packetLength;
  uint8_t flag;
};

constexpr Layout kLayouts[] = {
    {6, 0},       {6, 0},       {6, kDirIn},   {6, kDirIn},   {6, kDirIn},   {24, kDirOut},
    {12, kDirIn}, {15, kDirIn}, {12, kDirOut}, {15, kDirOut}, {18, kDirOut},
};

// A status-byte answer of `length` bytes.
Reply StatusAnswer(FirmwareContext& context, uint32_t length, uint8_t status) {
  context.startShortAnswer()[0] = status;
  return Reply::answerOf(length);
}

// The answer carrying a card register (CID or CSD) after the three status bytes.
template <size_t N>
Reply RegisterAnswer(FirmwareContext& context, const std::array<uint8_t, N>& value) {
  static_assert(3 + N <= 21);
  std::memcpy(context.startShortAnswer() + 3, value.data(), N);
  return Reply::answerOf(21);
}

// Data phase of a block write: `count` sectors from sector `first` of card 0
// (the only card a data phase reaches).
const char* WriteSectors(FirmwareContext& context, const Reply& reply, const uint8_t* data) {
  MmcCard* card = context.media.card();
  return card != nullptr && card->write(reply.first, reply.count, data) ? nullptr
                                                                        : "card write failed";
}

// Checks a byte address and block count against the card; empty when valid.
std::string CheckRange(const MmcCard* card, uint32_t address, uint64_t count) {
  if (address % kSector != 0) return "card byte address is not a multiple of 512";
  if (card && address / kSector + count > card->sectors())
    return "card blocks beyond the end of the card";
  return {};
}

}  // namespace

Reply HandleMmcCommand(FirmwareContext& context, PacketReader& packet) {
  const uint32_t opcode = packet.u8(0);
  if (opcode > kErase) return Reply::refuse("unknown card command");
  const Layout& layout = kLayouts[opcode];
  if (packet.length() != layout.packetLength) {
    return Reply::refuse("card command " + std::to_string(opcode) + " must be " +
                         std::to_string(layout.packetLength) + " bytes, not " +
                         std::to_string(packet.length()));
  }
  packet.u8(1);
  if (packet.u8(2) != layout.flag)
    return Reply::refuse("card direction byte must be " + std::to_string(layout.flag));
  // Only card 0 exists; other numbers find no card.
  MmcCard* card = packet.u8(3) == 0 ? context.media.card() : nullptr;

  uint32_t address = 0, last = 0, count = 1;
  const uint8_t* csd = nullptr;
  switch (opcode) {
    case kProgramCsd:
      csd = packet.bytes(6, 16);
      break;
    case kReadBlock:
    case kWriteBlock:
      address = packet.u32(6);
      break;
    case kReadMultiple:
    case kWriteMultiple:
      address = packet.u32(6);
      count = packet.u16(12);
      break;
    case kErase:
      address = packet.u32(6);
      last = packet.u32(12);
      break;
    default:
      break;
  }
  if (auto error = packet.unlistedBytesError(); !error.empty()) return Reply::refuse(error);
  if (opcode >= kReadBlock && opcode <= kWriteMultiple) {
    if (count == 0) return Reply::refuse("card block count is 0");
    if (auto error = CheckRange(card, address, count); !error.empty()) return Reply::refuse(error);
  }
  if (opcode == kErase) {
    if (last % kSector != 0) return Reply::refuse("card byte address is not a multiple of 512");
    if (last < address) return Reply::refuse("card erase range ends before it starts");
    if (auto error = CheckRange(card, last, 1); !error.empty()) return Reply::refuse(error);
    if (auto error = CheckRange(card, address, 1); !error.empty()) return Reply::refuse(error);
  }

  const uint32_t first = address / kSector;
  switch (opcode) {
    case kDetect: {
      if (!card) return StatusAnswer(context, 15, kNoCard);
      uint8_t* answer = context.startShortAnswer();
      Put32(answer, 3, card->sectors());
      answer[9] = card->attribute();
      answer[12] = card->eraseUnit();
      return Reply::answerOf(15);
    }
    case kStatus: {
      uint8_t* answer = context.startShortAnswer();
      const uint16_t word = card ? card->status() : kNoCard;
      answer[0] = static_cast<uint8_t>(word);
      answer[1] = static_cast<uint8_t>(word >> 8);
      return Reply::answerOf(3);
    }
    case kReadCid:
      if (!card) return StatusAnswer(context, 21, kNoCard);
      return RegisterAnswer(context, card->cid());
    case kReadOcr: {
      if (!card) return StatusAnswer(context, 9, kNoCard);
      Put32(context.startShortAnswer(), 3, card->ocr());
      return Reply::answerOf(9);
    }
    case kReadCsd:
      if (!card) return StatusAnswer(context, 21, kNoCard);
      return RegisterAnswer(context, card->csd());
    case kProgramCsd:
      if (!card) return StatusAnswer(context, 3, kNoCard);
      return StatusAnswer(context, 3, card->programCsd(csd) ? 0 : kCardError);
    case kReadBlock:
    case kReadMultiple: {
      if (!card) return Reply::failNext("no card for the data phase");
      std::vector<uint8_t> answer(size_t{count} * kSector);
      card->read(first, count, answer.data());
      return Reply::answerOf(std::move(answer), count * kSector);
    }
    case kWriteBlock:
    case kWriteMultiple: {
      if (!card) return Reply::failNext("no card for the data phase");
      Reply reply = Reply::dataOut(count * kSector, WriteSectors);
      reply.first = first;
      reply.count = count;
      return reply;
    }
    case kErase:
      if (!card) return StatusAnswer(context, 3, kNoCard);
      return StatusAnswer(context, 3, card->erase(first, last / kSector) ? 0 : kCardError);
  }
  return Reply::refuse("unknown card command");
}

}  // namespace vlyn::emu
