// The block-status scan: every physical block classified once (bad, CIS,
// system, free), the blocks in front of the CIS block cleared, and the
// reserved system area at the end of the flash located.
#ifndef VLYN_FLASH_BLOCK_STATUS_H
#define VLYN_FLASH_BLOCK_STATUS_H

#include <cstdint>

#include "vlyn.h"

namespace vlyn {

// Blocks whose tags come in one command, and the scan's tag buffer.
inline constexpr uint32_t TAGS_PER_READ = 256;
inline constexpr uint32_t TAG_BUFFER_BYTES = 6 * TAGS_PER_READ;

// True when the data status byte of a tag has at most three zero bits (the
// rule for the CIS block).
bool DataStatusLooksGood(uint8_t dataStatus);

// True when `letter` is one of the first fileCount letters of `files`
// (fileCount counts at most 12); a null record lists no letters.
bool IsListedLetter(const BinaryFilesInformation* files, uint8_t letter);

// Scans the flash of `drive` as `flashType` into its block-status map.
// - Drive other than 0: returns 0, nothing done.
// - Flash type 36 or more: records the type, sets systemBlockCount to 0, and
//   returns 1 without scanning; existing buffers are left alone, but no map is
//   usable for the new type.
// - Otherwise: releases the previous buffers, obtains the staging buffer, the
//   map and a tag buffer; reads the tags 256 blocks per command; gives every
//   block its code; erases and clears (whole block in cleared form) every
//   block in front of the CIS block; counts the system blocks of the tail and
//   finds the start of the reserved area from "TotalKiloBytesReserved". Adds
//   100 / blockCount to the progress per block when the phase was 2 on entry.
//   Returns 1 with the map built. Returns 0 when a buffer cannot be obtained
//   (this attempt's buffers freed), when a tag read fails, when an erase is
//   answered with a non-zero status or its transfer fails, or when a
//   cleared-form write fails: the map then stays partial (no user may read
//   it; DriveWithMap refuses it), systemBlockCount is 0, systemAreaStart keeps
//   its previous value, cisBlock holds the CIS block if one was found.
// `files` supplies the letters of blocks marked 'M' + letter; null: none.
// Takes no lock.
int BuildBlockStatusMap(unsigned long flashType, unsigned char drive,
                        const BinaryFilesInformation* files);

// 1 when the last scan of `drive` completed and the reservation in whole
// blocks (ReadReservedBlocks for the row of that scan) equals the system
// blocks it counted in the tail; else 0 (also with no usable map).
//
// A block retired while programming leaves the tail one system block short of
// the reservation, so after such a program this check fails: the next version
// query and program report 9 until a FAT format re-marks the system area.
int IsSystemAreaIntact(unsigned char drive);

}  // namespace vlyn

#endif  // VLYN_FLASH_BLOCK_STATUS_H
