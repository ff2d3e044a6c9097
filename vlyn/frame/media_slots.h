// The per-drive media slot table: which drives are NAND flash or an MMC card.
#ifndef VLYN_FRAME_MEDIA_SLOTS_H
#define VLYN_FRAME_MEDIA_SLOTS_H

#include <cstdint>

namespace vlyn {

inline constexpr uint32_t MEDIA_NAND = 1;
inline constexpr uint32_t MEDIA_MMC = 2;
inline constexpr unsigned DRIVE_COUNT = 1;

struct MediaSlot {
  uint32_t mediaType;  // MEDIA_NAND or MEDIA_MMC
  uint32_t unitIndex;  // low byte: card number of the MMC calls
  uint32_t reserved;
};

extern const MediaSlot mediaSlotTable[DRIVE_COUNT];

// Card size in 512-byte sectors per drive, written by VlynGetFlashSizes:
// LibraryState::cardSectors (library_state.h).
extern uint32_t (&cardSectors)[DRIVE_COUNT];

// The drive's slot, or null for a drive number outside the table.
const MediaSlot* MediaSlotFor(unsigned char drive);

}  // namespace vlyn

#endif  // VLYN_FRAME_MEDIA_SLOTS_H
