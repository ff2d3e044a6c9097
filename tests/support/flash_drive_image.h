// Assembles the data drive that a player's flash holds in the SmartMedia
// logical format: every good physical block whose first page carries a valid
// block address field is logical block (zone x 1000 + field value) of the
// drive, and its pages are that block's sectors in order.
#ifndef VLYN_TESTS_FLASH_DRIVE_IMAGE_H
#define VLYN_TESTS_FLASH_DRIVE_IMAGE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vlyn::test {

// The logical block number in a 16-bit block address field (low byte first),
// or nothing when the field is not a valid one (marker bits 0x10 of the low
// byte, even parity over all 16 bits).
std::optional<uint32_t> DecodeBlockAddressField(uint8_t low, uint8_t high);

// Writes the data drive found in `flashImage` (528-byte raw pages of a flash
// with `pagesPerBlock` pages and `blockCount` blocks) to `drive` as a sparse
// file of `totalSectors` 512-byte sectors; logical blocks not found read as
// zeros. Blocks whose data status or block status (spare bytes 4, 5 of the
// first page) is not 0xFF, and blocks without a valid field, are skipped.
// Returns an empty string, or what went wrong (the same logical block in two
// physical blocks, a block beyond `totalSectors`, an unreadable image).
std::string AssembleDataDrive(const std::filesystem::path& flashImage, uint32_t pagesPerBlock,
                              uint32_t blockCount, uint64_t totalSectors,
                              const std::filesystem::path& drive);

}  // namespace vlyn::test

#endif  // VLYN_TESTS_FLASH_DRIVE_IMAGE_H
