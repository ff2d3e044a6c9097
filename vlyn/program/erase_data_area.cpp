// The exported data-area erase (phase 8).
#include "vlyn.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/program/fat_format.h"
#include "vlyn/program/stage_progress.h"

namespace vlyn {
namespace {

constexpr unsigned long kPhaseEraseData = 8;

PROGRAM_MEDIA_STATUS EraseDataArea(unsigned long* flashTypes, unsigned char drive, void* event) {
  ReportPhase(kPhaseEraseData, 0.0, event);
  // Only drive 0 exists: another drive number is no flash to erase (and its
  // entry of the host's array is not read).
  const MediaSlot* slot = MediaSlotFor(drive);
  if (slot == nullptr || flashTypes == nullptr || flashTypes[drive] >= FLASH_TYPE_COUNT) {
    return PROGRAM_MEDIA_NO_FLASH;
  }
  if (slot->mediaType == MEDIA_MMC) return PROGRAM_MEDIA_OK;
  const unsigned long flashType = flashTypes[drive];

  LibraryLockGuard guard;
  if (!guard.held()) return PROGRAM_MEDIA_SCAN_FAILED;
  // The erase walks the map with the geometry of the type passed: only a map
  // built for that type will do.
  FlashDrive* flash = DriveWithMap(drive, flashType);
  if (flash == nullptr) return PROGRAM_MEDIA_SCAN_FAILED;
  EraseDataBlocks(*flash, flashType);
  ReportPhase(kPhaseEraseData, 100.0, event);
  return PROGRAM_MEDIA_OK;
}

}  // namespace
}  // namespace vlyn

PROGRAM_MEDIA_STATUS VlynFatEraseDataArea(unsigned long* flashTypes, unsigned char drive,
                                          void* event) {
  return vlyn::EraseDataArea(flashTypes, drive, event);
}
