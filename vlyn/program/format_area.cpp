// Phases 3 and 4 of the FAT format: the format area erased, then the boot
// blocks and the system area marked and rewritten as empty system blocks.
#include <algorithm>
#include <cstring>

#include "vlyn/flash/drive_state.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/program/fat_format.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

constexpr uint32_t kBootBlocks = 3;

uint32_t BlocksOf(const FlashDrive& drive) {
  const FlashGeometry* row = drive.row();
  return row == nullptr ? 0 : std::min(row->blockCount, drive.mapBytes());
}

// Walks the boot stretch, then the system area, calling visit(block) for every
// eligible block until it returns false. The boot stretch runs from the block
// after the CIS block to the third eligible block; the walk goes on at
// systemAreaStart only when that lies above it.
template <typename Visit>
bool WalkFormatBlocks(const FlashDrive& drive, const FormatEligibility& eligible, Visit visit) {
  const uint8_t* map = drive.map();
  const uint32_t blockCount = BlocksOf(drive);
  uint32_t eligibleSeen = 0;
  bool inStretch = true;
  for (uint32_t block = drive.cisBlock + 1; block < blockCount;) {
    if (eligible(map[block])) {
      if (!visit(block)) return false;
      ++eligibleSeen;
    }
    if (inStretch && eligibleSeen == kBootBlocks) {
      inStretch = false;
      if (drive.systemAreaStart > block) {
        block = drive.systemAreaStart;
        continue;
      }
    }
    ++block;
  }
  return true;
}

}  // namespace

FormatEligibility::FormatEligibility(const BinaryFilesInformation& files) {
  const uint32_t count = std::min<uint32_t>(files.fileCount, kMaxFiles);
  for (uint32_t i = 0; i < count; ++i) setCode_[FileCodeFromLetter(files.fileLetter[i])] = true;
  setCode_[BLOCK_FREE] = true;
  setCode_[BLOCK_UNUSABLE] = false;
}

bool FormatEligibility::operator()(uint8_t code) const {
  return setCode_[code];
}

bool BootFileNumberValid(const BinaryFilesInformation& files) {
  return files.fileCount >= 1 && files.fileCount <= kMaxFiles && files.bootFileNumber >= 1 &&
         files.bootFileNumber <= files.fileCount;
}

uint8_t BootFileCode(const BinaryFilesInformation& files) {
  return FileCodeFromLetter(files.fileLetter[files.bootFileNumber - 1]);
}

uint32_t BootStretchEnd(const FlashDrive& drive) {
  const uint8_t* map = drive.map();
  const uint32_t blockCount = BlocksOf(drive);
  uint32_t found = 0;
  for (uint32_t block = drive.cisBlock + 1; block < blockCount; ++block) {
    if (map[block] != BLOCK_UNUSABLE && ++found == kBootBlocks) return block;
  }
  return blockCount;
}

bool SystemAreaClearOfBootStretch(const FlashDrive& drive) {
  const uint32_t end = BootStretchEnd(drive);
  return end >= BlocksOf(drive) || drive.systemAreaStart > end;
}

void EraseFormatArea(FlashDrive& drive, const BinaryFilesInformation& files) {
  uint8_t* map = drive.map();
  const uint32_t blockCount = BlocksOf(drive);
  const uint32_t first = drive.cisBlock + 1;
  if (map == nullptr || first >= blockCount) return;
  const FormatEligibility eligible(files);
  const double step = 100.0 / (blockCount - first);
  for (uint32_t block = first; block < blockCount; ++block) {
    if (!eligible(map[block])) continue;
    const FlashResult result = drive.eraseBlock(block);
    if (Succeeded(result)) {
      map[block] = BLOCK_FREE;
    } else if (result == FlashResult::kEraseFailed) {
      // Bad from now on, also for the next scan.
      RetireBlock(drive, block);
    } else {
      map[block] = BLOCK_UNUSABLE;
    }
    AddCapped(step);
  }
}

void MarkSystemArea(FlashDrive& drive, const BinaryFilesInformation& files) {
  uint8_t* map = drive.map();
  const uint32_t blockCount = BlocksOf(drive);
  if (map == nullptr) return;
  const uint8_t bootCode = BootFileCode(files);
  uint32_t marked = 0;
  for (uint32_t block = drive.cisBlock + 1; block < blockCount && marked < kBootBlocks; ++block) {
    if (map[block] == BLOCK_UNUSABLE) continue;
    map[block] = bootCode;
    ++marked;
  }
  // The system area lies above the CIS block; only a flash whose CIS block is
  // its last block has systemAreaStart on it, and the CIS block stays as it is.
  const uint32_t areaStart = std::max(drive.systemAreaStart, drive.cisBlock + 1);
  for (uint32_t block = areaStart; block < blockCount; ++block) {
    if (map[block] != BLOCK_UNUSABLE) map[block] = BLOCK_SYSTEM;
  }
}

FlashResult RewriteSystemArea(FlashDrive& drive, const BinaryFilesInformation& files) {
  const FlashGeometry* row = drive.row();
  if (row == nullptr) return FlashResult::kNoDrive;
  uint8_t* map = drive.map();
  if (map == nullptr) return FlashResult::kNoBuffer;
  const uint32_t pagesPerBlock = row->pagesPerBlock & 0xFF;
  PageBuffer fill(size_t(pagesPerBlock) * row->dataBytesPerPage);
  if (!fill) return FlashResult::kNoBuffer;
  std::memset(fill.data(), 0xFF, fill.size());

  // Blocks lost in phase 3 may have moved the end of the boot stretch.
  if (!SystemAreaClearOfBootStretch(drive)) return FlashResult::kOutOfRange;
  MarkSystemArea(drive, files);

  const FormatEligibility eligible(files);
  uint32_t total = 0;
  WalkFormatBlocks(drive, eligible, [&](uint32_t) {
    ++total;
    return true;
  });

  FlashResult result = FlashResult::kOk;
  uint32_t written = 0;
  WalkFormatBlocks(drive, eligible, [&](uint32_t block) {
    result = drive.writePages(block, 0, pagesPerBlock, fill.data(),
                              PageForm::System(map[block], &files));
    if (!Succeeded(result)) return false;
    ++written;
    StoreProgressPercent(std::min(100.0, 100.0 * written / total));
    return true;
  });
  fill.reset();
  StoreProgressPercent(100.0);
  return result;
}

}  // namespace vlyn
