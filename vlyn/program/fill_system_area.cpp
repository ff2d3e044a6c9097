// The rest of the system area rewritten as empty system blocks.
#include <algorithm>
#include <cstring>

#include "vlyn/flash/drive_state.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

FlashResult FillBlocks(FlashDrive& drive, uint32_t start, uint8_t code,
                       const BinaryFilesInformation* files) {
  const FlashGeometry* row = drive.row();
  if (row == nullptr) return FlashResult::kNoDrive;
  uint8_t* map = drive.map();
  if (map == nullptr) return FlashResult::kNoBuffer;
  // Clamped to the map size so that map[block] stays inside the map even when the row lists more
  // blocks than the map holds.
  const uint32_t blockCount = std::min(row->blockCount, drive.mapBytes());
  // Nothing to fill; returning here also keeps blockCount - start above zero for the step below.
  if (start >= blockCount) return FlashResult::kOk;

  // Only the low 8 bits of pagesPerBlock count, as in BlockBytes.
  const uint32_t pagesPerBlock = row->pagesPerBlock & 0xFF;
  PageBuffer fill(size_t(pagesPerBlock) * row->dataBytesPerPage);
  if (!fill) return FlashResult::kNoBuffer;
  std::memset(fill.data(), 0xFF, fill.size());

  // Progress per block, e.g. start 10 of 60 blocks gives 2.0; skipped unusable blocks add nothing.
  const double step = 100.0 / (blockCount - start);
  const PageForm form = PageForm::System(code, files);
  for (uint32_t block = start; block < blockCount; ++block) {
    if (map[block] == BLOCK_UNUSABLE) continue;
    // Only an erase command that does not go through marks the block; it is
    // written all the same.
    const FlashResult erased = drive.eraseBlock(block);
    if (!Succeeded(erased) && erased != FlashResult::kEraseFailed) map[block] = BLOCK_UNUSABLE;
    const FlashResult written = drive.writePages(block, 0, pagesPerBlock, fill.data(), form);
    // The first failed write ends the fill; blocks above it keep their old contents.
    if (!Succeeded(written)) return written;
    AddCapped(step);
  }
  return FlashResult::kOk;
}

}  // namespace

FlashResult FillSystemArea(FlashDrive& drive, uint32_t start, uint8_t code,
                           const BinaryFilesInformation* files) {
  const FlashResult result = FillBlocks(drive, start, code, files);
  // Runs on success and failure alike, after FillBlocks returns.
  AddCapped(100.0);
  return result;
}

}  // namespace vlyn
