// MMC card commands: class-2 packets carried out by the player's firmware.
#ifndef VLYN_CARD_MMC_H
#define VLYN_CARD_MMC_H

#include <cstdint>

namespace vlyn {

inline constexpr uint8_t MMC_OP_DETECT = 0;
inline constexpr uint8_t MMC_OP_STATUS = 1;
inline constexpr uint8_t MMC_OP_READ_CID = 2;
inline constexpr uint8_t MMC_OP_READ_OCR = 3;
inline constexpr uint8_t MMC_OP_READ_CSD = 4;
inline constexpr uint8_t MMC_OP_PROGRAM_CSD = 5;
inline constexpr uint8_t MMC_OP_READ_BLOCK = 6;
inline constexpr uint8_t MMC_OP_READ_MULTIPLE = 7;
inline constexpr uint8_t MMC_OP_WRITE_BLOCK = 8;
inline constexpr uint8_t MMC_OP_WRITE_MULTIPLE = 9;
inline constexpr uint8_t MMC_OP_ERASE = 10;

inline constexpr uint32_t MMC_BLOCK_BYTES = 512;
// First block whose byte address no longer fits 32 bits (4 GiB).
inline constexpr uint64_t MMC_BLOCK_LIMIT = uint64_t(1) << 23;
// Erase unit reported when no card answers.
inline constexpr uint8_t MMC_DEFAULT_ERASE_UNIT = 32;

struct MmcPacket {
  uint8_t bytes[24];
  uint32_t length;
};

// Direction byte of a card opcode: DIR_IN for 2, 3, 4, 6, 7; DIR_OUT for 5, 8,
// 9, 10; 0 for 0 and 1.
uint8_t MmcDirection(uint8_t opcode);

// Packet builders. Block numbers must lie below MMC_BLOCK_LIMIT (and the last
// block of a range too); the byte addresses are block x 512.
MmcPacket MakeMmcPacket(uint8_t opcode, uint8_t card);  // the 6-byte head alone
MmcPacket MakeMmcProgramCsdPacket(uint8_t card, const uint8_t csd[16]);
MmcPacket MakeMmcBlockPacket(uint8_t opcode, uint8_t card, uint32_t block);  // 6, 8
MmcPacket MakeMmcMultiplePacket(uint8_t opcode, uint8_t card, uint32_t block,
                                uint16_t count);  // 7, 9
MmcPacket MakeMmcErasePacket(uint8_t card, uint32_t firstBlock, uint32_t lastBlock);

// True when blocks first .. first + count - 1 all have 32-bit byte addresses
// (count 0 and 1 check `first` alone).
bool MmcRangeAddressable(uint64_t first, uint64_t count);

}  // namespace vlyn

#endif  // VLYN_CARD_MMC_H
