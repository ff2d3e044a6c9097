/*
 * Builds the class-2 packets for card commands and sends them through SendCommand, reading an
 * answer for register and erase commands. Block data moves in a separate transfer through
 * VlynDDRead or VlynDDWrite after the command packet. Each packet starts with a 6-byte head of
 * opcode, class, direction and card. Block commands add a 32-bit byte address, multiple-block
 * commands a 16-bit count, and erase a last address. Block numbers pass MmcRangeAddressable before
 * a packet carries them, and answer byte 0 is the status, where zero means success.
 */
#include "vlyn/card/mmc.h"

#include <cstring>

#include "vlyn.h"
#include "vlyn/frame/packet.h"

namespace vlyn {

// Detect, status and any unlisted opcode carry direction 0.
uint8_t MmcDirection(uint8_t opcode) {
  switch (opcode) {
    case MMC_OP_READ_CID:
    case MMC_OP_READ_OCR:
    case MMC_OP_READ_CSD:
    case MMC_OP_READ_BLOCK:
    case MMC_OP_READ_MULTIPLE:
      return DIR_IN;
    case MMC_OP_PROGRAM_CSD:
    case MMC_OP_WRITE_BLOCK:
    case MMC_OP_WRITE_MULTIPLE:
    case MMC_OP_ERASE:
      return DIR_OUT;
    default:
      return 0;
  }
}

MmcPacket MakeMmcPacket(uint8_t opcode, uint8_t card) {
  MmcPacket p{};
  p.bytes[0] = opcode;
  p.bytes[1] = CLASS_MMC;
  p.bytes[2] = MmcDirection(opcode);
  p.bytes[3] = card;
  // Bytes 4 and 5 of the head stay zero.
  p.length = 6;
  return p;
}

MmcPacket MakeMmcProgramCsdPacket(uint8_t card, const uint8_t csd[16]) {
  MmcPacket p = MakeMmcPacket(MMC_OP_PROGRAM_CSD, card);
  // The CSD takes bytes 6..21, and a length of 24 uses the whole buffer.
  std::memcpy(p.bytes + 6, csd, 16);
  p.length = 24;
  return p;
}

MmcPacket MakeMmcBlockPacket(uint8_t opcode, uint8_t card, uint32_t block) {
  MmcPacket p = MakeMmcPacket(opcode, card);
  // A byte address, for example block 1000 gives 512000; blocks below MMC_BLOCK_LIMIT keep the
  // product within 32 bits.
  Put32(p.bytes + 6, block * MMC_BLOCK_BYTES);
  p.length = 12;
  return p;
}

MmcPacket MakeMmcMultiplePacket(uint8_t opcode, uint8_t card, uint32_t block, uint16_t count) {
  MmcPacket p = MakeMmcBlockPacket(opcode, card, block);
  // The count sits at bytes 12..13; the length of 15 sends byte 14 as zero.
  Put16(p.bytes + 12, count);
  p.length = 15;
  return p;
}

MmcPacket MakeMmcErasePacket(uint8_t card, uint32_t firstBlock, uint32_t lastBlock) {
  MmcPacket p = MakeMmcBlockPacket(MMC_OP_ERASE, card, firstBlock);
  // The range is inclusive: the packet carries the last block's address, not a count.
  Put32(p.bytes + 12, lastBlock * MMC_BLOCK_BYTES);
  p.length = 18;
  return p;
}

bool MmcRangeAddressable(uint64_t first, uint64_t count) {
  if (first >= MMC_BLOCK_LIMIT) return false;
  // Written as count - 1 < limit - first so that first + count cannot overflow. With first = limit
  // - 1, count 1 passes and count 2 fails (1 < 1).
  return count <= 1 || count - 1 < MMC_BLOCK_LIMIT - first;
}

namespace {

// With no answer buffer the command's answer is not read; the block commands use this form and
// move their data afterwards.
bool Send(const MmcPacket& packet, uint8_t* answer = nullptr, uint32_t answerLength = 0) {
  return SendCommand(packet.bytes, packet.length, answer, answerLength);
}

// Sends a register command and reads its answer; stores the status byte into
// the optional output once the answer was read. True when the card answered
// with status 0.
bool Exchange(const MmcPacket& packet, uint8_t* answer, uint32_t answerLength,
              unsigned char* status) {
  // Zeroed first so a failed send leaves status 0 rather than an old value.
  if (status != nullptr) *status = 0;
  if (!Send(packet, answer, answerLength)) return false;
  // Byte 0 is read only after a successful send; every caller's answer buffer holds at least 3
  // bytes.
  if (status != nullptr) *status = answer[0];
  return answer[0] == 0;
}

}  // namespace
}  // namespace vlyn

using namespace vlyn;

int VlynMMCDetectMedia(unsigned char card, unsigned long* sectors, unsigned char* status,
                       unsigned char* attribute, unsigned char* eraseUnit) {
  uint8_t answer[15] = {};
  const bool ok = Exchange(MakeMmcPacket(MMC_OP_DETECT, card), answer, sizeof answer, status);
  // The sector count is at answer bytes 3..6, the attribute at 9 and the erase unit at 12. On
  // failure the outputs get zero and the default erase unit.
  if (sectors != nullptr) *sectors = ok ? Get32(answer + 3) : 0;
  if (attribute != nullptr) *attribute = ok ? answer[9] : 0;
  if (eraseUnit != nullptr) *eraseUnit = ok ? answer[12] : MMC_DEFAULT_ERASE_UNIT;
  return ok ? 1 : 0;
}

int VlynMMCReadStatus(unsigned char card, unsigned short* status) {
  uint8_t answer[3] = {};
  // No status byte is checked here: success means only that the send worked, and the first two
  // answer bytes are returned as one 16-bit value.
  if (!Send(MakeMmcPacket(MMC_OP_STATUS, card), answer, sizeof answer)) return 0;
  if (status != nullptr) *status = static_cast<unsigned short>(Get16(answer));
  return 1;
}

int VlynMMCReadCID(unsigned char card, MMC_CID* cid, unsigned char* status) {
  uint8_t answer[21] = {};
  if (!Exchange(MakeMmcPacket(MMC_OP_READ_CID, card), answer, sizeof answer, status)) return 0;
  // Register data starts at answer byte 3, after the head whose byte 0 is the status.
  if (cid != nullptr) std::memcpy(cid->data, answer + 3, sizeof cid->data);
  return 1;
}

int VlynMMCReadOCR(unsigned char card, unsigned long* ocr, unsigned char* status) {
  uint8_t answer[9] = {};
  if (!Exchange(MakeMmcPacket(MMC_OP_READ_OCR, card), answer, sizeof answer, status)) return 0;
  if (ocr != nullptr) *ocr = Get32(answer + 3);
  return 1;
}

int VlynMMCReadCSD(unsigned char card, MMC_CSD* csd, unsigned char* status) {
  uint8_t answer[21] = {};
  if (!Exchange(MakeMmcPacket(MMC_OP_READ_CSD, card), answer, sizeof answer, status)) return 0;
  if (csd != nullptr) std::memcpy(csd->data, answer + 3, sizeof csd->data);
  return 1;
}

int VlynMMCProgramCSD(unsigned char card, MMC_CSD* csd, unsigned char* status) {
  // A null CSD is refused before anything is sent, and `status` is left untouched.
  if (csd == nullptr) return 0;
  uint8_t answer[3] = {};
  return Exchange(MakeMmcProgramCsdPacket(card, csd->data), answer, sizeof answer, status) ? 1 : 0;
}

namespace {

int BlockTransfer(uint8_t opcode, unsigned char card, unsigned long block, unsigned char* data,
                  bool read) {
  if (data == nullptr) return 0;
  if (!MmcRangeAddressable(block, 1)) return 0;
  // The block's 512 bytes move only after the command packet was accepted.
  if (!Send(MakeMmcBlockPacket(opcode, card, uint32_t(block)))) return 0;
  const int done = read ? VlynDDRead(data, MMC_BLOCK_BYTES) : VlynDDWrite(data, MMC_BLOCK_BYTES);
  return done ? 1 : 0;
}

int MultipleTransfer(uint8_t opcode, unsigned char card, unsigned long block, unsigned short count,
                     unsigned char* data, bool read) {
  if (data == nullptr) return 0;
  // A count of 0 succeeds without sending anything.
  if (count == 0) return 1;
  if (!MmcRangeAddressable(block, count)) return 0;
  if (!Send(MakeMmcMultiplePacket(opcode, card, uint32_t(block), count))) return 0;
  // At most 65535 x 512 bytes, computed as unsigned long.
  const unsigned long length = static_cast<unsigned long>(count) * MMC_BLOCK_BYTES;
  const int done = read ? VlynDDRead(data, length) : VlynDDWrite(data, length);
  return done ? 1 : 0;
}

}  // namespace

int VlynMMCReadBlock(unsigned char card, unsigned long block, unsigned char* data) {
  return BlockTransfer(MMC_OP_READ_BLOCK, card, block, data, true);
}

int VlynMMCReadMultipleBlock(unsigned char card, unsigned long block, unsigned short count,
                             unsigned char* data) {
  return MultipleTransfer(MMC_OP_READ_MULTIPLE, card, block, count, data, true);
}

int VlynMMCWriteBlock(unsigned char card, unsigned long block, unsigned char* data) {
  return BlockTransfer(MMC_OP_WRITE_BLOCK, card, block, data, false);
}

int VlynMMCWriteMultipleBlock(unsigned char card, unsigned long block, unsigned short count,
                              unsigned char* data) {
  return MultipleTransfer(MMC_OP_WRITE_MULTIPLE, card, block, count, data, false);
}

int VlynMMCErase(unsigned char card, unsigned long firstBlock, unsigned long count,
                 unsigned char* status) {
  // A count of 0 returns 1 without sending anything or writing `status`.
  if (count == 0) return 1;
  if (!MmcRangeAddressable(firstBlock, count)) return 0;
  // The last block is inclusive: first 64 with count 32 ends at 95. The range check above keeps it
  // within 32-bit addressing.
  const uint32_t last = uint32_t(firstBlock + (count - 1));
  uint8_t answer[3] = {};
  return Exchange(MakeMmcErasePacket(card, uint32_t(firstBlock), last), answer, sizeof answer,
                  status)
             ? 1
             : 0;
}
