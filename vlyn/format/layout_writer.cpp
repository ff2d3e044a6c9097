// The data drive written into free flash blocks in the SmartMedia logical
// format, and the erase of the first zone in front of it.
#include "vlyn/format/layout_writer.h"

#include <cstring>

#include "vlyn.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/nand.h"
#include "vlyn/format/layout.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/frame/registry_params.h"

namespace vlyn {

namespace {

// The drive when it has a map built by a completed scan for its recorded
// flash type, else null.
FlashDrive* MappedDrive(unsigned char drive) {
  FlashDrive* flash = DriveFor(drive);
  if (flash == nullptr || flash->row() == nullptr) return nullptr;
  return flash->mapUsableFor(flash->flashType) ? flash : nullptr;
}

// Retires `block`: BLOCK_UNUSABLE in the map, then the whole block written
// with zero data and zero spare areas. `zeros` holds a block of zero bytes.
bool RetireBlock(FlashDrive& flash, uint32_t block, const uint8_t* zeros) {
  flash.map()[block] = BLOCK_UNUSABLE;
  return Succeeded(
      flash.writePages(block, 0, flash.row()->pagesPerBlock, zeros, PageForm::Cleared()));
}

// The first block from 0 up whose map entry is `code` (or `alsoCode`);
// `count` when there is none.
uint32_t FirstBlockWith(const FlashDrive& flash, uint32_t count, uint8_t code, uint8_t alsoCode) {
  const uint8_t* map = flash.map();
  for (uint32_t block = 0; block < count; ++block) {
    if (map[block] == code || map[block] == alsoCode) return block;
  }
  return count;
}

}  // namespace

uint32_t FirstZoneBlocks(uint32_t flashType) {
  if (flashType <= 1) return 256;
  if (flashType == 2) return 512;
  return flashType < FLASH_TYPE_COUNT ? 1024 : 0;
}

bool DataDrivePartitionFor(const FlashDrive& flash, int useRegistryReserve, uint32_t* sectors) {
  const FlashGeometry* row = flash.row();
  if (row == nullptr) return false;
  const bool reserveMode = useRegistryReserve != 0;
  const uint32_t reserved =
      reserveMode ? ReadReservedBlocks(row->dataBytesPerPage, row->pagesPerBlock) : 0;
  return DataDrivePartitionSize(flash.flashType, reserveMode, reserved, flash.systemBlockCount,
                                sectors);
}

bool EraseFirstZone(unsigned char drive) {
  FlashDrive* flash = MappedDrive(drive);
  if (flash == nullptr) return false;
  const FlashGeometry& row = *flash->row();
  uint32_t zone = FirstZoneBlocks(flash->flashType);
  if (zone > row.blockCount) zone = row.blockCount;
  const double share = 100.0 / FirstZoneBlocks(flash->flashType);
  PageBuffer zeros;  // obtained at the first block that must be retired
  for (uint32_t block = 0; block < zone; ++block) {
    if (flash->map()[block] != BLOCK_FREE) continue;
    if (!Succeeded(flash->eraseBlock(block))) {
      if (!zeros) zeros = PageBuffer(size_t(row.pagesPerBlock) * row.dataBytesPerPage);
      if (!zeros || !RetireBlock(*flash, block, zeros.data())) {
        flash->map()[block] = BLOCK_UNUSABLE;
        return false;
      }
    }
    VlynSetProgress(share);
  }
  return true;
}

int WriteDataDriveLayout(unsigned char drive, int useRegistryReserve) {
  FlashDrive* flash = MappedDrive(drive);
  if (flash == nullptr) return 0;
  const FlashGeometry& geometry = *flash->row();
  const DataDriveLayout& layout = dataDriveLayoutTable[flash->flashType];
  uint32_t partitionSectors = 0;
  if (!DataDrivePartitionFor(*flash, useRegistryReserve, &partitionSectors)) return 0;

  const uint32_t pagesPerBlock = geometry.pagesPerBlock;
  const size_t blockBytes = size_t(pagesPerBlock) * geometry.dataBytesPerPage;
  PageBuffer image(blockBytes);
  PageBuffer readBack(geometry.rawPageBytes);
  PageBuffer zeros(blockBytes);
  if (!image || !readBack || !zeros) return 0;

  // The CIS block: the first block that is the CIS block or free. (An old CIS
  // block in front of every free block is used again.)
  const uint32_t blocks = geometry.blockCount;
  const uint32_t cis = FirstBlockWith(*flash, blocks, BLOCK_CIS, BLOCK_FREE);
  if (cis == blocks) return 0;
  flash->cisBlock = cis;
  flash->map()[cis] = BLOCK_CIS;
  if (!Succeeded(flash->eraseBlock(cis))) return 0;
  VlynSetProgress(1);
  BuildCisPage(image.data());
  if (!Succeeded(flash->writeDataPage(cis, 0, image.data(), NO_LOGICAL_BLOCK))) return 0;
  VlynSetProgress(1);

  const double step = 100.0 / (layout.lastLayoutSector + 2);
  bool retry = false;
  uint32_t blockFirstSector = 0;
  uint32_t physical = 0;
  for (uint32_t n = 0;; ++n) {
    if (retry) {
      retry = false;
      n = blockFirstSector;
    }
    const uint32_t logical = n / pagesPerBlock;
    const uint32_t page = n % pagesPerBlock;
    if (page == 0) {
      blockFirstSector = n;
      physical = FirstBlockWith(*flash, blocks, BLOCK_FREE, BLOCK_FREE);
      if (physical == blocks) return 0;
      flash->map()[physical] = BLOCK_DATA;
    }
    BuildLayoutSector(flash->flashType, n, partitionSectors, image.data());
    if (!Succeeded(flash->writeDataPage(physical, page, image.data(), logical))) return 0;
    if (!Succeeded(flash->readPages(physical, page, 1, readBack.data()))) return 0;
    if (std::memcmp(readBack.data(), image.data(), SECTOR_BYTES) != 0) {
      retry = true;
      // An erase that answers an error fails the pass; one that was not
      // carried out still retires the block.
      if (flash->eraseBlock(physical) == FlashResult::kEraseFailed) return 0;
      if (!RetireBlock(*flash, physical, zeros.data())) return 0;
    }
    VlynSetProgress(step);
    if (n + 1 > layout.lastLayoutSector && !retry) break;
  }
  return 1;
}

}  // namespace vlyn
