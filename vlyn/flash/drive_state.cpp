/*
 * Holds the one FlashDrive, for drive 0, and hands it out under both names. It creates and
 * releases its buffers through attach and release, and maps file letters to file codes with 'P' as
 * the special case.
 */
#include "vlyn/flash/drive_state.h"

#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/media_slots.h"

namespace vlyn {
namespace {

FlashDrive drive0(0);

}  // namespace

uint8_t FileCodeFromLetter(uint8_t letter) {
  // 'A' (0x41) becomes 0x45; letter 0xFF wraps to 3, which LetterFromFileCode reads back as 'P'.
  return letter == 'P' ? BLOCK_SYSTEM : static_cast<uint8_t>(letter + 4);
}

uint8_t LetterFromFileCode(uint8_t code) {
  return code == BLOCK_SYSTEM ? uint8_t('P') : static_cast<uint8_t>(code - 4);
}

FlashDrive* DriveFor(unsigned char drive) {
  return drive == 0 ? &drive0 : nullptr;
}

DriveFlashState* FlashStateFor(unsigned char drive) {
  return DriveFor(drive);
}

bool CreateDriveBuffers(unsigned char drive, uint32_t flashType) {
  FlashDrive* state = DriveFor(drive);
  // Checking the row here, before attach, keeps a bad type from releasing the buffers or replacing
  // the recorded type.
  if (state == nullptr || GeometryFor(flashType) == nullptr) return false;
  return Succeeded(state->attach(flashType));
}

void ReleaseDriveBuffers(unsigned char drive) {
  FlashDrive* state = DriveFor(drive);
  if (state != nullptr) state->release();
}

}  // namespace vlyn

int VlynFreeMemoryDevice(unsigned char drive) {
  const vlyn::MediaSlot* slot = vlyn::MediaSlotFor(drive);
  // Only NAND slots hold buffers; the result is 1 in every case.
  if (slot != nullptr && slot->mediaType == vlyn::MEDIA_NAND) vlyn::ReleaseDriveBuffers(drive);
  return 1;
}
