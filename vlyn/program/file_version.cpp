// VlynGetFileVersion: the version tags of the files in hand. No lock, no device.
#include "vlyn.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/srecord.h"

PROGRAM_MEDIA_STATUS VlynGetFileVersion(unsigned char* files[], unsigned long sizes[],
                                        BinaryFilesInformation* info) {
  using vlyn::FileVersion;
  if (info == nullptr) return PROGRAM_MEDIA_BAD_FILE;
  // The per-file arrays of the record have 12 entries.
  const uint32_t count = info->fileCount;
  if (count > vlyn::kMaxFiles) return PROGRAM_MEDIA_BAD_FILE;
  if (count != 0 && (files == nullptr || sizes == nullptr)) return PROGRAM_MEDIA_BAD_FILE;

  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* image = files[i];
    const size_t length = sizes[i];
    if (image == nullptr && length != 0) return PROGRAM_MEDIA_BAD_FILE;

    FileVersion version;
    if (info->isSRecord[i] == 0) {
      version = vlyn::ReadBinaryVersion(image, length);
    } else if (info->isSRecord[i] == 1) {
      // Entries of earlier files stay written when a later file fails.
      bool found = false;
      if (vlyn::ScanSRecordVersion(image, length, &version, &found) != vlyn::SRecordResult::kOk) {
        return PROGRAM_MEDIA_BAD_FILE;
      }
      if (!found) continue;  // no S9 record: the entries stay as they were
    } else {
      return PROGRAM_MEDIA_BAD_FILE;
    }
    info->fileVersion12[i] = VersionPair{version.words[0], version.words[1]};
    info->fileVersion34[i] = VersionPair{version.words[2], version.words[3]};
  }
  return PROGRAM_MEDIA_OK;
}
