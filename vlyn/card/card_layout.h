// The FAT12/FAT16 layout that the card format writes: a master boot record in
// sector 0, one partition from sector 1 with its boot sector, two FATs and a
// 256-entry root directory.
#ifndef VLYN_CARD_CARD_LAYOUT_H
#define VLYN_CARD_CARD_LAYOUT_H

#include <cstdint>

namespace vlyn {

inline constexpr uint32_t CARD_SECTORS_PER_CLUSTER = 32;
inline constexpr uint32_t CARD_ROOT_SECTORS = 16;
// Partitions above this many sectors get FAT16, the others FAT12.
inline constexpr uint32_t CARD_FAT12_LIMIT = 0x20000;

struct CardFormatLayout {
  bool fat16;
  uint32_t partitionSectors;  // P = sectors - 1: the partition entry's size
  uint32_t volumeSectors;     // the boot sector's total-sectors value
  uint32_t fatSectors;        // F
};

// Sectors of the partition in front of its data area: boot sector, two FATs
// and the root directory.
constexpr uint32_t CardOverheadSectors(uint32_t fatSectors) {
  return 1 + 2 * fatSectors + CARD_ROOT_SECTORS;
}

// The layout for a card of `sectors` 512-byte sectors. F is the size from the
// cluster estimate, raised where needed until the FAT holds every cluster of
// the data area and the two reserved entries. A FAT12 volume whose data area
// would hold more than 4,084 clusters keeps its partition size but declares
// only as many sectors as 4,084 clusters need (readers take more clusters for
// FAT16). False for cards with no room for one cluster and for cards whose
// FAT16 volume would exceed 65,524 clusters (and any size of 2^32 sectors or
// more).
bool PlanCardFormat(uint64_t sectors, CardFormatLayout* layout);

// Sector 0 and sector 1 of the layout, 512 bytes each.
void BuildCardMasterBootRecord(const CardFormatLayout& layout, uint8_t out[512]);
void BuildCardBootSector(const CardFormatLayout& layout, uint8_t out[512]);

// Sectors erased by the file-system erase for a card of `sectors` sectors.
uint32_t CardFileSystemSectors(uint64_t sectors);

}  // namespace vlyn

#endif  // VLYN_CARD_CARD_LAYOUT_H
