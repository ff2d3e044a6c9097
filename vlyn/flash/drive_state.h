// File letters and file codes, and the per-drive flash state (the FlashDrive of
// drive.h) under the names the NAND primitives use.
#ifndef VLYN_FLASH_DRIVE_STATE_H
#define VLYN_FLASH_DRIVE_STATE_H

#include <cstdint>

#include "vlyn/flash/drive.h"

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

using DriveFlashState = FlashDrive;

// The state of `drive`, or null for any drive other than 0 (same as DriveFor).
DriveFlashState* FlashStateFor(unsigned char drive);

// Obtains the staging buffer (pagesPerBlock x 528 bytes) and the block-status
// map (blockCount bytes) of `flashType`'s row for `drive`, zero-filled, and
// records the flash type (FlashDrive::attach). Buffers that exist already are
// released first. On failure leaves both null and returns false. Flash types of
// 36 and more and drives other than 0 return false and change nothing.
bool CreateDriveBuffers(unsigned char drive, uint32_t flashType);

// Releases the staging buffer and the block-status map of `drive` (each one
// that exists).
void ReleaseDriveBuffers(unsigned char drive);

}  // namespace vlyn

#endif  // VLYN_FLASH_DRIVE_STATE_H
