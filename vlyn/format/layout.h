// The data drive of the player's flash: one FAT12 or FAT16 partition after a
// master boot record, laid out per flash type so that the partition's first
// data sector falls on a flash block boundary, and the card information page
// of the CIS block.
#ifndef VLYN_FORMAT_LAYOUT_H
#define VLYN_FORMAT_LAYOUT_H

#include <cstdint>

namespace vlyn {

inline constexpr uint32_t SECTOR_BYTES = 512;
inline constexpr uint32_t ROOT_DIRECTORY_SECTORS = 16;  // 256 entries of 32 bytes
inline constexpr uint32_t RESERVED_SECTORS = 1;         // the boot sector
inline constexpr uint32_t FAT_COUNT = 2;
// Largest cluster counts that FAT readers still take for FAT12 and FAT16.
inline constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
inline constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;

// One row of the data-drive layout. The sectors of the FATs, the root
// directory and the first data sector follow from the hidden sectors and the
// FAT size (functions below).
struct DataDriveLayout {
  uint8_t fatBits;              // 12 or 16
  uint8_t sectorsPerCluster;    // boot sector offset 13
  uint16_t fatSectors;          // sectors per FAT, boot sector offset 22
  uint16_t sectorsPerTrack;     // boot sector offset 24
  uint16_t heads;               // boot sector offset 26
  uint16_t hiddenSectors;       // sectors before the partition: the boot sector's number
  uint16_t lastLayoutSector;    // the writer writes sectors 0 .. this one
  uint32_t reserveModeBase;     // rows 3-35: reserve-mode size before the reservation
  uint32_t fixedPartitionSize;  // rows 0-2: the size in both modes
};

// Cylinder-head-sector bytes of the master boot record's partition entry.
struct PartitionChs {
  uint8_t startHead;      // offset 447
  uint8_t startSector;    // offset 448
  uint8_t startCylinder;  // offset 449
  uint8_t endHead;        // offset 451
  uint8_t endSector;      // offset 452
  uint8_t endCylinder;    // offset 453
};

inline constexpr uint32_t LAYOUT_ROW_COUNT = 36;

namespace detail {
constexpr DataDriveLayout LayoutRow(uint8_t fatBits, uint8_t perCluster, uint16_t fatSectors,
                                    uint16_t perTrack, uint16_t heads, uint16_t hidden,
                                    uint16_t lastSector, uint32_t base, uint32_t fixed) {
  return DataDriveLayout{fatBits, perCluster, fatSectors, perTrack, heads,
                         hidden,  lastSector, base,       fixed};
}
}  // namespace detail

// Row n belongs to flash type n.
inline constexpr DataDriveLayout dataDriveLayoutTable[LAYOUT_ROW_COUNT] = {
    // fat, per cluster, FAT sectors, per track, heads, hidden, last sector, reserve base, fixed
    detail::LayoutRow(12, 8, 1, 4, 4, 13, 31, 0, 1987),           // 0
    detail::LayoutRow(12, 8, 2, 8, 4, 11, 31, 0, 3989),           // 1
    detail::LayoutRow(12, 16, 2, 8, 4, 27, 47, 0, 7973),          // 2
    detail::LayoutRow(12, 16, 3, 16, 4, 25, 63, 15975, 0),        // 3
    detail::LayoutRow(12, 32, 3, 16, 4, 41, 95, 31959, 0),        // 4
    detail::LayoutRow(12, 32, 6, 16, 8, 35, 95, 63965, 0),        // 5
    detail::LayoutRow(12, 32, 9, 16, 8, 61, 127, 95939, 0),       // 6
    detail::LayoutRow(12, 32, 12, 32, 8, 55, 127, 127945, 0),     // 7
    detail::LayoutRow(16, 32, 20, 32, 8, 39, 127, 159961, 0),     // 8
    detail::LayoutRow(16, 32, 24, 32, 8, 63, 160, 191937, 0),     // 9
    detail::LayoutRow(16, 32, 28, 32, 8, 55, 160, 223945, 0),     // 10
    detail::LayoutRow(16, 32, 32, 32, 16, 47, 127, 255953, 0),    // 11
    detail::LayoutRow(16, 32, 36, 16, 16, 39, 160, 287961, 0),    // 12
    detail::LayoutRow(16, 32, 40, 32, 16, 63, 192, 319937, 0),    // 13
    detail::LayoutRow(16, 32, 43, 32, 16, 57, 192, 351687, 0),    // 14
    detail::LayoutRow(16, 32, 47, 32, 16, 49, 192, 383951, 0),    // 15
    detail::LayoutRow(16, 32, 51, 32, 16, 41, 192, 415703, 0),    // 16
    detail::LayoutRow(16, 32, 55, 32, 16, 33, 192, 447967, 0),    // 17
    detail::LayoutRow(16, 32, 59, 32, 16, 57, 224, 479687, 0),    // 18
    detail::LayoutRow(16, 32, 63, 32, 16, 49, 224, 511951, 0),    // 19
    detail::LayoutRow(16, 32, 67, 32, 16, 41, 224, 543703, 0),    // 20
    detail::LayoutRow(16, 32, 71, 32, 32, 33, 224, 575967, 0),    // 21
    detail::LayoutRow(16, 32, 75, 32, 32, 57, 256, 607175, 0),    // 22
    detail::LayoutRow(16, 32, 79, 32, 32, 49, 256, 639951, 0),    // 23
    detail::LayoutRow(16, 32, 82, 32, 32, 43, 256, 671701, 0),    // 24
    detail::LayoutRow(16, 32, 86, 32, 32, 35, 256, 703453, 0),    // 25
    detail::LayoutRow(16, 32, 90, 32, 32, 59, 288, 735173, 0),    // 26
    detail::LayoutRow(16, 32, 94, 32, 32, 51, 288, 767949, 0),    // 27
    detail::LayoutRow(16, 32, 98, 32, 32, 43, 288, 799701, 0),    // 28
    detail::LayoutRow(16, 32, 102, 32, 32, 35, 288, 831453, 0),   // 29
    detail::LayoutRow(16, 32, 106, 32, 32, 59, 320, 863173, 0),   // 30
    detail::LayoutRow(16, 32, 110, 32, 32, 51, 320, 895949, 0),   // 31
    detail::LayoutRow(16, 32, 114, 32, 32, 43, 320, 927701, 0),   // 32
    detail::LayoutRow(16, 32, 118, 32, 32, 35, 320, 959453, 0),   // 33
    detail::LayoutRow(16, 32, 121, 32, 32, 61, 352, 991171, 0),   // 34
    detail::LayoutRow(16, 32, 125, 32, 32, 53, 352, 1023947, 0),  // 35
};

inline constexpr PartitionChs partitionChsTable[LAYOUT_ROW_COUNT] = {
    // start head, sector byte, cylinder byte; end head, sector byte, cylinder byte
    {3, 0x02, 0, 3, 0x04, 124},   // 0
    {1, 0x04, 0, 3, 0x08, 124},   // 1
    {3, 0x04, 0, 3, 0x08, 249},   // 2
    {1, 0x0A, 0, 3, 0x10, 249},   // 3
    {2, 0x0A, 0, 3, 0x50, 243},   // 4
    {2, 0x04, 0, 7, 0x50, 243},   // 5
    {3, 0x0E, 0, 7, 0x90, 237},   // 6
    {1, 0x18, 0, 7, 0x60, 243},   // 7
    {1, 0x08, 0, 7, 0xA0, 112},   // 8
    {2, 0x00, 0, 7, 0xA0, 237},   // 9
    {1, 0x18, 0, 7, 0xE0, 106},   // 10
    {1, 0x10, 0, 15, 0x60, 243},  // 11
    {2, 0x08, 0, 15, 0xA0, 49},   // 12
    {2, 0x00, 0, 15, 0xA0, 112},  // 13
    {1, 0x1A, 0, 15, 0xA0, 174},  // 14
    {1, 0x12, 0, 15, 0xA0, 237},  // 15
    {1, 0x0A, 0, 15, 0xE0, 43},   // 16
    {1, 0x02, 0, 15, 0xE0, 106},  // 17
    {1, 0x1A, 0, 15, 0xE0, 168},  // 18
    {1, 0x12, 0, 15, 0xE0, 231},  // 19
    {1, 0x0A, 0, 15, 0xE0, 37},   // 20
    {1, 0x02, 0, 31, 0xA0, 49},   // 21
    {1, 0x1A, 0, 31, 0xA0, 80},   // 22
    {1, 0x12, 0, 31, 0xA0, 112},  // 23
    {1, 0x0C, 0, 31, 0xA0, 143},  // 24
    {1, 0x04, 0, 31, 0xA0, 174},  // 25
    {1, 0x1C, 0, 31, 0xA0, 205},  // 26
    {1, 0x14, 0, 31, 0xA0, 237},  // 27
    {1, 0x0C, 0, 31, 0xE0, 12},   // 28
    {1, 0x04, 0, 31, 0xE0, 43},   // 29
    {1, 0x1C, 0, 31, 0xE0, 74},   // 30
    {1, 0x14, 0, 31, 0xE0, 106},  // 31
    {1, 0x0C, 0, 31, 0xE0, 137},  // 32
    {1, 0x04, 0, 31, 0xE0, 168},  // 33
    {1, 0x1E, 0, 31, 0xE0, 199},  // 34
    {1, 0x16, 0, 31, 0xE0, 231},  // 35
};

// The card information structure of the CIS block's page 0 (a PC Card tuple
// chain), stored twice in that page: at bytes 0 and 256.
inline constexpr uint32_t CIS_BYTES = 112;
inline constexpr uint8_t cardInformationStructure[CIS_BYTES] = {
    0x01, 0x03, 0xD9, 0x01, 0xFF, 0x18, 0x02, 0xDF, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x21,
    0x02, 0x04, 0x01, 0x22, 0x02, 0x01, 0x01, 0x22, 0x03, 0x02, 0x04, 0x07, 0x1A, 0x05, 0x01, 0x03,
    0x00, 0x02, 0x0F, 0x1B, 0x08, 0xC0, 0xC0, 0xA1, 0x01, 0x55, 0x08, 0x00, 0x20, 0x1B, 0x0A, 0xC1,
    0x41, 0x99, 0x01, 0x55, 0x64, 0xF0, 0xFF, 0xFF, 0x20, 0x1B, 0x0C, 0x82, 0x41, 0x18, 0xEA, 0x61,
    0xF0, 0x01, 0x07, 0xF6, 0x03, 0x01, 0xEE, 0x1B, 0x0C, 0x83, 0x41, 0x18, 0xEA, 0x61, 0x70, 0x01,
    0x07, 0x76, 0x03, 0x01, 0xEE, 0x15, 0x14, 0x05, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x00, 0x20, 0x20, 0x20, 0x20, 0x00, 0x30, 0x2E, 0x30, 0x00, 0xFF, 0x14, 0x00, 0xFF, 0x00, 0x00,
};

constexpr uint8_t PartitionTypeByte(const DataDriveLayout& row) {
  return row.fatBits == 16 ? 6 : 1;
}
constexpr uint32_t Fat1Sector(const DataDriveLayout& row) {
  return uint32_t(row.hiddenSectors) + RESERVED_SECTORS;
}
constexpr uint32_t Fat2Sector(const DataDriveLayout& row) {
  return Fat1Sector(row) + row.fatSectors;
}
constexpr uint32_t RootDirectorySector(const DataDriveLayout& row) {
  return Fat2Sector(row) + row.fatSectors;
}
constexpr uint32_t FirstDataSector(const DataDriveLayout& row) {
  return RootDirectorySector(row) + ROOT_DIRECTORY_SECTORS;
}
// Sectors of the partition in front of its first cluster.
constexpr uint32_t PartitionOverheadSectors(const DataDriveLayout& row) {
  return FirstDataSector(row) - row.hiddenSectors;
}
// Clusters the row's FAT can map besides its two reserved entries, and no
// more than a reader of the row's FAT type accepts.
constexpr uint32_t MappableClusters(const DataDriveLayout& row) {
  const uint32_t entries = row.fatBits == 16 ? row.fatSectors * (SECTOR_BYTES / 2)
                                             : row.fatSectors * SECTOR_BYTES * 8 / 12;
  const uint32_t limit = row.fatBits == 16 ? FAT16_MAX_CLUSTERS : FAT12_MAX_CLUSTERS;
  return entries - 2 < limit ? entries - 2 : limit;
}

// The row of a flash type, or null for 36 and above.
inline const DataDriveLayout* LayoutFor(uint32_t flashType) {
  return flashType < LAYOUT_ROW_COUNT ? &dataDriveLayoutTable[flashType] : nullptr;
}

// Whole clusters of a partition of `partitionSectors` sectors (0 when the
// partition ends before its data area).
uint32_t DataDriveClusters(const DataDriveLayout& row, uint32_t partitionSectors);

// The partition size in sectors for `flashType`: rows 0-2 their fixed size;
// reserve mode (`reserveMode` true) the reserve-mode base less `reservedBlocks`
// whole blocks; measured mode the logical blocks less `systemBlockCount`, as
// sectors, less the hidden sectors. A measured size with more clusters than
// the row's FAT maps is lowered to the largest size it maps.
// Returns false, and leaves `sectors` alone, for an unknown flash type, a
// reservation or system block count that leaves no partition, a partition
// with no whole cluster, and a FAT16 partition of fewer than 4,085 clusters
// (which readers would take for FAT12).
bool DataDrivePartitionSize(uint32_t flashType, bool reserveMode, uint32_t reservedBlocks,
                            uint32_t systemBlockCount, uint32_t* sectors);

// The 512-byte card information page.
void BuildCisPage(uint8_t page[SECTOR_BYTES]);

// Sector `sector` (0 .. lastLayoutSector) of the data drive of `flashType`
// with a partition of `partitionSectors`: the master boot record, the boot
// sector, a FAT head sector or zeros. False (nothing written) for an unknown
// flash type or a sector beyond the row's last layout sector.
bool BuildLayoutSector(uint32_t flashType, uint32_t sector, uint32_t partitionSectors,
                       uint8_t out[SECTOR_BYTES]);

}  // namespace vlyn

#endif  // VLYN_FORMAT_LAYOUT_H
