// The order in which the programming calls write a file set.
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

FlashResult WriteAndStamp(FlashDrive& drive, const PreparedFileSet& set, uint32_t index,
                          const BinaryFilesInformation& files, uint32_t* position) {
  const SystemFile file = SystemFileOf(set, index, files);
  FlashResult result = WriteSystemFile(drive, file, position, &files);
  if (!Succeeded(result)) return result;
  return StampFileVersion(drive, file.code, set.files[index].version);
}

}  // namespace

FlashResult WriteFileSet(FlashDrive& drive, const PreparedFileSet& set,
                         const BinaryFilesInformation& files, bool keepHigherPosition,
                         uint32_t* position) {
  if (set.count == 0 || set.count > kMaxFiles) return FlashResult::kOutOfRange;
  // The boot file first, from the start of the flash: it lands in the boot
  // blocks, the first system blocks after the CIS block.
  // Its version is stamped even when it has no image (then 0, 0, 0, 0).
  *position = 0;
  const FlashResult first = WriteAndStamp(drive, set, 0, files, position);
  if (!Succeeded(first)) return first;
  if (!keepHigherPosition || *position < kSystemFilesPosition) *position = kSystemFilesPosition;
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.files[i].length == 0) continue;
    const FlashResult result = WriteAndStamp(drive, set, i, files, position);
    if (!Succeeded(result)) return result;
  }
  return FlashResult::kOk;
}

}  // namespace vlyn
