// NAND commands (class 1). Packets carry page addresses (page number x 512) and
// little-endian fields on three-byte boundaries; every byte that no field
// covers must be 0, the drive byte must be 0, and the direction byte must be
// the command's flag when the firmware's DCC version is above 0x100, else 0.
#include <cstring>
#include <string>

#include "command.h"
#include "nand_flash.h"
#include "player_media.h"

namespace vlyn::emu {
namespace {

constexpr uint8_t kWritePage = 0x00;
constexpr uint8_t kWritePages = 0x01;
constexpr uint8_t kReadPages = 0x03;
constexpr uint8_t kEraseBlock = 0x04;
constexpr uint8_t kQueryType = 0x06;
constexpr uint8_t kReadTags = 0x0C;

constexpr uint32_t kPageBytes = NandFlash::kPageBytes;  // the only page stride accepted
constexpr uint32_t kDataBytes = NandFlash::kDataBytes;
constexpr uint32_t kHalfBytes = 264;  // half a page of an 8-page-per-block flash
constexpr uint32_t kTagBytes = 6;

// Why a command fails when flash.img no longer holds the whole flash.
constexpr char kImageBroken[] = "flash.img is shorter than the flash";

// Erase answer byte 3: the flash chip's status register after the erase.
constexpr uint8_t kChipReady = 0xC0;
constexpr uint8_t kChipFailed = 0xC1;

uint32_t Units(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + 63) / 64);
}

uint64_t PageCount(const FirmwareContext& context) {
  return uint64_t{context.geometry.pagesPerBlock} * context.geometry.blockCount;
}

bool EightPageRow(const FirmwareContext& context) {
  return context.geometry.index <= 2;
}

// The type-query answer from which the library identifies the configured row.
Reply TypeAnswer(FirmwareContext& context) {
  uint8_t* answer = context.startShortAnswer();
  if (context.config.flashAnswer) {
    std::memcpy(answer, context.config.flashAnswer->data(), 6);
    return Reply::answerOf(6);
  }
  // The rows with a chip of their own report its device code. The 8-page chips
  // report codes the library does not know: it answers "unknown" for them, and
  // the host names the row itself.
  struct DeviceCode {
    uint32_t row;
    uint8_t code;
  };
  constexpr DeviceCode kDeviceCodes[] = {{0, 0x6E}, {1, 0xEA}, {2, 0xE3}, {3, 0xE6},
                                         {4, 0x73}, {5, 0x75}, {7, 0x76}, {11, 0x79}};
  constexpr uint8_t kMaker = 0xEC;
  const uint32_t row = context.geometry.index;
  for (const DeviceCode& chip : kDeviceCodes) {
    if (chip.row == row) {
      answer[3] = kMaker;
      answer[4] = chip.code;
      return Reply::answerOf(6);
    }
  }
  answer[4] = static_cast<uint8_t>(4 * (row - 3));  // maker 0: capacity in 4 MiB units
  return Reply::answerOf(6);
}

// The common head: opcode, class, direction; then the drive byte.
std::string CheckHead(const FirmwareContext& context, PacketReader& packet, uint32_t length,
                      uint8_t flag, uint32_t driveOffset) {
  if (packet.length() != length) {
    return "NAND command " + std::to_string(packet.u8(0)) + " must be " + std::to_string(length) +
           " bytes, not " + std::to_string(packet.length());
  }
  packet.u8(0);
  packet.u8(1);
  const uint8_t expected = context.dccVersion > 0x100 ? flag : 0;
  if (packet.u8(2) != expected) return "NAND direction byte must be " + std::to_string(expected);
  if (packet.u8(driveOffset) != 0) return "NAND drive must be 0";
  return {};
}

std::string CheckRest(const PacketReader& packet) {
  return packet.unlistedBytesError();
}

// Checks that `count` pages from flash address `address` lie in the flash.
std::string CheckPageRange(const FirmwareContext& context, uint32_t address, uint32_t count) {
  if (address % kDataBytes != 0) return "flash address is not a page address";
  const uint64_t page = address / kDataBytes;
  if (count == 0) return "page count is 0";
  if (count > context.geometry.pagesPerBlock) return "more pages than one block in one transfer";
  if (page + count > PageCount(context)) return "pages beyond the end of the flash";
  return {};
}

// Data phase of a page write: the whole raw page.
const char* ProgramPage(FirmwareContext& context, const Reply& reply, const uint8_t* data) {
  return context.media.flash().program(reply.first, 0, data, kPageBytes) ? nullptr : kImageBroken;
}

// Data phase of a half-page write: the first half carries data bytes 0-255 and
// spare bytes 0-7, the second half data bytes 256-511 and spare bytes 8-15.
const char* ProgramHalfPage(FirmwareContext& context, const Reply& reply, const uint8_t* data) {
  NandFlash& flash = context.media.flash();
  const uint32_t half = reply.offset;
  const uint32_t spare = kDataBytes + (half == 0 ? 0 : 8);
  const bool ok = flash.program(reply.first, half, data, kDataBytes / 2) &&
                  flash.program(reply.first, spare, data + kDataBytes / 2, 8);
  return ok ? nullptr : kImageBroken;
}

// Data phase of a pages write: `count` raw pages from page `first`.
const char* ProgramPages(FirmwareContext& context, const Reply& reply, const uint8_t* data) {
  return context.media.flash().programPages(reply.first, reply.count, data) ? nullptr
                                                                            : kImageBroken;
}

// Answer of a pages read, read from the flash straight into the reader's buffer.
const char* ReadPagesInto(FirmwareContext& context, const Reply& reply, uint8_t* out) {
  return context.media.flash().readPages(reply.first, reply.count, out) ? nullptr : kImageBroken;
}

Reply WritePage(FirmwareContext& context, PacketReader& packet) {
  if (auto error = CheckHead(context, packet, 15, kDirOut, 12); !error.empty()) {
    return Reply::refuse(error);
  }
  const uint32_t address = packet.u32(3);
  const uint32_t length = packet.u16(9);
  if (auto error = CheckRest(packet); !error.empty()) return Reply::refuse(error);
  const uint32_t page = address / kDataBytes;
  if (page >= PageCount(context)) return Reply::refuse("page beyond the end of the flash");
  if (length == kPageBytes) {
    if (address % kDataBytes != 0) return Reply::refuse("flash address is not a page address");
    Reply reply = Reply::dataOut(kPageBytes, ProgramPage);
    reply.first = page;
    return reply;
  }
  if (length == kHalfBytes) {
    if (!EightPageRow(context))
      return Reply::refuse("half-page write on a flash without 8-page blocks");
    const uint32_t half = address % kDataBytes;
    if (half != 0 && half != kDataBytes / 2) {
      return Reply::refuse("half-page address is neither a page nor a half page");
    }
    Reply reply = Reply::dataOut(kHalfBytes, ProgramHalfPage);
    reply.first = page;
    reply.offset = half;
    return reply;
  }
  return Reply::refuse("page write of " + std::to_string(length) + " bytes");
}

// Reads the layout shared by 0x01 and 0x03.
struct PagesPacket {
  uint32_t address, stride, count, units;
};

std::string ReadPagesPacket(FirmwareContext& context, PacketReader& packet, uint8_t flag,
                            PagesPacket* out) {
  if (auto error = CheckHead(context, packet, 21, flag, 18); !error.empty()) return error;
  out->address = packet.u32(3);
  out->stride = packet.u16(9);
  out->count = packet.u24(12);
  out->units = packet.u24(15);
  if (auto error = CheckRest(packet); !error.empty()) return error;
  if (out->stride != kPageBytes) return "page stride must be 528";
  if (auto error = CheckPageRange(context, out->address, out->count); !error.empty()) return error;
  if (out->units != Units(uint64_t{out->stride} * out->count)) {
    return "64-byte units do not match stride x count";
  }
  return {};
}

Reply WritePages(FirmwareContext& context, PacketReader& packet) {
  PagesPacket p{};
  if (auto error = ReadPagesPacket(context, packet, kDirOut, &p); !error.empty()) {
    return Reply::refuse(error);
  }
  Reply reply = Reply::dataOut(kPageBytes * p.count, ProgramPages);
  reply.first = p.address / kDataBytes;
  reply.count = p.count;
  return reply;
}

Reply ReadPages(FirmwareContext& context, PacketReader& packet) {
  PagesPacket p{};
  if (auto error = ReadPagesPacket(context, packet, kDirIn, &p); !error.empty()) {
    return Reply::refuse(error);
  }
  // The pages are copied when the answer is read, straight into the reader's
  // buffer. A flash.img cut short refuses the packet, as a read of the pages
  // would: the image is cut from its end, so the last byte of the last page
  // tells.
  const uint32_t first = p.address / kDataBytes;
  uint8_t probe = 0;
  if (!context.media.flash().read(first + p.count - 1, kPageBytes - 1, &probe, 1)) {
    return Reply::refuse(kImageBroken);
  }
  Reply reply = Reply::answerFrom(ReadPagesInto, kPageBytes * p.count, p.units * 64);
  reply.first = first;
  reply.count = p.count;
  return reply;
}

Reply EraseBlock(FirmwareContext& context, PacketReader& packet) {
  if (auto error = CheckHead(context, packet, 15, kDirOut, 12); !error.empty()) {
    return Reply::refuse(error);
  }
  const uint32_t address = packet.u32(3);
  const uint32_t pagesPerBlock = packet.u16(9);
  if (auto error = CheckRest(packet); !error.empty()) return Reply::refuse(error);
  if (pagesPerBlock != context.geometry.pagesPerBlock) {
    return Reply::refuse("pages per block do not match the flash");
  }
  const uint64_t blockBytes = uint64_t{pagesPerBlock} * kDataBytes;
  if (address % blockBytes != 0) return Reply::refuse("erase address is not a block address");
  const uint64_t block = address / blockBytes;
  if (block >= context.geometry.blockCount)
    return Reply::refuse("block beyond the end of the flash");
  // A block that refuses to erase answers status 1 and stays as it is; any
  // other erase that cannot reach the block (flash.img cut short) refuses the
  // packet. For the refusing block the last byte of the block tells.
  NandFlash& flash = context.media.flash();
  const uint32_t blockNumber = static_cast<uint32_t>(block);
  bool erased = false;
  if (flash.eraseFails(blockNumber)) {
    uint8_t probe = 0;
    if (!flash.read((blockNumber + 1) * pagesPerBlock - 1, kPageBytes - 1, &probe, 1)) {
      return Reply::refuse(kImageBroken);
    }
  } else {
    if (!flash.erase(blockNumber)) return Reply::refuse(kImageBroken);
    erased = true;
  }
  uint8_t* answer = context.startShortAnswer();
  Put24(answer, 0, erased ? 0 : 1);
  answer[3] = erased ? kChipReady : kChipFailed;
  return Reply::answerOf(6);
}

Reply QueryType(FirmwareContext& context, PacketReader& packet) {
  if (auto error = CheckHead(context, packet, 6, kDirIn, 3); !error.empty()) {
    return Reply::refuse(error);
  }
  if (auto error = CheckRest(packet); !error.empty()) return Reply::refuse(error);
  return TypeAnswer(context);
}

Reply ReadTags(FirmwareContext& context, PacketReader& packet) {
  if (auto error = CheckHead(context, packet, 24, kDirIn, 21); !error.empty()) {
    return Reply::refuse(error);
  }
  const uint32_t address = packet.u32(3);
  const uint32_t stride = packet.u16(9);
  const uint32_t count = packet.u24(12);
  const uint32_t blockBytes = packet.u24(15);
  const uint32_t units = packet.u24(18);
  if (auto error = CheckRest(packet); !error.empty()) return Reply::refuse(error);
  const uint32_t pagesPerBlock = context.geometry.pagesPerBlock;
  if (stride != kPageBytes) return Reply::refuse("page stride must be 528");
  if (blockBytes != pagesPerBlock * kDataBytes) {
    return Reply::refuse("data bytes per block do not match the flash");
  }
  if (address % blockBytes != 0) return Reply::refuse("tag address is not a block address");
  const uint32_t first = address / blockBytes;
  if (first >= context.geometry.blockCount)
    return Reply::refuse("first block beyond the end of the flash");
  if (count == 0 || count > context.geometry.blockCount)
    return Reply::refuse("block count out of range");
  if (units != Units(uint64_t{kTagBytes} * count))
    return Reply::refuse("64-byte units do not match 6 x count");
  // Tag: spare bytes 4-7 of the block's first page, then its spare bytes 11-12
  // (the second copy of the block address). Blocks past the end read as 0xFF.
  std::vector<uint8_t> answer(size_t{count} * kTagBytes, 0xFF);
  for (uint32_t j = 0; j < count && uint64_t{first} + j < context.geometry.blockCount; ++j) {
    const uint32_t page = (first + j) * pagesPerBlock;
    uint8_t* tag = answer.data() + size_t{j} * kTagBytes;
    if (!context.media.flash().read(page, kDataBytes + 4, tag, 4) ||
        !context.media.flash().read(page, kDataBytes + 11, tag + 4, 2)) {
      return Reply::refuse(kImageBroken);
    }
  }
  return Reply::answerOf(std::move(answer), units * 64);
}

}  // namespace

Reply HandleNandCommand(FirmwareContext& context, PacketReader& packet) {
  switch (packet.u8(0)) {
    case kWritePage:
      return WritePage(context, packet);
    case kWritePages:
      return WritePages(context, packet);
    case kReadPages:
      return ReadPages(context, packet);
    case kEraseBlock:
      return EraseBlock(context, packet);
    case kQueryType:
      return QueryType(context, packet);
    case kReadTags:
      return ReadTags(context, packet);
    default:
      return Reply::refuse("unknown NAND command");
  }
}

}  // namespace vlyn::emu
