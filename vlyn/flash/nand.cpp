#include "vlyn/flash/nand.h"

#include <algorithm>
#include <cstring>

#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/ecc.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/device_queries.h"
#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

constexpr uint32_t kEccHalf = 256;
constexpr uint32_t kEccSpan = 2 * kEccHalf;  // the data bytes the two ECCs cover

NandPacket Head(uint8_t opcode, uint8_t direction, uint32_t length) {
  NandPacket p{};
  p.bytes[0] = opcode;
  p.bytes[1] = CLASS_NAND;
  p.bytes[2] = NandDirection(direction);
  p.length = length;
  return p;
}

// The staging buffer of `drive` when it holds `bytes` bytes, else null.
uint8_t* Staging(unsigned char drive, uint64_t bytes) {
  const FlashDrive* state = DriveFor(drive);
  if (state == nullptr || state->staging() == nullptr) return nullptr;
  return bytes <= state->stagingBytes() ? state->staging() : nullptr;
}

uint32_t RecordedFlashType(unsigned char drive) {
  const FlashDrive* state = DriveFor(drive);
  return state != nullptr ? state->flashType : FLASH_TYPE_UNKNOWN;
}

bool Send(const NandPacket& packet) {
  return SendCommand(packet.bytes, packet.length);
}

bool WriteData(uint8_t* data, uint32_t length) {
  return VlynDDWrite(data, length) != 0;
}

}  // namespace

uint32_t UnitsOf64(uint64_t bytes) {
  return uint32_t((bytes + 63) / 64);
}

NandPacket MakeWritePagePacket(uint32_t flashAddress, uint32_t transferLength, uint8_t drive) {
  NandPacket p = Head(CMD_NAND_WRITE_PAGE, DIR_OUT, 15);
  Put32(p.bytes + 3, flashAddress);
  Put16(p.bytes + 9, transferLength);
  p.bytes[12] = drive;
  return p;
}

namespace {
NandPacket PagesPacket(uint8_t opcode, uint8_t direction, uint32_t flashAddress, uint32_t stride,
                       uint32_t count, uint8_t drive) {
  NandPacket p = Head(opcode, direction, 21);
  Put32(p.bytes + 3, flashAddress);
  Put16(p.bytes + 9, stride);
  Put24(p.bytes + 12, count);
  Put24(p.bytes + 15, UnitsOf64(uint64_t(stride) * count));
  p.bytes[18] = drive;
  return p;
}
}  // namespace

NandPacket MakeWritePagesPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                                uint8_t drive) {
  return PagesPacket(CMD_NAND_WRITE_PAGES, DIR_OUT, flashAddress, stride, count, drive);
}

NandPacket MakeReadPagesPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                               uint8_t drive) {
  return PagesPacket(CMD_NAND_READ_PAGES, DIR_IN, flashAddress, stride, count, drive);
}

NandPacket MakeEraseBlockPacket(uint32_t flashAddress, uint32_t pagesPerBlock, uint8_t drive) {
  NandPacket p = Head(CMD_NAND_ERASE_BLOCK, DIR_OUT, 15);
  Put32(p.bytes + 3, flashAddress);
  Put16(p.bytes + 9, pagesPerBlock);
  p.bytes[12] = drive;
  return p;
}

NandPacket MakeQueryTypePacket(uint8_t drive) {
  NandPacket p = Head(CMD_NAND_QUERY_TYPE, DIR_IN, 6);
  p.bytes[3] = drive;
  return p;
}

NandPacket MakeReadTagsPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                              uint32_t blockBytes, uint8_t drive) {
  NandPacket p = Head(CMD_NAND_READ_TAGS, DIR_IN, 24);
  Put32(p.bytes + 3, flashAddress);
  Put16(p.bytes + 9, stride);
  Put24(p.bytes + 12, count);
  Put24(p.bytes + 15, blockBytes);
  Put24(p.bytes + 18, UnitsOf64(6ull * count));
  p.bytes[21] = drive;
  return p;
}

uint16_t BlockAddressField(uint32_t logicalBlock) {
  return logicalBlock == NO_LOGICAL_BLOCK ? uint16_t(0) : EncodeBlockAddress(logicalBlock);
}

namespace {
// The data spare area with the block address field already worked out: bytes
// 0-5 0xFF, the field at 6 and 11, the code of data bytes 256-511 at 8 and of
// bytes 0-255 at 13, in this order (a spare area inside the 512 bytes the codes
// cover gives each code the spare bytes written before it). Two 256-byte codes
// stored straight in place cost less than the one-call page code, whose six
// bytes, read back right after they are stored, stall the load that moves them.
void BuildDataSpareWithField(const uint8_t* page, uint16_t field, uint8_t spare[16]) {
  std::memset(spare, 0xFF, 6);
  Put16(spare + 6, field);
  ComputeEcc256(page + kEccHalf, spare + 8);
  Put16(spare + 11, field);
  ComputeEcc256(page, spare + 13);
}
}  // namespace

void BuildDataSpare(const uint8_t* page, uint32_t logicalBlock, uint8_t spare[16]) {
  BuildDataSpareWithField(page, BlockAddressField(logicalBlock), spare);
}

void BuildSystemSpare(uint32_t pageInCall, uint8_t letter, uint8_t spare[16]) {
  std::memset(spare, 0xFF, NAND_SPARE_BYTES);
  spare[4] = 0x00;
  spare[5] = 0x00;
  if (pageInCall == 0) {
    spare[6] = SYSTEM_BLOCK_MAGIC[0];
    spare[7] = SYSTEM_BLOCK_MAGIC[1];
  } else if (pageInCall == 1) {
    spare[6] = SYSTEM_FILE_MARK;
    spare[7] = letter;
  }
}

void BuildMarkerSpare(uint32_t value, uint8_t spare[16]) {
  std::memset(spare, 0xFF, NAND_SPARE_BYTES);
  spare[4] = 0x00;
  spare[5] = 0x00;
  Put16(spare + 6, value);
}

void BuildClearedSpare(uint8_t spare[16]) {
  std::memset(spare, 0x00, NAND_SPARE_BYTES);
}

uint8_t SystemPageLetter(const BinaryFilesInformation* files, uint8_t fileCode) {
  uint8_t letter = 0xFF;
  if (files == nullptr) return letter;
  const uint8_t wanted = LetterFromFileCode(fileCode);
  const uint32_t n = std::min<uint32_t>(files->fileCount, 12);
  for (uint8_t i = 0; i < n; ++i) {
    if (files->fileLetter[i] == wanted) letter = files->fileLetter[i];
  }
  return letter;
}

int NandReadPages(uint8_t* dst, uint32_t count, uint32_t flashAddress, uint32_t stride,
                  uint32_t copyLength, unsigned char drive) {
  if (count == 0) return 0;
  const uint32_t units = UnitsOf64(uint64_t(stride) * count);
  uint64_t needed = uint64_t(units) * 64;
  if (dst != nullptr) needed = std::max(needed, uint64_t(count - 1) * stride + copyLength);
  uint8_t* staging = Staging(drive, needed);
  if (staging == nullptr) return 0;

  if (!Send(MakeReadPagesPacket(flashAddress, stride, count, drive))) return 0;
  // Whole pages that end on a unit boundary arrive straight in dst.
  const uint64_t total = uint64_t(stride) * count;
  if (dst != nullptr && copyLength == stride && total % 64 == 0) {
    return VlynDDRead(dst, units * 64) ? 1 : 0;
  }
  if (!VlynDDRead(staging, units * 64)) return 0;
  if (dst != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(dst + size_t(i) * copyLength, staging + size_t(i) * stride, copyLength);
    }
  }
  return 1;
}

int NandReadBlockTags(uint8_t* tags, uint32_t count, uint32_t flashAddress, uint32_t stride,
                      uint32_t pagesPerBlock, uint32_t dataBytesPerPage, unsigned char drive) {
  if (tags == nullptr || count == 0 || DriveFor(drive) == nullptr) return 0;
  const uint32_t units = UnitsOf64(6ull * count);
  const NandPacket packet =
      MakeReadTagsPacket(flashAddress, stride, count, pagesPerBlock * dataBytesPerPage, drive);
  if (!Send(packet)) return 0;
  return VlynDDRead(tags, units * 64) ? 1 : 0;
}

int NandWritePage(const uint8_t* src, uint32_t flashAddress, uint32_t transferLength,
                  uint32_t dataLength, uint32_t logicalBlock, unsigned char drive) {
  if (src == nullptr) return 0;
  if (RecordedFlashType(drive) < 3) {
    // 8-page rows: two halves of 256 data bytes and 8 spare bytes, each with its
    // own packet. The first carries the block address field, the second the ECC.
    uint8_t* staging = Staging(drive, 2 * NAND_HALF_PAGE_BYTES);
    if (staging == nullptr) return 0;
    uint8_t* first = staging;
    uint8_t* second = staging + NAND_HALF_PAGE_BYTES;
    if (!Send(MakeWritePagePacket(flashAddress, NAND_HALF_PAGE_BYTES, drive))) return 0;
    std::memcpy(first, src, kEccHalf);
    std::memset(first + kEccHalf, 0xFF, 6);
    Put16(first + kEccHalf + 6, EncodeBlockAddress(logicalBlock));
    if (!WriteData(first, NAND_HALF_PAGE_BYTES)) return 0;

    if (!Send(MakeWritePagePacket(flashAddress + kEccHalf, NAND_HALF_PAGE_BYTES, drive))) {
      return 0;
    }
    std::memcpy(second, src + kEccHalf, kEccHalf);
    std::memset(second + kEccHalf, 0xFF, 5);
    ComputeEcc256(second, second + kEccHalf + 5);
    return WriteData(second, NAND_HALF_PAGE_BYTES) ? 1 : 0;
  }

  const uint64_t needed = std::max(
      {uint64_t(transferLength), uint64_t(dataLength) + NAND_SPARE_BYTES, uint64_t(kEccSpan)});
  uint8_t* staging = Staging(drive, needed);
  if (staging == nullptr) return 0;
  if (!Send(MakeWritePagePacket(flashAddress, transferLength, drive))) return 0;
  std::memcpy(staging, src, dataLength);
  BuildDataSpare(staging, logicalBlock, staging + dataLength);
  return WriteData(staging, transferLength) ? 1 : 0;
}

int NandWriteMarkerPage(uint32_t flashAddress, uint32_t transferLength, uint32_t dataLength,
                        uint32_t value, unsigned char drive) {
  if (RecordedFlashType(drive) < 3) return 1;  // the 8-page rows carry no marker pages
  const uint64_t needed =
      std::max(uint64_t(transferLength), uint64_t(dataLength) + NAND_SPARE_BYTES);
  uint8_t* staging = Staging(drive, needed);
  if (staging == nullptr) return 0;
  if (!Send(MakeWritePagePacket(flashAddress, transferLength, drive))) return 0;
  std::memset(staging, 0xFF, dataLength);
  BuildMarkerSpare(value, staging + dataLength);
  return WriteData(staging, transferLength) ? 1 : 0;
}

int NandWritePages(const uint8_t* src, uint32_t count, uint32_t flashAddress, uint32_t stride,
                   uint32_t dataLength, uint32_t logicalBlock, int systemForm, uint8_t fileCode,
                   int clearedForm, unsigned char drive, const BinaryFilesInformation* files) {
  if (src == nullptr || count == 0) return 0;
  const uint64_t total = uint64_t(stride) * count;
  // Every page's data and spare, and the 512 bytes its ECCs cover, lie inside.
  const uint64_t lastPageEnd =
      uint64_t(count - 1) * stride +
      std::max(uint64_t(dataLength) + NAND_SPARE_BYTES, uint64_t(kEccSpan));
  uint8_t* staging = Staging(drive, std::max(total, lastPageEnd));
  if (staging == nullptr) return 0;

  const uint8_t letter = systemForm ? SystemPageLetter(files, fileCode) : 0xFF;
  const uint16_t field = systemForm || clearedForm ? uint16_t(0) : BlockAddressField(logicalBlock);
  // Each page is copied and its codes computed from the copy at once: the
  // codes' loads then take the bytes the copy has just stored, whole. Codes
  // computed from the caller's bytes, a copy with aligned stores, or the copy
  // and the codes in two passes all measured slower on the block cycle.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* page = staging + size_t(i) * stride;
    std::memcpy(page, src + size_t(i) * dataLength, dataLength);
    uint8_t* spare = page + dataLength;
    if (systemForm) {
      BuildSystemSpare(i, letter, spare);
    } else if (clearedForm) {
      BuildClearedSpare(spare);
    } else {
      BuildDataSpareWithField(page, field, spare);
    }
  }
  if (!Send(MakeWritePagesPacket(flashAddress, stride, count, drive))) return 0;
  return WriteData(staging, uint32_t(total)) ? 1 : 0;
}

int NandEraseBlock(uint32_t flashAddress, uint32_t pagesPerBlock, unsigned char drive,
                   uint32_t* status, uint8_t* answerByte) {
  if (DriveFor(drive) == nullptr) return 0;
  const NandPacket packet = MakeEraseBlockPacket(flashAddress, pagesPerBlock, drive);
  uint8_t answer[6] = {};
  if (!SendCommand(packet.bytes, packet.length, answer, sizeof answer)) return 0;
  if (status != nullptr) *status = Get24(answer);
  if (answerByte != nullptr) *answerByte = answer[3];
  return 1;
}

}  // namespace vlyn
