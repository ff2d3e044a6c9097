// The firmware file set: turning each file into the byte image written to the
// system area of the flash, the size rules, and the capacity check against the
// reserved area.
#ifndef VLYN_PROGRAM_FILE_SET_H
#define VLYN_PROGRAM_FILE_SET_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/program/srecord.h"

namespace vlyn {

// Every per-file array of BinaryFilesInformation has this many entries.
inline constexpr uint32_t kMaxFiles = 12;

// File bytes per 512-byte sector of a packed binary image.
inline constexpr uint32_t kSectorFileBytes = 510;
inline constexpr uint32_t kSectorBytes = 512;

// Bytes of one flash block of the row (data bytes only); 0 for no row.
uint32_t BlockBytes(const FlashGeometry* geometry);

// ceil(x / 510) * 512; nothing when the result does not fit 32 bits.
std::optional<uint32_t> SectorRound(uint32_t x);

// SectorRound(x) rounded up to whole blocks of the row; 0 when the row has no
// block size (or there is no row); nothing when the result does not fit 32 bits.
std::optional<uint32_t> BlockRound(uint32_t x, const FlashGeometry* geometry);

// Turns the n bytes at image (n a multiple of 3) into the system image of an
// S-record file: the check word S (sum of all 24-bit little-endian words plus
// 512, modulo 2^24) and the constant 512 are put in front of the words, the
// whole sequence is shifted right by one bit as one little-endian number, and
// the bit shifted out of S becomes a word of its own at the front. Works in
// place; needs n + 9 bytes of capacity. Returns the new length n + 9, or
// nothing (image unchanged) when n is not whole words or the room is missing.
std::optional<size_t> EncodeSystemImage(uint8_t* image, size_t n, size_t capacity);

// Packs a binary file into 512-byte sectors of 510 file bytes and two zero
// bytes. The destination must be zero-filled and hold SectorRound(length)
// bytes. Returns the packed length (512 x sectors), or nothing when the room
// is missing.
std::optional<size_t> PackBinarySectors(const uint8_t* src, size_t length, uint8_t* dst,
                                        size_t capacity);

// One file's system image for the duration of a programming call.
struct PreparedFile {
  PageBuffer image;           // released with the set
  uint32_t length = 0;        // programmed length; 0 when the file has no image
  FileVersion version;        // 0, 0, 0, 0 when the file carries no version tag
  bool versionFound = false;  // S-record file: it has an S9 record; binary: the tag is present
};

struct PreparedFileSet {
  uint32_t count = 0;
  PreparedFile files[kMaxFiles];
  // Releases every image buffer.
  void clear();
};

// Builds the system image, programmed length and version of every file of the
// set: 0 on success; 1 when an image buffer cannot be obtained (also when its
// size would not fit 32 bits, or the flash type has no row); 2 for a bad file
// or set (S-record checksum or record errors, a prefix whose length is not a
// multiple of 3, fileCount 0 or above 12, isSRecord other than 0 and 1, a
// missing image). On failure every buffer is already released.
// prefixes and prefixLengths may be null (no prefixes).
PROGRAM_MEDIA_STATUS PrepareFileImages(unsigned long flashType, unsigned char* const images[],
                                       const unsigned long imageLengths[],
                                       unsigned char* const prefixes[],
                                       const unsigned long prefixLengths[],
                                       const BinaryFilesInformation* info, PreparedFileSet* set);

// 0 when the block-rounded programmed lengths, as whole blocks, stay strictly
// below the reserved block count from the registry; otherwise 10 (also without
// a reserved size, for an unknown flash type, or when the total would not fit
// 32 bits).
PROGRAM_MEDIA_STATUS CheckSystemCapacity(unsigned long flashType, const uint32_t* lengths,
                                         uint32_t count);
PROGRAM_MEDIA_STATUS CheckSystemCapacity(unsigned long flashType, const PreparedFileSet& set);

}  // namespace vlyn

#endif  // VLYN_PROGRAM_FILE_SET_H
