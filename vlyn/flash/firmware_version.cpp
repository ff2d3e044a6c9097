// The firmware version query: a fresh scan, the system blocks refined to
// their files, and each file's version words read from its first block.
#include "vlyn/flash/firmware_version.h"

#include "vlyn/flash/block_status.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/packet.h"
#include "vlyn/frame/transport.h"

namespace vlyn {
namespace {

constexpr uint32_t kMaxFiles = 12;
// Pages 2-5 of a file's first block carry the four version words.
constexpr uint32_t kFirstVersionPage = 2;
constexpr uint32_t kVersionPages = 4;
// The marker value sits at spare bytes 6-7.
constexpr uint32_t kMarkerOffset = 6;

// The drive when its map was built by a completed scan for its own type.
FlashDrive* ScannedDrive(unsigned char drive) {
  FlashDrive* flash = DriveFor(drive);
  return flash != nullptr && flash->mapUsableFor(flash->flashType) ? flash : nullptr;
}

uint16_t MarkerWord(const FlashDrive& flash, uint32_t page) {
  return uint16_t(Get16(flash.stagedSpare(page) + kMarkerOffset));
}

}  // namespace

void ClassifySystemBlocks(unsigned char drive, const BinaryFilesInformation* files) {
  FlashDrive* flash = ScannedDrive(drive);
  if (flash == nullptr) return;
  uint8_t* map = flash->map();
  const uint32_t blocks = flash->row()->blockCount;
  for (uint32_t p = flash->cisBlock + 1; p < blocks; ++p) {
    if (map[p] != BLOCK_SYSTEM) continue;
    if (!Succeeded(flash->readPages(p, 0, 2, nullptr))) continue;
    const uint8_t* first = flash->stagedSpare(0);
    const uint8_t* second = flash->stagedSpare(1);
    const bool magic = first[6] == SYSTEM_BLOCK_MAGIC[0] && first[7] == SYSTEM_BLOCK_MAGIC[1];
    if (magic && second[6] == SYSTEM_FILE_MARK && IsListedLetter(files, second[7])) {
      map[p] = FileCodeFromLetter(second[7]);
    }
  }
}

int FindSystemFileVersion(unsigned char drive, uint8_t fileCode, VersionPair* words12,
                          VersionPair* words34) {
  FlashDrive* flash = ScannedDrive(drive);
  if (flash == nullptr) return 0;
  const uint8_t* map = flash->map();
  const uint32_t blocks = flash->row()->blockCount;
  uint32_t block = flash->systemAreaStart;
  while (block < blocks && map[block] != fileCode) ++block;
  if (block >= blocks) return 0;
  if (!Succeeded(flash->readPages(block, kFirstVersionPage, kVersionPages, nullptr))) return 0;
  if (words12 != nullptr) *words12 = VersionPair{MarkerWord(*flash, 0), MarkerWord(*flash, 1)};
  if (words34 != nullptr) *words34 = VersionPair{MarkerWord(*flash, 2), MarkerWord(*flash, 3)};
  return 1;
}

}  // namespace vlyn

using namespace vlyn;

PROGRAM_MEDIA_STATUS VlynGetFirmwareVersion(unsigned long* flashTypes, unsigned char drive,
                                            BinaryFilesInformation* files) {
  if (flashTypes == nullptr || GeometryFor(flashTypes[drive]) == nullptr) {
    return PROGRAM_MEDIA_NO_FLASH;
  }
  const unsigned long flashType = flashTypes[drive];
  LibraryLockGuard lock;
  if (!lock.held()) return PROGRAM_MEDIA_SCAN_FAILED;  // no connection: no device version
  if (!DeviceVersionAnswers()) return PROGRAM_MEDIA_SCAN_FAILED;
  // A scan that fails, or leaves no map for this flash type, is a scan failure:
  // no code of a missing or partial map is ever read.
  if (!BuildBlockStatusMap(flashType, drive, files) || DriveWithMap(drive, flashType) == nullptr) {
    return PROGRAM_MEDIA_SCAN_FAILED;
  }
  ClassifySystemBlocks(drive, files);

  const MediaSlot* slot = MediaSlotFor(drive);
  if (slot == nullptr || slot->mediaType != MEDIA_NAND || !IsSystemAreaIntact(drive)) {
    return PROGRAM_MEDIA_SYSTEM_AREA_BROKEN;
  }
  if (files == nullptr) return PROGRAM_MEDIA_OK;  // no files to report on
  const uint32_t count = files->fileCount < kMaxFiles ? files->fileCount : kMaxFiles;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t code = FileCodeFromLetter(files->fileLetter[i]);
    VersionPair words12{}, words34{};
    if (!FindSystemFileVersion(drive, code, &words12, &words34)) {
      files->flashVersion12[i] = VersionPair{0, 0};
      files->flashVersion34[i] = VersionPair{0, 0};
      return PROGRAM_MEDIA_WRITE_FAILED;
    }
    files->flashVersion12[i] = words12;
    files->flashVersion34[i] = words34;
  }
  return PROGRAM_MEDIA_OK;
}
