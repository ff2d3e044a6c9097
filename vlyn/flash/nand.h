// The NAND primitives: every read, write and erase of the player's flash is one
// of these, each a command packet followed by a data phase or a short answer.
#ifndef VLYN_FLASH_NAND_H
#define VLYN_FLASH_NAND_H

#include <cstdint>

#include "vlyn.h"

namespace vlyn {

inline constexpr uint8_t CMD_NAND_WRITE_PAGE = 0x00;
inline constexpr uint8_t CMD_NAND_WRITE_PAGES = 0x01;
inline constexpr uint8_t CMD_NAND_READ_PAGES = 0x03;
inline constexpr uint8_t CMD_NAND_ERASE_BLOCK = 0x04;
inline constexpr uint8_t CMD_NAND_QUERY_TYPE = 0x06;
inline constexpr uint8_t CMD_NAND_READ_TAGS = 0x0C;

inline constexpr uint32_t NAND_SPARE_BYTES = 16;
// Half a page of the 8-page rows: 256 data bytes and 8 spare bytes.
inline constexpr uint32_t NAND_HALF_PAGE_BYTES = 264;
// The logical block that writes a zero block address field.
inline constexpr uint32_t NO_LOGICAL_BLOCK = 0xFFFF;

// A command packet as it goes on the wire.
struct NandPacket {
  uint8_t bytes[24];
  uint32_t length;
};

// Number of 64-byte units that hold `bytes` (rounded up), low 32 bits.
uint32_t UnitsOf64(uint64_t bytes);

// Packet builders. The direction byte follows dccVersion (NandDirection).
NandPacket MakeWritePagePacket(uint32_t flashAddress, uint32_t transferLength, uint8_t drive);
NandPacket MakeWritePagesPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                                uint8_t drive);
NandPacket MakeReadPagesPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                               uint8_t drive);
NandPacket MakeEraseBlockPacket(uint32_t flashAddress, uint32_t pagesPerBlock, uint8_t drive);
NandPacket MakeQueryTypePacket(uint8_t drive);
NandPacket MakeReadTagsPacket(uint32_t flashAddress, uint32_t stride, uint32_t count,
                              uint32_t blockBytes, uint8_t drive);

// The 16-bit block address field of a data page: 0 for NO_LOGICAL_BLOCK, else
// EncodeBlockAddress(logicalBlock).
uint16_t BlockAddressField(uint32_t logicalBlock);

// Spare-area builders (16 bytes each).
// Data page: `page` holds at least 512 data bytes (the ECCs cover bytes 0-255
// and 256-511).
void BuildDataSpare(const uint8_t* page, uint32_t logicalBlock, uint8_t spare[16]);
// System page `pageInCall` (0: the magic, 1: 'M' and `letter`, 2 and up: 0xFF).
void BuildSystemSpare(uint32_t pageInCall, uint8_t letter, uint8_t spare[16]);
// Marker page carrying `value` in bytes 6-7.
void BuildMarkerSpare(uint32_t value, uint8_t spare[16]);
// Cleared page: all zero.
void BuildClearedSpare(uint8_t spare[16]);
// The file letter of `fileCode` if `files` lists it, else 0xFF.
uint8_t SystemPageLetter(const BinaryFilesInformation* files, uint8_t fileCode);

// The primitives. Each returns 1 on success and 0 when a transfer failed, when
// `drive` is not drive 0, when `drive` has no staging buffer where one is
// needed, or when the transfer would not fit the staging buffer (nothing is
// sent in these last three cases).
//
// NandReadPages reads `count` pages of `stride` bytes into the staging buffer
// and copies the first `copyLength` bytes of each to dst (packed), or leaves
// them in the staging buffer when dst is null. When dst takes the pages whole
// (copyLength == stride) and they fill whole 64-byte units, they are read
// straight into dst and the staging buffer keeps what it held; a failed read
// may then have left part of what arrived in dst. Otherwise dst is written only
// after the read succeeded.
int NandReadPages(uint8_t* dst, uint32_t count, uint32_t flashAddress, uint32_t stride,
                  uint32_t copyLength, unsigned char drive);
int NandReadBlockTags(uint8_t* tags, uint32_t count, uint32_t flashAddress, uint32_t stride,
                      uint32_t pagesPerBlock, uint32_t dataBytesPerPage, unsigned char drive);
int NandWritePage(const uint8_t* src, uint32_t flashAddress, uint32_t transferLength,
                  uint32_t dataLength, uint32_t logicalBlock, unsigned char drive);
int NandWriteMarkerPage(uint32_t flashAddress, uint32_t transferLength, uint32_t dataLength,
                        uint32_t value, unsigned char drive);
int NandWritePages(const uint8_t* src, uint32_t count, uint32_t flashAddress, uint32_t stride,
                   uint32_t dataLength, uint32_t logicalBlock, int systemForm, uint8_t fileCode,
                   int clearedForm, unsigned char drive, const BinaryFilesInformation* files);
// `status` (24-bit, 0 = erased) and `answerByte` are written only when the
// answer was read; either may be null.
int NandEraseBlock(uint32_t flashAddress, uint32_t pagesPerBlock, unsigned char drive,
                   uint32_t* status, uint8_t* answerByte);

}  // namespace vlyn

#endif  // VLYN_FLASH_NAND_H
