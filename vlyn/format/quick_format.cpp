// The quick format of the player's data drive: the first-zone erase and the
// layout writer on NAND flash, the card erase and format on a memory card,
// with phases 8 and 7 and the driver's format status.
#include "vlyn/format/quick_format.h"

#include "vlyn.h"
#include "vlyn/card/card_layout.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/format/layout_writer.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/progress.h"
#include "vlyn/frame/transport.h"

namespace vlyn {

namespace {

constexpr unsigned long kPhaseErase = 8;
constexpr unsigned long kPhaseFormat = 7;

// True when the pass for the drive's media can be carried out at all: a NAND
// drive with a map from a completed scan and a partition that can be formed,
// or a card whose size admits a FAT volume. Checked before anything is
// written, so that a format that cannot succeed leaves the media as it was.
bool CanFormat(const MediaSlot& slot, unsigned char drive, int useRegistryReserve) {
  if (slot.mediaType == MEDIA_MMC) {
    CardFormatLayout layout{};
    return PlanCardFormat(cardSectors[drive], &layout);
  }
  const FlashDrive* flash = DriveFor(drive);
  if (flash == nullptr || flash->row() == nullptr || !flash->mapUsableFor(flash->flashType)) {
    return false;
  }
  uint32_t sectors = 0;
  return DataDrivePartitionFor(*flash, useRegistryReserve, &sectors);
}

bool ErasePass(const MediaSlot& slot, unsigned char drive) {
  if (slot.mediaType == MEDIA_MMC) {
    return VlynMMCEraseFileSystemSectors(static_cast<unsigned char>(slot.unitIndex),
                                         cardSectors[drive], ProgressCell()) != 0;
  }
  return EraseFirstZone(drive);
}

bool FormatPass(const MediaSlot& slot, unsigned char drive, int useRegistryReserve) {
  if (slot.mediaType == MEDIA_MMC) {
    return VlynMMCFormat(static_cast<unsigned char>(slot.unitIndex), cardSectors[drive],
                         ProgressCell()) != 0;
  }
  return WriteDataDriveLayout(drive, useRegistryReserve) != 0;
}

}  // namespace

PROGRAM_MEDIA_STATUS QuickFormatDrive(const MediaSlot* slot, unsigned char drive,
                                      int useRegistryReserve, void* event) {
  if (!DeviceVersionAnswers()) return PROGRAM_MEDIA_SCAN_FAILED;
  // Only NAND flash and cards are formatted; anything else is not a drive
  // this call can format, and its format status is left alone.
  if (slot == nullptr || (slot->mediaType != MEDIA_NAND && slot->mediaType != MEDIA_MMC)) {
    return PROGRAM_MEDIA_FORMAT_FAILED;
  }
  VlynSetPhase(kPhaseErase, 0, event);
  if (!CanFormat(*slot, drive, useRegistryReserve) || !ErasePass(*slot, drive)) {
    return PROGRAM_MEDIA_FORMAT_FAILED;
  }
  VlynSetPhase(kPhaseErase, 100, event);
  VlynSetPhase(kPhaseFormat, 0, event);
  if (!FormatPass(*slot, drive, useRegistryReserve)) return PROGRAM_MEDIA_FORMAT_FAILED;
  VlynSetPhase(kPhaseFormat, 100, event);
  const bool recorded = VlynDDSetFormatStatus(1) != 0;
  VlynSetPhase(kPhaseFormat, 100, event);
  return recorded ? PROGRAM_MEDIA_OK : PROGRAM_MEDIA_FORMAT_FAILED;
}

}  // namespace vlyn

using namespace vlyn;

PROGRAM_MEDIA_STATUS VlynQuickFormatKest(unsigned long* flashTypes, unsigned char drive,
                                         int useRegistryReserve, BinaryFilesInformation* files,
                                         void* event) {
  (void)files;
  // Only drive 0 exists: another drive number has no flash, and its entry of
  // the host's array (which may hold one entry only) is not read.
  if (MediaSlotFor(drive) == nullptr || flashTypes == nullptr ||
      flashTypes[drive] >= FLASH_TYPE_UNKNOWN) {
    return PROGRAM_MEDIA_NO_FLASH;
  }
  LibraryLockGuard lock;
  if (!lock.held()) return PROGRAM_MEDIA_SCAN_FAILED;
  return QuickFormatDrive(MediaSlotFor(drive), drive, useRegistryReserve, event);
}
