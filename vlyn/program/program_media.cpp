// Program media: the firmware file set written into the reserved system area.
#include "vlyn.h"
#include "vlyn/flash/block_status.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/transport.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

constexpr unsigned long kPhaseWriteFiles = 5;
constexpr unsigned long kPhaseFillArea = 4;

PROGRAM_MEDIA_STATUS ProgramMedia(unsigned long* flashTypes, unsigned char drive,
                                  unsigned char* images[], unsigned long imageLengths[],
                                  unsigned char* prefixes[], unsigned long prefixLengths[],
                                  BinaryFilesInformation* files, void* event) {
  const MediaSlot* slot = MediaSlotFor(drive);
  if (slot == nullptr || slot->mediaType != MEDIA_NAND || flashTypes == nullptr ||
      flashTypes[drive] >= FLASH_TYPE_COUNT) {
    return PROGRAM_MEDIA_NO_FLASH;
  }
  const unsigned long flashType = flashTypes[drive];

  LibraryLockGuard guard;
  PreparedFileSet set;  // every image buffer is released when it goes
  PROGRAM_MEDIA_STATUS status =
      PrepareFileImages(flashType, images, imageLengths, prefixes, prefixLengths, files, &set);
  if (status != PROGRAM_MEDIA_OK) return status;
  status = CheckSystemCapacity(flashType, set);
  if (status != PROGRAM_MEDIA_OK) return status;

  if (!guard.held() || !DeviceVersionAnswers()) return PROGRAM_MEDIA_SCAN_FAILED;

  // Without a completed scan for this flash type there is no system area to
  // check, let alone to write into.
  FlashDrive* flash = DriveWithMap(drive, flashType);
  if (flash == nullptr || !IsSystemAreaIntact(drive)) return PROGRAM_MEDIA_SYSTEM_AREA_BROKEN;

  ReportPhase(kPhaseWriteFiles, 0.0, event);
  uint32_t position = 0;
  if (!Succeeded(WriteFileSet(*flash, set, *files, false, &position))) {
    return PROGRAM_MEDIA_WRITE_FAILED;
  }
  ReportPhase(kPhaseWriteFiles, 100.0, event);

  ReportPhase(kPhaseFillArea, 0.0, event);
  // The rest of the system area becomes empty system blocks. The fill never
  // starts below the system area: with no file past the boot file the write
  // position still lies in the data area.
  const uint32_t start = position > flash->systemAreaStart ? position : flash->systemAreaStart;
  const uint8_t lastCode = FileCodeFromLetter(files->fileLetter[set.count - 1]);
  if (!Succeeded(FillSystemArea(*flash, start, lastCode, files))) {
    return PROGRAM_MEDIA_WRITE_FAILED;
  }
  ReportPhase(kPhaseFillArea, 100.0, event);
  return PROGRAM_MEDIA_OK;
}

}  // namespace
}  // namespace vlyn

PROGRAM_MEDIA_STATUS VlynProgramKestMedia(unsigned long* flashTypes, unsigned char drive,
                                          unsigned char* images[], unsigned long imageLengths[],
                                          unsigned char* prefixes[], unsigned long prefixLengths[],
                                          BinaryFilesInformation* files, void* event) {
  return vlyn::ProgramMedia(flashTypes, drive, images, imageLengths, prefixes, prefixLengths, files,
                            event);
}
