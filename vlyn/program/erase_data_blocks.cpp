// The data-area erase: the good data blocks beyond the flash's first zone.
#include <windows.h>

#include <algorithm>

#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/program/fat_format.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

// The first block after the first zone of the flash.
uint32_t FirstDataAreaBlock(unsigned long flashType) {
  // Types 0 and 1 start at 256, type 2 at 512, and every other type at 1024.
  if (flashType <= 1) return 256;
  if (flashType == 2) return 512;
  return 1024;
}

}  // namespace

void EraseDataBlocks(FlashDrive& drive, unsigned long flashType) {
  StoreProgressPercent(0.0);
  const FlashGeometry* row = GeometryFor(flashType);
  uint8_t* map = drive.map();
  // Bounded by the smaller of the geometry's block count and the map size, so the map is never
  // indexed past its end; no geometry or no map gives 0.
  const uint32_t blockCount =
      row == nullptr || map == nullptr ? 0 : std::min(row->blockCount, drive.mapBytes());
  const uint32_t first = FirstDataAreaBlock(flashType);
  // For example, type 2 with a 512-block limit has first equal to 512, so progress goes straight
  // to 100 and nothing is erased.
  if (first >= blockCount) {
    StoreProgressPercent(100.0);
    return;
  }
  for (uint32_t block = first; block < blockCount; ++block) {
    if (map[block] == BLOCK_FREE) {
      const FlashResult result = drive.eraseBlock(block);
      if (!Succeeded(result)) {
        // Only kEraseFailed retires the block on the flash; any other failure only marks it
        // unusable in the map.
        if (result == FlashResult::kEraseFailed) {
          RetireBlock(drive, block);
        } else {
          map[block] = BLOCK_UNUSABLE;
        }
        OutputDebugStringA("Bad Block: erase failed \n");
      }
    }
    // Stored for every block, free or not; on the last block it is 100 × (N − 1) / N, still below
    // 100.
    StoreProgressPercent(100.0 * block / blockCount);
  }
}

}  // namespace vlyn
