// Partition size, sector images and the card information page of the data
// drive.
#include "vlyn/format/layout.h"

#include <cstring>

#include "vlyn/flash/geometry.h"
#include "vlyn/frame/packet.h"

namespace vlyn {

namespace {

// A FAT16 partition needs at least 4,085 clusters; with fewer, readers count it as FAT12, so
// DataDrivePartitionSize refuses such a size.
constexpr uint32_t kMinFat16Clusters = FAT12_MAX_CLUSTERS + 1;
constexpr uint8_t kMediaDescriptor = 0xF8;
constexpr uint8_t kBootIndicator = 0x80;

void PutSignature(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// Fills only the first partition entry at offset 446. The other three stay zero because
// BuildLayoutSector cleared the sector. The partition starts at hiddenSectors and spans
// partitionSectors. flashType must already be below 36.
void BuildMasterBootRecord(uint32_t flashType, uint32_t partitionSectors, uint8_t* out) {
  const DataDriveLayout& row = dataDriveLayoutTable[flashType];
  const PartitionChs& chs = partitionChsTable[flashType];
  uint8_t* entry = out + 446;
  entry[0] = kBootIndicator;
  entry[1] = chs.startHead;
  entry[2] = chs.startSector;
  entry[3] = chs.startCylinder;
  entry[4] = PartitionTypeByte(row);
  entry[5] = chs.endHead;
  entry[6] = chs.endSector;
  entry[7] = chs.endCylinder;
  Put32(entry + 8, row.hiddenSectors);
  Put32(entry + 12, partitionSectors);
  PutSignature(out);
}

void BuildBootSector(uint32_t flashType, uint32_t partitionSectors, uint8_t* out) {
  const DataDriveLayout& row = dataDriveLayoutTable[flashType];
  // Bytes 1-2 stay zero from the caller's memset. Offset 17 gets 16 * 512 / 32 = 256 root entries.
  out[0] = 0xE9;
  std::memset(out + 3, ' ', 8);
  Put16(out + 11, SECTOR_BYTES);
  out[13] = row.sectorsPerCluster;
  Put16(out + 14, RESERVED_SECTORS);
  out[16] = FAT_COUNT;
  Put16(out + 17, ROOT_DIRECTORY_SECTORS * SECTOR_BYTES / 32);
  // Rows 0-5 keep the size in the 16-bit field (its low 16 bits), the others
  // in the 32-bit field.
  if (flashType <= 5) {
    // The other size field keeps the zero from the memset, so exactly one of offsets 19 and 32
    // holds the size.
    Put16(out + 19, partitionSectors & 0xFFFF);
  } else {
    Put32(out + 32, partitionSectors);
  }
  out[21] = kMediaDescriptor;
  Put16(out + 22, row.fatSectors);
  Put16(out + 24, row.sectorsPerTrack);
  Put16(out + 26, row.heads);
  Put32(out + 28, row.hiddenSectors);
  std::memcpy(out + 54, row.fatBits == 16 ? "FAT16   " : "FAT12   ", 8);
  PutSignature(out);
}

// Entries 0 and 1 of each FAT. For FAT16, F8 FF FF FF fills two 16-bit entries. For FAT12, F8 FF
// FF packs both 12-bit entries, and byte 3 starts cluster 2's free entry.
void BuildFatHead(const DataDriveLayout& row, uint8_t* out) {
  out[0] = kMediaDescriptor;
  out[1] = 0xFF;
  out[2] = 0xFF;
  out[3] = row.fatBits == 16 ? 0xFF : 0x00;
}

}  // namespace

// Row 0: FATs at 14 and 15, root at 16, data at 32, so the overhead is 32 - 13 = 19. Its fixed
// size 1987 gives (1987 - 19) / 8 = 246 clusters.
uint32_t DataDriveClusters(const DataDriveLayout& row, uint32_t partitionSectors) {
  const uint32_t overhead = PartitionOverheadSectors(row);
  if (partitionSectors <= overhead) return 0;
  return (partitionSectors - overhead) / row.sectorsPerCluster;
}

bool DataDrivePartitionSize(uint32_t flashType, bool reserveMode, uint32_t reservedBlocks,
                            uint32_t systemBlockCount, uint32_t* sectors) {
  const DataDriveLayout* row = LayoutFor(flashType);
  const FlashGeometry* geometry = GeometryFor(flashType);
  if (row == nullptr || geometry == nullptr) return false;

  // Worked in 64 bits so that no reservation or block count can wrap.
  int64_t size;
  if (row->fixedPartitionSize != 0) {
    size = row->fixedPartitionSize;
  } else if (reserveMode) {
    // A reservation larger than the base drives the size to zero or below, and the check after the
    // branches rejects it.
    size = int64_t(row->reserveModeBase) - int64_t(reservedBlocks) * geometry->pagesPerBlock;
  } else {
    const int64_t sectorsPerBlock =
        int64_t(geometry->dataBytesPerPage / SECTOR_BYTES) * geometry->pagesPerBlock;
    size = (int64_t(geometry->logicalBlockCount) - int64_t(systemBlockCount)) * sectorsPerBlock -
           row->hiddenSectors;
    // A measured size may exceed what the row's FAT maps: lower it to the
    // largest size whose whole clusters the FAT still maps.
    const int64_t largest = int64_t(PartitionOverheadSectors(*row)) +
                            int64_t(MappableClusters(*row) + 1) * row->sectorsPerCluster - 1;
    if (size > largest) size = largest;
  }
  if (size <= 0 || size > int64_t(UINT32_MAX)) return false;

  const uint32_t clusters = DataDriveClusters(*row, uint32_t(size));
  if (clusters == 0) return false;
  if (row->fatBits == 16 && clusters < kMinFat16Clusters) return false;
  *sectors = uint32_t(size);
  return true;
}

void BuildCisPage(uint8_t page[SECTOR_BYTES]) {
  std::memset(page, 0, SECTOR_BYTES);
  // The rest of the page, including bytes 112-255 and 368-511, stays zero.
  std::memcpy(page, cardInformationStructure, CIS_BYTES);
  std::memcpy(page + 256, cardInformationStructure, CIS_BYTES);
}

bool BuildLayoutSector(uint32_t flashType, uint32_t sector, uint32_t partitionSectors,
                       uint8_t out[SECTOR_BYTES]) {
  const DataDriveLayout* row = LayoutFor(flashType);
  if (row == nullptr || sector > row->lastLayoutSector) return false;
  std::memset(out, 0, SECTOR_BYTES);
  if (sector == 0) {
    BuildMasterBootRecord(flashType, partitionSectors, out);
  } else if (sector == row->hiddenSectors) {
    BuildBootSector(flashType, partitionSectors, out);
  } else if (sector == Fat1Sector(*row) || sector == Fat2Sector(*row)) {
    BuildFatHead(*row, out);
  }
  return true;
}

}  // namespace vlyn
