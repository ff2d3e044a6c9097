// Per-drive flash state, file letters and file codes.
#ifndef VLYN_FLASH_DRIVE_STATE_H
#define VLYN_FLASH_DRIVE_STATE_H

#include <cstdint>

namespace vlyn {

// The two bytes at spare 6-7 of a system block's first page: "QZ".
inline constexpr uint8_t SYSTEM_BLOCK_MAGIC[2] = {0x51, 0x5A};
// Spare byte 6 of a system block's second page; byte 7 holds the file letter.
inline constexpr uint8_t SYSTEM_FILE_MARK = 0x4D;  // 'M'

// Codes of the block-status map.
inline constexpr uint8_t BLOCK_UNUSABLE = 0x00;
inline constexpr uint8_t BLOCK_DATA = 0x01;
inline constexpr uint8_t BLOCK_CIS = 0x02;
inline constexpr uint8_t BLOCK_SYSTEM = 0x03;
inline constexpr uint8_t BLOCK_FREE = 0xFF;

// 'P' -> 3, any other letter -> letter + 4 (mod 256).
uint8_t FileCodeFromLetter(uint8_t letter);
// 3 -> 'P', any other code -> code - 4 (mod 256).
uint8_t LetterFromFileCode(uint8_t code);

struct DriveFlashState {
  uint32_t flashType;         // row of flashGeometryTable recorded by the block scan
  uint32_t systemAreaStart;   // lowest block of the reserved system area
  uint32_t systemBlockCount;  // system blocks counted in the tail of the flash
  uint32_t cisBlock;          // the CIS block
  uint8_t* blockStatus;       // blockCount bytes: the block-status map
  uint8_t* stagingBuffer;     // pagesPerBlock x 528 bytes: every raw page passes here
  uint32_t blockStatusBytes;  // size of blockStatus as allocated
  uint32_t stagingBytes;      // size of stagingBuffer as allocated
};

// The state of `drive`, or null for any drive other than 0.
DriveFlashState* FlashStateFor(unsigned char drive);

// Allocates the staging buffer (pagesPerBlock x 528 bytes) and the block-status
// map (blockCount bytes) of `flashType`'s row for `drive`, in this order,
// zero-filled. Buffers that exist already are released first. On failure frees
// what it allocated, leaves both pointers null and returns false. Flash types of
// 36 and more and drives other than 0 return false and change nothing. Does not
// record the flash type.
bool CreateDriveBuffers(unsigned char drive, uint32_t flashType);

// Releases the staging buffer and the block-status map of `drive` (each one
// that exists) and sets them to null.
void ReleaseDriveBuffers(unsigned char drive);

}  // namespace vlyn

#endif  // VLYN_FLASH_DRIVE_STATE_H
