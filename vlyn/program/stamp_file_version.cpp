// The version stamp: four marker pages in the first block of a system file.
#include <algorithm>

#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

// Pages 2-5 of the file's first block carry the four version words.
constexpr uint32_t kFirstVersionPage = 2;
constexpr uint32_t kVersionWords = 4;

}  // namespace

FlashResult StampFileVersion(FlashDrive& drive, uint8_t code, const FileVersion& version) {
  const FlashGeometry* row = drive.row();
  if (row == nullptr) return FlashResult::kNoDrive;
  const uint8_t* map = drive.map();
  if (map == nullptr) return FlashResult::kNoBuffer;
  const uint32_t blockCount = std::min(row->blockCount, drive.mapBytes());

  uint32_t block = drive.systemAreaStart;
  while (block < blockCount && map[block] != code) ++block;
  if (block >= blockCount) return FlashResult::kOutOfRange;

  for (uint32_t w = 0; w < kVersionWords; ++w) {
    const FlashResult result =
        drive.writeMarkerPage(block, kFirstVersionPage + w, version.words[w]);
    if (!Succeeded(result)) return result;
  }
  return FlashResult::kOk;
}

}  // namespace vlyn
