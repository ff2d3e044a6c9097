// The system-area writer: system files written block by block into free system
// blocks with read-back verification, their version stamps, and the empty
// system blocks that fill the rest of the area.
//
// All of these work on drive 0's FlashDrive and its block-status map, which the
// caller has checked (DriveWithMap) and keeps locked for the whole call.
#ifndef VLYN_PROGRAM_SYSTEM_AREA_H
#define VLYN_PROGRAM_SYSTEM_AREA_H

#include <cstdint>

#include "vlyn.h"
#include "vlyn/flash/drive.h"
#include "vlyn/program/file_set.h"

namespace vlyn {

// The write position of a call that starts the files after the boot file.
inline constexpr uint32_t kSystemFilesPosition = 100;

// One file of the set as the writer sees it.
struct SystemFile {
  const uint8_t* image = nullptr;  // the system image; null or length 0: no image
  uint32_t length = 0;             // programmed length in bytes
  uint32_t capacity = 0;           // bytes the image buffer holds (whole blocks are read from it)
  uint8_t code = 0;                // the file code its blocks get
  uint32_t index = 0;              // the file's position in the set (0-based)
  uint32_t count = 1;              // files in the set
};

// The file of `set` at `index`, with the code of its letter in `files`.
SystemFile SystemFileOf(const PreparedFileSet& set, uint32_t index,
                        const BinaryFilesInformation& files);

// Retires `block`: writes its pages 0 and 1 in cleared form (all data and spare
// bytes 0) and marks it unusable in the map. The pages are programmed over
// whatever the block holds, so a block that could not be erased reads as
// unusable on the next scan all the same. kOk or the write's failure; the map
// entry is 0 either way.
FlashResult RetireBlock(FlashDrive& drive, uint32_t block);

// Writes `file` into the free system blocks (map code 3) from *position up,
// one block per step: erase, write in system form with the file's code, read
// back and compare. A block that reads back differently is erased again,
// retired and replaced by the next free system block; a block whose erase fails
// is retired and the write fails. Each block written gets the file's code in
// the map; *position ends after the last block used. Sets the progress to
// index x 100 / count + floor(floor(50 / count) x i / blocks) + floor(50 / count)
// (i the file block just done; after a retry the one before it, never below
// zero), kept within 0-100.
// kOk (also when the file has no image); kOutOfRange when no free system block
// is left before the end of the flash or the image buffer is too small;
// kEraseFailed, kLinkFailed, kNoDrive, kNoBuffer.
FlashResult WriteSystemFile(FlashDrive& drive, const SystemFile& file, uint32_t* position,
                            const BinaryFilesInformation* files);

// Writes `version` into spare bytes 6-7 of pages 2-5 of the first block at or
// above systemAreaStart whose map code is `code`, as marker pages. On the
// 8-page rows nothing is written (those rows carry no marker pages) and the
// result is kOk. kOutOfRange when no such block exists; else the first write's
// failure.
FlashResult StampFileVersion(FlashDrive& drive, uint8_t code, const FileVersion& version);

// Rewrites every usable block (map code not 0) from `start` to the end of the
// flash as an empty system block: erase, then all pages in system form with
// all-0xFF data and `code`. A block whose erase command does not go through is
// marked 0 in the map and written all the same; the erase answer's status is
// not examined. Map codes otherwise keep their values. Progress: 100 / (N -
// start) per block through the capped increment, 100 at the end. kOk (also
// when start is at or beyond the end); kNoBuffer when the block buffer cannot
// be obtained; a write's failure.
FlashResult FillSystemArea(FlashDrive& drive, uint32_t start, uint8_t code,
                           const BinaryFilesInformation* files);

// Writes the set's files as both programming calls do: file 0 from position 0
// (into the boot blocks) and its version stamp, then the write position moves
// to kSystemFilesPosition and every file with an image follows in order, each
// with its stamp. `keepHigherPosition`: a position already above
// kSystemFilesPosition after file 0 is kept (the FAT format); otherwise it is
// set to kSystemFilesPosition whatever it was (program media). File 0 without
// an image is not written, but its (zero) version is stamped all the same; the
// stamp fails when no block at or above systemAreaStart carries its code.
// *position ends after the last block used. kOk or the first failure.
FlashResult WriteFileSet(FlashDrive& drive, const PreparedFileSet& set,
                         const BinaryFilesInformation& files, bool keepHigherPosition,
                         uint32_t* position);

}  // namespace vlyn

#endif  // VLYN_PROGRAM_SYSTEM_AREA_H
