// The quick format's run under the library lock, for the media of one slot.
#ifndef VLYN_FORMAT_QUICK_FORMAT_H
#define VLYN_FORMAT_QUICK_FORMAT_H

#include "vlyn.h"
#include "vlyn/frame/media_slots.h"

namespace vlyn {

// Steps of VlynQuickFormatKest after the flash-type check and the lock: the
// device version query (3 when it fails), then for a NAND or card `slot` the
// erase pass in phase 8 and the format pass in phase 7 and the driver's format
// status (0, or 4 when a pass or the status write fails). A null slot, or one
// whose media is neither NAND nor card, gives 4 with nothing done. Nothing is
// written when the drive cannot be formatted (no map from a completed scan, no
// partition that can be formed, a card size with no FAT volume): 4.
PROGRAM_MEDIA_STATUS QuickFormatDrive(const MediaSlot* slot, unsigned char drive,
                                      int useRegistryReserve, void* event);

}  // namespace vlyn

#endif  // VLYN_FORMAT_QUICK_FORMAT_H
