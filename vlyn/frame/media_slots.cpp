// The built-in media slot table: drive 0 is the player's NAND flash.
#include "vlyn/frame/media_slots.h"

#include "vlyn/frame/library_state.h"

namespace vlyn {

const MediaSlot mediaSlotTable[DRIVE_COUNT] = {{MEDIA_NAND, 0, 0}};

uint32_t (&cardSectors)[DRIVE_COUNT] = library.cardSectors;

const MediaSlot* MediaSlotFor(unsigned char drive) {
  return drive < DRIVE_COUNT ? &mediaSlotTable[drive] : nullptr;
}

}  // namespace vlyn
