#include "vlyn/flash/drive_state.h"

#include <windows.h>

#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/media_slots.h"

namespace vlyn {
namespace {

DriveFlashState driveFlashState{FLASH_TYPE_UNKNOWN, 0, 0, 0, nullptr, nullptr, 0, 0};

uint8_t* Obtain(uint32_t bytes) {
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void Release(uint8_t*& buffer, uint32_t& bytes) {
  if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
  buffer = nullptr;
  bytes = 0;
}

}  // namespace

uint8_t FileCodeFromLetter(uint8_t letter) {
  return letter == 'P' ? BLOCK_SYSTEM : static_cast<uint8_t>(letter + 4);
}

uint8_t LetterFromFileCode(uint8_t code) {
  return code == BLOCK_SYSTEM ? uint8_t('P') : static_cast<uint8_t>(code - 4);
}

DriveFlashState* FlashStateFor(unsigned char drive) {
  return drive == 0 ? &driveFlashState : nullptr;
}

bool CreateDriveBuffers(unsigned char drive, uint32_t flashType) {
  DriveFlashState* state = FlashStateFor(drive);
  const FlashGeometry* row = GeometryFor(flashType);
  if (state == nullptr || row == nullptr) return false;
  ReleaseDriveBuffers(drive);

  const uint32_t stagingBytes = row->pagesPerBlock * uint32_t(row->rawPageBytes);
  state->stagingBuffer = Obtain(stagingBytes);
  if (state->stagingBuffer == nullptr) return false;
  state->stagingBytes = stagingBytes;

  state->blockStatus = Obtain(row->blockCount);
  if (state->blockStatus == nullptr) {
    Release(state->stagingBuffer, state->stagingBytes);
    return false;
  }
  state->blockStatusBytes = row->blockCount;
  return true;
}

void ReleaseDriveBuffers(unsigned char drive) {
  DriveFlashState* state = FlashStateFor(drive);
  if (state == nullptr) return;
  Release(state->stagingBuffer, state->stagingBytes);
  Release(state->blockStatus, state->blockStatusBytes);
}

}  // namespace vlyn

int VlynFreeMemoryDevice(unsigned char drive) {
  const vlyn::MediaSlot* slot = vlyn::MediaSlotFor(drive);
  if (slot != nullptr && slot->mediaType == vlyn::MEDIA_NAND) vlyn::ReleaseDriveBuffers(drive);
  return 1;
}
