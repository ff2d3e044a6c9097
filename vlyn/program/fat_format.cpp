// The FAT format with system files: phases 3, 4 and, with the write flag, 5.
#include "vlyn/program/fat_format.h"

#include "vlyn.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/transport.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/stage_progress.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

constexpr unsigned long kPhaseErase = 3;
constexpr unsigned long kPhaseMark = 4;
constexpr unsigned long kPhaseWriteFiles = 5;

PROGRAM_MEDIA_STATUS FatFormat(unsigned long* flashTypes, unsigned char drive, int writeFiles,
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
  // The boot blocks take the code of file bootFileNumber: a set that names no
  // file of its own is refused before anything else.
  if (files == nullptr || !BootFileNumberValid(*files)) return PROGRAM_MEDIA_BAD_FILE;
  PreparedFileSet set;  // every image buffer is released when it goes
  PROGRAM_MEDIA_STATUS status = PROGRAM_MEDIA_OK;
  if (writeFiles) {
    status =
        PrepareFileImages(flashType, images, imageLengths, prefixes, prefixLengths, files, &set);
    if (status != PROGRAM_MEDIA_OK) return status;
    status = CheckSystemCapacity(flashType, set);
  } else {
    const uint32_t noLengths[kMaxFiles] = {};
    status = CheckSystemCapacity(flashType, noLengths, files->fileCount);
  }
  if (status != PROGRAM_MEDIA_OK) return status;

  if (!guard.held() || !DeviceVersionAnswers()) return PROGRAM_MEDIA_SCAN_FAILED;
  FlashDrive* flash = DriveWithMap(drive, flashType);
  if (flash == nullptr) return PROGRAM_MEDIA_SCAN_FAILED;
  // A reservation that reaches into the boot stretch leaves no room for the
  // boot blocks before the system area: refused before anything is erased.
  if (!SystemAreaClearOfBootStretch(*flash)) return PROGRAM_MEDIA_FORMAT_FAILED;

  ReportPhase(kPhaseErase, 0.0, event);
  EraseFormatArea(*flash, *files);
  ReportPhase(kPhaseErase, 100.0, event);

  ReportPhase(kPhaseMark, 0.0, event);
  if (!Succeeded(RewriteSystemArea(*flash, *files))) return PROGRAM_MEDIA_FORMAT_FAILED;
  ReportPhase(kPhaseMark, 100.0, event);

  if (!writeFiles) return PROGRAM_MEDIA_OK;

  ReportPhase(kPhaseWriteFiles, 0.0, event);
  uint32_t position = 0;
  if (!Succeeded(WriteFileSet(*flash, set, *files, true, &position))) {
    return PROGRAM_MEDIA_WRITE_FAILED;
  }
  ReportPhase(kPhaseWriteFiles, 100.0, event);
  return PROGRAM_MEDIA_OK;
}

}  // namespace
}  // namespace vlyn

PROGRAM_MEDIA_STATUS VlynFatFormatEx(unsigned long* flashTypes, unsigned char drive, int writeFiles,
                                     unsigned char* images[], unsigned long imageLengths[],
                                     unsigned char* prefixes[], unsigned long prefixLengths[],
                                     BinaryFilesInformation* files, void* event) {
  return vlyn::FatFormat(flashTypes, drive, writeFiles, images, imageLengths, prefixes,
                         prefixLengths, files, event);
}
