// The FAT format with system files (the flash prepared below the file system:
// data area and file-set blocks erased, boot blocks and system area marked and
// rewritten as empty system blocks) and the data-area erase.
//
// All of these work on drive 0's FlashDrive and its block-status map, which the
// caller has checked (DriveWithMap) and keeps locked for the whole call.
#ifndef VLYN_PROGRAM_FAT_FORMAT_H
#define VLYN_PROGRAM_FAT_FORMAT_H

#include <cstdint>

#include "vlyn.h"
#include "vlyn/flash/drive.h"

namespace vlyn {

// The blocks a format may erase and rewrite: erased good blocks (0xFF) and the
// blocks of any file of the set (their file codes). Unusable blocks never are.
class FormatEligibility {
 public:
  explicit FormatEligibility(const BinaryFilesInformation& files);
  bool operator()(uint8_t code) const;

 private:
  bool setCode_[256] = {};
};

// The file code that marks the three boot blocks: that of file bootFileNumber.
// Only for a record whose bootFileNumber lies in 1..fileCount.
uint8_t BootFileCode(const BinaryFilesInformation& files);

// True when bootFileNumber lies in 1..fileCount and fileCount in 1..12.
bool BootFileNumberValid(const BinaryFilesInformation& files);

// The last block of the boot stretch: the third block after the CIS block
// whose map code is not 0; blockCount when there are fewer than three. The
// system area must begin above it.
uint32_t BootStretchEnd(const FlashDrive& drive);

// True when the phase-4 walk is well defined: the system area begins above the
// boot stretch, or the boot stretch does not end inside the flash.
bool SystemAreaClearOfBootStretch(const FlashDrive& drive);

// Phase 3: every eligible block above the CIS block is erased; an erased block
// becomes 0xFF in the map, one whose erase fails is retired (cleared form,
// map 0). Progress 100 / (N - first) per eligible block. Always succeeds.
void EraseFormatArea(FlashDrive& drive, const BinaryFilesInformation& files);

// Start of phase 4, in the map only: the first three usable blocks above the
// CIS block get the boot file's code, then every usable block of the system
// area above the CIS block gets 3.
void MarkSystemArea(FlashDrive& drive, const BinaryFilesInformation& files);

// Phase 4: MarkSystemArea, then the boot stretch (from the block after the CIS
// block to the third eligible one) and the system area (systemAreaStart to the
// end) are walked and every eligible block is written whole in system form
// with all-0xFF data and its map code as the file code. Progress rises
// monotonically to 100. kOk; kNoBuffer (no block buffer); kOutOfRange (the
// system area does not begin above the boot stretch; nothing written); a
// write's failure (the walk stops there).
FlashResult RewriteSystemArea(FlashDrive& drive, const BinaryFilesInformation& files);

// The data-area erase: every block with map code 0xFF from the first block
// after the first zone (256 for types 0 and 1, 512 for type 2, 1024 for the
// others) to the end is erased; one whose erase fails is retired (cleared form,
// map 0) and the debugger line "Bad Block: erase failed \n" is written.
// Progress 100 x b / N after every block b. Always succeeds.
void EraseDataBlocks(FlashDrive& drive, unsigned long flashType);

}  // namespace vlyn

#endif  // VLYN_PROGRAM_FAT_FORMAT_H
