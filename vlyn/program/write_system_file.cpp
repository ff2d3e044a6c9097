// One system file written into free system blocks, each block read back and
// compared, blocks that fail retired and replaced.
#include <algorithm>
#include <cstring>

#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

// The stage's progress after file block `done` of `blocks` of `file`: the
// file's share of the set, then half of it spread over its blocks.
double FileProgress(const SystemFile& file, uint32_t done, uint32_t blocks) {
  const uint32_t count = file.count == 0 ? 1 : file.count;
  const uint32_t half = 50 / count;
  const double value = double(file.index) * 100.0 / count + double(half * done / blocks) + half;
  return std::clamp(value, 0.0, 100.0);
}

}  // namespace

SystemFile SystemFileOf(const PreparedFileSet& set, uint32_t index,
                        const BinaryFilesInformation& files) {
  const PreparedFile& prepared = set.files[index];
  SystemFile file;
  file.image = prepared.image.data();
  file.length = prepared.length;
  file.capacity = uint32_t(prepared.image.size());
  file.code = FileCodeFromLetter(files.fileLetter[index]);
  file.index = index;
  file.count = set.count;
  return file;
}

FlashResult WriteSystemFile(FlashDrive& drive, const SystemFile& file, uint32_t* position,
                            const BinaryFilesInformation* files) {
  if (file.image == nullptr || file.length == 0) return FlashResult::kOk;
  const FlashGeometry* row = drive.row();
  if (row == nullptr) return FlashResult::kNoDrive;
  uint8_t* map = drive.map();
  if (map == nullptr || position == nullptr) return FlashResult::kNoBuffer;

  const uint32_t dataBytes = row->dataBytesPerPage;
  const uint32_t pagesPerBlock = row->pagesPerBlock & 0xFF;
  const uint32_t blockCount = std::min(row->blockCount, drive.mapBytes());
  const uint32_t blockBytes = dataBytes * pagesPerBlock;

  const uint32_t pages = file.length / dataBytes + (file.length % dataBytes != 0 ? 1 : 0);
  uint32_t last = pages % pagesPerBlock;
  const uint32_t blocks = pages / pagesPerBlock + (last != 0 ? 1 : 0);
  if (last == 0) last = pagesPerBlock;
  if (last == 1) last = 2;  // a block carries at least the magic page and the letter page
  // Whole pages are taken from the image, up to `last` pages of its last block.
  if (uint64_t(blocks - 1) * blockBytes + uint64_t(last) * dataBytes > file.capacity) {
    return FlashResult::kOutOfRange;
  }

  PageBuffer readBack(size_t(pagesPerBlock) * (dataBytes + NAND_SPARE_BYTES));
  if (!readBack) return FlashResult::kNoBuffer;
  const PageForm form = PageForm::System(file.code, files);

  uint32_t i = 0;
  while (i < blocks) {
    while (*position < blockCount && map[*position] != BLOCK_SYSTEM) ++*position;
    if (*position >= blockCount) return FlashResult::kOutOfRange;  // no free system block left
    const uint32_t block = *position;

    FlashResult result = drive.eraseBlock(block);
    if (!Succeeded(result)) {
      map[block] = BLOCK_UNUSABLE;
      if (result == FlashResult::kEraseFailed) RetireBlock(drive, block);
      return result;
    }
    const uint32_t k = i + 1 == blocks ? last : pagesPerBlock;
    const uint8_t* source = file.image + size_t(i) * blockBytes;
    result = drive.writePages(block, 0, k, source, form);
    if (!Succeeded(result)) return result;
    result = drive.readPages(block, 0, k, readBack.data());
    if (!Succeeded(result)) return result;

    uint32_t done = i;
    if (std::memcmp(readBack.data(), source, size_t(k) * dataBytes) == 0) {
      map[block] = file.code;
      ++i;
    } else {
      // The block does not hold what was written: retire it and write the same
      // file block into the next free system block.
      result = drive.eraseBlock(block);
      if (!Succeeded(result)) {
        map[block] = BLOCK_UNUSABLE;
        if (result == FlashResult::kEraseFailed) RetireBlock(drive, block);
        return result;
      }
      result = RetireBlock(drive, block);
      if (!Succeeded(result)) return result;
      done = i == 0 ? 0 : i - 1;
    }
    StoreProgressPercent(FileProgress(file, done, blocks));
    ++*position;
  }
  return FlashResult::kOk;
}

}  // namespace vlyn
