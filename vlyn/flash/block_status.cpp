// The block-status scan and VlynBuildBlockStatus.
#include "vlyn/flash/block_status.h"

#include <bit>

#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/frame/progress.h"
#include "vlyn/frame/registry_params.h"

namespace vlyn {
namespace {

// The phase in which the scan reports progress, and the one a host sets to
// have VlynBuildBlockStatus open and close it.
constexpr uint32_t kScanPhase = 2;
constexpr uint32_t kHostPhase = 1;
constexpr uint32_t kMaxFiles = 12;
constexpr uint32_t kDataPage = 512;

// The code a block gets from its tag once the CIS block has been found.
uint8_t CodeAfterCis(const uint8_t* tag, const BinaryFilesInformation* files) {
  if (tag[1] == 0xFF) return BLOCK_FREE;
  if (tag[1] == 0x00) {
    const bool magic = tag[2] == SYSTEM_BLOCK_MAGIC[0] && tag[3] == SYSTEM_BLOCK_MAGIC[1];
    const bool lettered = tag[2] == SYSTEM_FILE_MARK && IsListedLetter(files, tag[3]);
    if (magic || lettered) return BLOCK_SYSTEM;
  }
  return BLOCK_UNUSABLE;
}

// Erases block k and overwrites it whole with zeros in cleared form, so that
// it reads as bad from then on. `zeros` is obtained on first use.
bool ClearBlock(FlashDrive& drive, uint32_t k, PageBuffer& zeros) {
  const FlashGeometry& row = *drive.row();
  if (!Succeeded(drive.eraseBlock(k))) return false;  // bad answer or no answer
  drive.map()[k] = BLOCK_UNUSABLE;
  if (!zeros) zeros = PageBuffer(size_t{row.pagesPerBlock} * kDataPage);
  if (!zeros) return false;
  return Succeeded(drive.writePages(k, 0, row.pagesPerBlock, zeros.data(), PageForm::Cleared()));
}

// The system blocks of the tail, and the start of the reserved area: the last
// N free-or-system blocks counted from the end.
void LocateSystemArea(FlashDrive& drive) {
  const FlashGeometry& row = *drive.row();
  const uint8_t* map = drive.map();
  const uint32_t last = row.blockCount - 1;

  uint32_t systemBlocks = 0;
  for (uint32_t b = last; b >= 1 && map[b] != BLOCK_FREE; --b) {
    if (map[b] == BLOCK_SYSTEM) ++systemBlocks;
  }
  drive.systemBlockCount = systemBlocks;

  drive.systemAreaStart = last;
  const uint32_t reserved = ReadReservedBlocks(kDataPage, row.pagesPerBlock);
  uint32_t counted = 0;
  for (uint32_t b = last; b >= 1; --b) {
    if (map[b] != BLOCK_FREE && map[b] != BLOCK_SYSTEM) continue;
    if (++counted == reserved) {
      drive.systemAreaStart = b;
      break;
    }
  }
}

}  // namespace

bool DataStatusLooksGood(uint8_t dataStatus) {
  return std::popcount(uint8_t(~dataStatus)) <= 3;
}

bool IsListedLetter(const BinaryFilesInformation* files, uint8_t letter) {
  if (files == nullptr) return false;
  const uint32_t count = files->fileCount < kMaxFiles ? files->fileCount : kMaxFiles;
  for (uint32_t i = 0; i < count; ++i) {
    if (files->fileLetter[i] == letter) return true;
  }
  return false;
}

int BuildBlockStatusMap(unsigned long flashType, unsigned char drive,
                        const BinaryFilesInformation* files) {
  FlashDrive* flash = DriveFor(drive);
  if (flash == nullptr) return 0;
  const bool report = CurrentPhase() == kScanPhase;
  flash->systemBlockCount = 0;
  if (GeometryFor(flashType) == nullptr) {
    flash->flashType = uint32_t(flashType);
    return 1;
  }

  if (!Succeeded(flash->attach(uint32_t(flashType)))) return 0;
  PageBuffer tags(TAG_BUFFER_BYTES);
  if (!tags) {
    flash->release();
    return 0;
  }
  PageBuffer zeros;  // obtained only when a block in front of the CIS block is cleared

  const FlashGeometry& row = *flash->row();
  uint8_t* map = flash->map();
  const double increment = 100.0 / double(row.blockCount);
  bool cisFound = false;
  for (uint32_t k = 0; k < row.blockCount; ++k) {
    const uint32_t slot = k % TAGS_PER_READ;
    if (slot == 0 && !Succeeded(flash->readTags(k, TAGS_PER_READ, tags.data(), TAG_BUFFER_BYTES))) {
      return 0;
    }
    const uint8_t* tag = tags.data() + 6 * slot;
    if (cisFound) {
      map[k] = CodeAfterCis(tag, files);
    } else if (tag[1] == 0xFF && DataStatusLooksGood(tag[0])) {
      map[k] = BLOCK_CIS;
      flash->cisBlock = k;
      cisFound = true;
    } else if (!ClearBlock(*flash, k, zeros)) {
      return 0;
    }
    if (report) AddCapped(increment);
  }

  LocateSystemArea(*flash);
  flash->setMapState(MapState::kBuilt);
  return 1;
}

int IsSystemAreaIntact(unsigned char drive) {
  const FlashDrive* flash = DriveFor(drive);
  if (flash == nullptr || !flash->mapUsableFor(flash->flashType)) return 0;
  return ReadReservedBlocks(kDataPage, flash->row()->pagesPerBlock) == flash->systemBlockCount ? 1
                                                                                               : 0;
}

}  // namespace vlyn

using namespace vlyn;

PROGRAM_MEDIA_STATUS VlynBuildBlockStatus(unsigned long* flashTypes, unsigned char drive,
                                          int /*option*/, BinaryFilesInformation* files,
                                          void* event) {
  const MediaSlot* slot = MediaSlotFor(drive);
  if (slot != nullptr && slot->mediaType == MEDIA_MMC) return PROGRAM_MEDIA_OK;
  // Only drive 0 is scanned; the host's array is not read for other drives.
  if (slot == nullptr || flashTypes == nullptr) return PROGRAM_MEDIA_SCAN_FAILED;
  const bool hostPhase = CurrentPhase() == kHostPhase;
  if (hostPhase) SetPhase(kScanPhase, 0.0, event);
  if (!BuildBlockStatusMap(flashTypes[drive], drive, files)) return PROGRAM_MEDIA_SCAN_FAILED;
  if (hostPhase) SetPhase(kScanPhase, 100.0, event);
  return PROGRAM_MEDIA_OK;
}
