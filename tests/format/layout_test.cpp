// The data-drive layout rows, the partition size in both modes and the sector
// images, against the rows as published for each flash type and against
// fsck.fat and mtools.
#include "vlyn/format/layout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fat_check.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

// The layout rows as published: flash type, FAT, type byte, sectors per
// cluster, FAT sectors, sectors per track, heads, hidden sectors, FAT 1, FAT 2,
// root directory, first data sector, last layout sector, reserve-mode base,
// fixed partition size.
const char* const kPublishedRows[] = {
    "| 0 | FAT12 | 1 | 8 | 1 | 4 | 4 | 13 | 14 | 15 | 16-31 | 32 | 31 |  | 1987 |",
    "| 1 | FAT12 | 1 | 8 | 2 | 8 | 4 | 11 | 12 | 14 | 16-31 | 32 | 31 |  | 3989 |",
    "| 2 | FAT12 | 1 | 16 | 2 | 8 | 4 | 27 | 28 | 30 | 32-47 | 48 | 47 |  | 7973 |",
    "| 3 | FAT12 | 1 | 16 | 3 | 16 | 4 | 25 | 26 | 29 | 32-47 | 48 | 63 | 15975 |  |",
    "| 4 | FAT12 | 1 | 32 | 3 | 16 | 4 | 41 | 42 | 45 | 48-63 | 64 | 95 | 31959 |  |",
    "| 5 | FAT12 | 1 | 32 | 6 | 16 | 8 | 35 | 36 | 42 | 48-63 | 64 | 95 | 63965 |  |",
    "| 6 | FAT12 | 1 | 32 | 9 | 16 | 8 | 61 | 62 | 71 | 80-95 | 96 | 127 | 95939 |  |",
    "| 7 | FAT12 | 1 | 32 | 12 | 32 | 8 | 55 | 56 | 68 | 80-95 | 96 | 127 | 127945 |  |",
    "| 8 | FAT16 | 6 | 32 | 20 | 32 | 8 | 39 | 40 | 60 | 80-95 | 96 | 127 | 159961 |  |",
    "| 9 | FAT16 | 6 | 32 | 24 | 32 | 8 | 63 | 64 | 88 | 112-127 | 128 | 160 | 191937 |  |",
    "| 10 | FAT16 | 6 | 32 | 28 | 32 | 8 | 55 | 56 | 84 | 112-127 | 128 | 160 | 223945 |  |",
    "| 11 | FAT16 | 6 | 32 | 32 | 32 | 16 | 47 | 48 | 80 | 112-127 | 128 | 127 | 255953 |  |",
    "| 12 | FAT16 | 6 | 32 | 36 | 16 | 16 | 39 | 40 | 76 | 112-127 | 128 | 160 | 287961 |  |",
    "| 13 | FAT16 | 6 | 32 | 40 | 32 | 16 | 63 | 64 | 104 | 144-159 | 160 | 192 | 319937 |  |",
    "| 14 | FAT16 | 6 | 32 | 43 | 32 | 16 | 57 | 58 | 101 | 144-159 | 160 | 192 | 351687 |  |",
    "| 15 | FAT16 | 6 | 32 | 47 | 32 | 16 | 49 | 50 | 97 | 144-159 | 160 | 192 | 383951 |  |",
    "| 16 | FAT16 | 6 | 32 | 51 | 32 | 16 | 41 | 42 | 93 | 144-159 | 160 | 192 | 415703 |  |",
    "| 17 | FAT16 | 6 | 32 | 55 | 32 | 16 | 33 | 34 | 89 | 144-159 | 160 | 192 | 447967 |  |",
    "| 18 | FAT16 | 6 | 32 | 59 | 32 | 16 | 57 | 58 | 117 | 176-191 | 192 | 224 | 479687 |  |",
    "| 19 | FAT16 | 6 | 32 | 63 | 32 | 16 | 49 | 50 | 113 | 176-191 | 192 | 224 | 511951 |  |",
    "| 20 | FAT16 | 6 | 32 | 67 | 32 | 16 | 41 | 42 | 109 | 176-191 | 192 | 224 | 543703 |  |",
    "| 21 | FAT16 | 6 | 32 | 71 | 32 | 32 | 33 | 34 | 105 | 176-191 | 192 | 224 | 575967 |  |",
    "| 22 | FAT16 | 6 | 32 | 75 | 32 | 32 | 57 | 58 | 133 | 208-223 | 224 | 256 | 607175 |  |",
    "| 23 | FAT16 | 6 | 32 | 79 | 32 | 32 | 49 | 50 | 129 | 208-223 | 224 | 256 | 639951 |  |",
    "| 24 | FAT16 | 6 | 32 | 82 | 32 | 32 | 43 | 44 | 126 | 208-223 | 224 | 256 | 671701 |  |",
    "| 25 | FAT16 | 6 | 32 | 86 | 32 | 32 | 35 | 36 | 122 | 208-223 | 224 | 256 | 703453 |  |",
    "| 26 | FAT16 | 6 | 32 | 90 | 32 | 32 | 59 | 60 | 150 | 240-255 | 256 | 288 | 735173 |  |",
    "| 27 | FAT16 | 6 | 32 | 94 | 32 | 32 | 51 | 52 | 146 | 240-255 | 256 | 288 | 767949 |  |",
    "| 28 | FAT16 | 6 | 32 | 98 | 32 | 32 | 43 | 44 | 142 | 240-255 | 256 | 288 | 799701 |  |",
    "| 29 | FAT16 | 6 | 32 | 102 | 32 | 32 | 35 | 36 | 138 | 240-255 | 256 | 288 | 831453 |  |",
    "| 30 | FAT16 | 6 | 32 | 106 | 32 | 32 | 59 | 60 | 166 | 272-287 | 288 | 320 | 863173 |  |",
    "| 31 | FAT16 | 6 | 32 | 110 | 32 | 32 | 51 | 52 | 162 | 272-287 | 288 | 320 | 895949 |  |",
    "| 32 | FAT16 | 6 | 32 | 114 | 32 | 32 | 43 | 44 | 158 | 272-287 | 288 | 320 | 927701 |  |",
    "| 33 | FAT16 | 6 | 32 | 118 | 32 | 32 | 35 | 36 | 154 | 272-287 | 288 | 320 | 959453 |  |",
    "| 34 | FAT16 | 6 | 32 | 121 | 32 | 32 | 61 | 62 | 183 | 304-319 | 320 | 352 | 991171 |  |",
    "| 35 | FAT16 | 6 | 32 | 125 | 32 | 32 | 53 | 54 | 179 | 304-319 | 320 | 352 | 1023947 |  |",
};

// The partition entry's cylinder-head-sector bytes as published.
const char* const kPublishedChs[] = {
    "| 0 | 3 | 0x02 | 0 | 3 | 0x04 | 124 |",   "| 1 | 1 | 0x04 | 0 | 3 | 0x08 | 124 |",
    "| 2 | 3 | 0x04 | 0 | 3 | 0x08 | 249 |",   "| 3 | 1 | 0x0A | 0 | 3 | 0x10 | 249 |",
    "| 4 | 2 | 0x0A | 0 | 3 | 0x50 | 243 |",   "| 5 | 2 | 0x04 | 0 | 7 | 0x50 | 243 |",
    "| 6 | 3 | 0x0E | 0 | 7 | 0x90 | 237 |",   "| 7 | 1 | 0x18 | 0 | 7 | 0x60 | 243 |",
    "| 8 | 1 | 0x08 | 0 | 7 | 0xA0 | 112 |",   "| 9 | 2 | 0x00 | 0 | 7 | 0xA0 | 237 |",
    "| 10 | 1 | 0x18 | 0 | 7 | 0xE0 | 106 |",  "| 11 | 1 | 0x10 | 0 | 15 | 0x60 | 243 |",
    "| 12 | 2 | 0x08 | 0 | 15 | 0xA0 | 49 |",  "| 13 | 2 | 0x00 | 0 | 15 | 0xA0 | 112 |",
    "| 14 | 1 | 0x1A | 0 | 15 | 0xA0 | 174 |", "| 15 | 1 | 0x12 | 0 | 15 | 0xA0 | 237 |",
    "| 16 | 1 | 0x0A | 0 | 15 | 0xE0 | 43 |",  "| 17 | 1 | 0x02 | 0 | 15 | 0xE0 | 106 |",
    "| 18 | 1 | 0x1A | 0 | 15 | 0xE0 | 168 |", "| 19 | 1 | 0x12 | 0 | 15 | 0xE0 | 231 |",
    "| 20 | 1 | 0x0A | 0 | 15 | 0xE0 | 37 |",  "| 21 | 1 | 0x02 | 0 | 31 | 0xA0 | 49 |",
    "| 22 | 1 | 0x1A | 0 | 31 | 0xA0 | 80 |",  "| 23 | 1 | 0x12 | 0 | 31 | 0xA0 | 112 |",
    "| 24 | 1 | 0x0C | 0 | 31 | 0xA0 | 143 |", "| 25 | 1 | 0x04 | 0 | 31 | 0xA0 | 174 |",
    "| 26 | 1 | 0x1C | 0 | 31 | 0xA0 | 205 |", "| 27 | 1 | 0x14 | 0 | 31 | 0xA0 | 237 |",
    "| 28 | 1 | 0x0C | 0 | 31 | 0xE0 | 12 |",  "| 29 | 1 | 0x04 | 0 | 31 | 0xE0 | 43 |",
    "| 30 | 1 | 0x1C | 0 | 31 | 0xE0 | 74 |",  "| 31 | 1 | 0x14 | 0 | 31 | 0xE0 | 106 |",
    "| 32 | 1 | 0x0C | 0 | 31 | 0xE0 | 137 |", "| 33 | 1 | 0x04 | 0 | 31 | 0xE0 | 168 |",
    "| 34 | 1 | 0x1E | 0 | 31 | 0xE0 | 199 |", "| 35 | 1 | 0x16 | 0 | 31 | 0xE0 | 231 |",
};

// Splits a published row on '|', drops what precedes the first bar and trims spaces from each
// cell, so a blank cell becomes "". The closing bar yields no extra cell, because getline fails
// with nothing left to read; a 15-column row gives 15 cells.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// Base 0 lets std::stoul read decimal cells and 0x-prefixed ones such as "0x0A"; a blank cell
// reads as 0, which is how rows without a reserve-mode base or fixed size match the table's zero.
uint32_t Number(const std::string& cell) {
  return cell.empty() ? 0 : uint32_t(std::stoul(cell, nullptr, 0));
}

// The row count is asserted first, so indexing dataDriveLayoutTable by the published rows stays in
// range.
TEST(DataDriveLayoutTable, EveryRowMatchesThePublishedRow) {
  ASSERT_EQ(std::size(kPublishedRows), LAYOUT_ROW_COUNT);
  for (uint32_t type = 0; type < LAYOUT_ROW_COUNT; ++type) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    const auto c = Cells(kPublishedRows[type]);
    ASSERT_EQ(c.size(), 15u);
    const DataDriveLayout& row = dataDriveLayoutTable[type];
    EXPECT_EQ(Number(c[0]), type);
    EXPECT_EQ(c[1], row.fatBits == 16 ? "FAT16" : "FAT12");
    // Column 2 is the partition type byte: 1 on the FAT12 rows and 6 on the FAT16 rows.
    EXPECT_EQ(Number(c[2]), PartitionTypeByte(row));
    EXPECT_EQ(Number(c[3]), row.sectorsPerCluster);
    EXPECT_EQ(Number(c[4]), row.fatSectors);
    EXPECT_EQ(Number(c[5]), row.sectorsPerTrack);
    EXPECT_EQ(Number(c[6]), row.heads);
    EXPECT_EQ(Number(c[7]), row.hiddenSectors);
    EXPECT_EQ(Number(c[8]), Fat1Sector(row));
    EXPECT_EQ(Number(c[9]), Fat2Sector(row));
    // The root directory spans 16 sectors, written as "first-last".
    EXPECT_EQ(c[10], std::to_string(RootDirectorySector(row)) + "-" +
                         std::to_string(RootDirectorySector(row) + 15));
    EXPECT_EQ(Number(c[11]), FirstDataSector(row));
    EXPECT_EQ(Number(c[12]), row.lastLayoutSector);
    EXPECT_EQ(Number(c[13]), row.reserveModeBase);
    EXPECT_EQ(Number(c[14]), row.fixedPartitionSize);
  }
}

// Start head, sector byte and cylinder, then end head, sector byte and cylinder of each row's
// partition entry.
TEST(DataDriveLayoutTable, EveryChsEntryMatchesThePublishedRow) {
  ASSERT_EQ(std::size(kPublishedChs), LAYOUT_ROW_COUNT);
  for (uint32_t type = 0; type < LAYOUT_ROW_COUNT; ++type) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    const auto c = Cells(kPublishedChs[type]);
    ASSERT_EQ(c.size(), 7u);
    const PartitionChs& chs = partitionChsTable[type];
    EXPECT_EQ(Number(c[0]), type);
    EXPECT_EQ(Number(c[1]), chs.startHead);
    EXPECT_EQ(Number(c[2]), chs.startSector);
    EXPECT_EQ(Number(c[3]), chs.startCylinder);
    EXPECT_EQ(Number(c[4]), chs.endHead);
    EXPECT_EQ(Number(c[5]), chs.endSector);
    EXPECT_EQ(Number(c[6]), chs.endCylinder);
  }
}

// FAT12 up to type 7 and FAT16 from 8; the first data sector falls on a block boundary; the 16
// root sectors end by lastLayoutSector; only types 0-2 have a fixed size and only types 3 and up a
// reserve-mode base.
TEST(DataDriveLayoutTable, RowsKeepTheirInvariants) {
  for (uint32_t type = 0; type < LAYOUT_ROW_COUNT; ++type) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    const DataDriveLayout& row = dataDriveLayoutTable[type];
    const FlashGeometry& geometry = flashGeometryTable[type];
    EXPECT_EQ(row.fatBits, type <= 7 ? 12 : 16);
    EXPECT_EQ(FirstDataSector(row) % geometry.pagesPerBlock, 0u);
    EXPECT_LE(RootDirectorySector(row) + 15, row.lastLayoutSector);
    EXPECT_EQ(row.fixedPartitionSize != 0, type <= 2);
    EXPECT_EQ(row.reserveModeBase != 0, type >= 3);
  }
}

// The structure must appear at offsets 0 and 256, each copy followed by zeros to the end of its
// 256-byte half; the 0xAA fill shows any byte left unwritten, and head and tail pin the bytes at
// offsets 0 and 96 of each copy.
TEST(CardInformationPage, HoldsTheStructureTwice) {
  const uint8_t head[16] = {0x01, 0x03, 0xD9, 0x01, 0xFF, 0x18, 0x02, 0xDF,
                            0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x21};
  const uint8_t tail[16] = {0x00, 0x20, 0x20, 0x20, 0x20, 0x00, 0x30, 0x2E,
                            0x30, 0x00, 0xFF, 0x14, 0x00, 0xFF, 0x00, 0x00};
  uint8_t page[512];
  std::memset(page, 0xAA, sizeof page);
  BuildCisPage(page);
  for (uint32_t half : {0u, 256u}) {
    EXPECT_EQ(std::memcmp(page + half, head, 16), 0);
    EXPECT_EQ(std::memcmp(page + half + 96, tail, 16), 0);
    EXPECT_EQ(std::memcmp(page + half, cardInformationStructure, CIS_BYTES), 0);
    for (uint32_t i = half + CIS_BYTES; i < half + 256; ++i) ASSERT_EQ(page[i], 0) << i;
  }
}

// --- Partition size ---

struct SizeCase {
  // name becomes the test name; ok is the expected return and size the expected output, checked
  // only when ok holds.
  const char* name;
  uint32_t flashType;
  bool reserveMode;
  uint32_t reservedBlocks;
  uint32_t systemBlocks;
  bool ok;
  uint32_t size;
};

class PartitionSize : public ::testing::TestWithParam<SizeCase> {};

// size starts at 0xDEADBEEF, so a refused call must leave the output untouched.
TEST_P(PartitionSize, IsAsListed) {
  const SizeCase& c = GetParam();
  uint32_t size = 0xDEADBEEF;
  EXPECT_EQ(
      DataDrivePartitionSize(c.flashType, c.reserveMode, c.reservedBlocks, c.systemBlocks, &size),
      c.ok);
  EXPECT_EQ(size, c.ok ? c.size : 0xDEADBEEF);
}

// Reserve mode takes the reserved blocks off the row's base (row 35: 1023947 - 64 x 32), measured
// mode follows the block formula checked in the next test, and rows 0-2 give their fixed size
// either way. Row 8 marks the FAT16 floor: 159961 - 912 x 32 = 130777 sectors, less the 57 from
// sector 39 to the first data sector 96, leave exactly 4085 clusters of 32; one block more leaves
// 4084. Row 24 with 2 system blocks would reach 20991 clusters, so it drops to 181 sectors plus
// 20991 x 32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionSize,
    ::testing::Values(SizeCase{"Row0Reserve", 0, true, 100, 0, true, 1987},
                      SizeCase{"Row0Measured", 0, false, 0, 200, true, 1987},
                      SizeCase{"Row1Measured", 1, false, 0, 5, true, 3989},
                      SizeCase{"Row2Reserve", 2, true, 7, 0, true, 7973},
                      SizeCase{"Row3ReserveNoValue", 3, true, 0, 0, true, 15975},
                      SizeCase{"Row3Reserve1024KiB", 3, true, 128, 0, true, 13927},
                      SizeCase{"Row3Measured", 3, false, 0, 10, true, 15815},
                      SizeCase{"Row3MeasuredIgnoresReservation", 3, false, 500, 10, true, 15815},
                      SizeCase{"Row3ReserveIgnoresSystemBlocks", 3, true, 128, 500, true, 13927},
                      SizeCase{"Row35Reserve", 35, true, 64, 0, true, 1023947 - 64 * 32},
                      SizeCase{"Row35Measured", 35, false, 0, 64, true, (32000 - 64) * 32 - 53},
                      SizeCase{"Row11Measured", 11, false, 0, 0, true, 8000 * 32 - 47},
                      // A reservation at or above the reserve-mode base wraps: refused.
                      SizeCase{"ReservationEqualsBase", 4, true, 31959 / 32 + 1, 0, false, 0},
                      SizeCase{"ReservationHuge", 35, true, 0x7FFFFFF, 0, false, 0},
                      // A system block count at or above the logical block count wraps.
                      SizeCase{"SystemBlocksEqualLogical", 4, false, 0, 1000, false, 0},
                      SizeCase{"SystemBlocksAboveLogical", 3, false, 0, 0xFFFFFFFF, false, 0},
                      SizeCase{"OneLogicalBlockLeft", 4, false, 0, 999, false, 0},
                      // No whole cluster left in a FAT12 partition.
                      SizeCase{"Row3NoCluster", 3, true, 997, 0, false, 0},
                      // A FAT16 row with fewer than 4,085 clusters would read as FAT12.
                      SizeCase{"Row8Reserve14608KiB", 8, true, 913, 0, false, 0},
                      SizeCase{"Row8Reserve14592KiB", 8, true, 912, 0, true, 159961 - 912 * 32},
                      SizeCase{"Row8MeasuredTooSmall", 8, false, 0, 915, false, 0},
                      // Measured sizes beyond what the FAT maps are lowered to the largest
                      // size it maps: 20,990 clusters for row 24, 30,974 for row 34.
                      SizeCase{"Row24Measured0", 24, false, 0, 0, true, 17 + 164 + 20991 * 32 - 1},
                      SizeCase{"Row24Measured2", 24, false, 0, 2, true, 17 + 164 + 20991 * 32 - 1},
                      SizeCase{"Row24Measured3", 24, false, 0, 3, true, (21000 - 3) * 32 - 43},
                      SizeCase{"Row34Measured0", 34, false, 0, 0, true, 17 + 242 + 30975 * 32 - 1},
                      SizeCase{"Row34Measured15", 34, false, 0, 15, true,
                               17 + 242 + 30975 * 32 - 1},
                      SizeCase{"Row34Measured16", 34, false, 0, 16, true, (31000 - 16) * 32 - 61},
                      SizeCase{"UnknownFlash", 36, true, 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// For each row and several system block counts, measured mode must succeed with a cluster count
// the FAT maps and, on FAT16, at least 4085. From type 3 the size equals the listed block formula
// unless that exceeds the mappable clusters, which happens only for row 24 with up to 2 system
// blocks and row 34 with up to 15.
TEST(PartitionSize, EveryRowFitsItsFatInBothModesAndIsExactWhereItFits) {
  for (uint32_t type = 0; type < LAYOUT_ROW_COUNT; ++type) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    const DataDriveLayout& row = dataDriveLayoutTable[type];
    const FlashGeometry& geometry = flashGeometryTable[type];
    for (uint32_t system : {0u, 1u, 2u, 3u, 10u, 15u, 16u, 40u}) {
      uint32_t size = 0;
      ASSERT_TRUE(DataDrivePartitionSize(type, false, 0, system, &size)) << system;
      const uint32_t clusters = DataDriveClusters(row, size);
      EXPECT_LE(clusters, MappableClusters(row));
      EXPECT_GE(clusters, row.fatBits == 16 ? 4085u : 1u);
      if (type >= 3) {
        const uint32_t listed =
            (geometry.logicalBlockCount - system) * geometry.pagesPerBlock - row.hiddenSectors;
        const bool capped = DataDriveClusters(row, listed) > MappableClusters(row);
        EXPECT_EQ(capped, (type == 24 && system <= 2) || (type == 34 && system <= 15)) << system;
        if (!capped) {
          EXPECT_EQ(size, listed);
        }
      }
    }
    uint32_t size = 0;
    // With nothing reserved, reserve mode gives the fixed size on rows 0-2 and the reserve-mode
    // base from row 3.
    ASSERT_TRUE(DataDrivePartitionSize(type, true, 0, 0, &size));
    EXPECT_EQ(size, type <= 2 ? row.fixedPartitionSize : row.reserveModeBase);
    EXPECT_LE(DataDriveClusters(row, size), MappableClusters(row));
  }
}

// --- Sector images ---

std::vector<uint8_t> Sector(uint32_t type, uint32_t n, uint32_t size) {
  // Filled with 0xAA first, so any byte BuildLayoutSector leaves unwritten shows up; a build that
  // reports failure fails the calling test.
  std::vector<uint8_t> out(512, 0xAA);
  EXPECT_TRUE(BuildLayoutSector(type, n, size, out.data()));
  return out;
}

// Sector 0 is the master boot record: one partition entry at byte 446, the 0x55, 0xAA signature,
// zeros elsewhere.
TEST(LayoutSectors, Row0MasterBootRecordAndBootSector) {
  const auto mbr = Sector(0, 0, 1987);
  // Active flag 0x80, start CHS 3/0x02/0, type 1, end CHS 3/0x04/124, then first sector 13 and
  // 1987 sectors (0x07C3), both low byte first.
  const uint8_t entry[16] = {0x80, 3, 0x02, 0, 1, 3, 0x04, 124, 13, 0, 0, 0, 0xC3, 0x07, 0, 0};
  EXPECT_EQ(std::memcmp(mbr.data() + 446, entry, 16), 0);
  for (int i = 0; i < 446; ++i) ASSERT_EQ(mbr[i], 0) << i;
  for (int i = 462; i < 510; ++i) ASSERT_EQ(mbr[i], 0) << i;
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);

  // The boot sector sits at the hidden sector count, 13 for row 0.
  const auto boot = Sector(0, 13, 1987);
  // Jump byte 0xE9, eight spaces of name, 512 bytes per sector, 8 per cluster, 1 reserved, 2 FATs,
  // 512 root entries (the 16 root sectors), 1987 in the 16-bit total, media 0xF8, 1 FAT sector, 4
  // sectors per track, 4 heads, 13 hidden sectors and a zero 32-bit total.
  const uint8_t head[36] = {0xE9, 0, 0, ' ', ' ', ' ', ' ', ' ',  ' ', ' ',  ' ', 0,
                            2,    8, 1, 0,   2,   0,   1,   0xC3, 7,   0xF8, 1,   0,
                            4,    0, 4, 0,   13,  0,   0,   0,    0,   0,    0,   0};
  EXPECT_EQ(std::memcmp(boot.data(), head, sizeof head), 0);
  // Offset 54 holds the FAT type text padded with spaces; bytes 36-53 before it stay zero.
  EXPECT_EQ(std::memcmp(boot.data() + 54, "FAT12   ", 8), 0);
  for (int i = 36; i < 54; ++i) ASSERT_EQ(boot[i], 0) << i;
  for (int i = 62; i < 510; ++i) ASSERT_EQ(boot[i], 0) << i;
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

TEST(LayoutSectors, SizeFieldsFatHeadsAndTextByRow) {
  for (uint32_t type = 0; type < LAYOUT_ROW_COUNT; ++type) {
    SCOPED_TRACE("flash type " + std::to_string(type));
    const DataDriveLayout& row = dataDriveLayoutTable[type];
    // Rows 0-2 use their fixed size, the others their base less 64 sectors.
    const uint32_t size = type <= 2 ? row.fixedPartitionSize : row.reserveModeBase - 64;
    const auto mbr = Sector(type, 0, size);
    EXPECT_EQ(mbr[450], PartitionTypeByte(row));
    EXPECT_EQ(Get32(mbr.data() + 454), row.hiddenSectors);
    EXPECT_EQ(Get32(mbr.data() + 458), size);
    const auto boot = Sector(type, row.hiddenSectors, size);
    // Rows 0-5 put the size in the 16-bit total at byte 19 and leave the 32-bit total zero; from
    // row 6 it is the other way round. Row 5's 63965 - 64 fits 16 bits, row 6's 95939 - 64 does
    // not.
    EXPECT_EQ(Get16(boot.data() + 19), type <= 5 ? (size & 0xFFFF) : 0u);
    EXPECT_EQ(Get32(boot.data() + 32), type <= 5 ? 0u : size);
    EXPECT_EQ(boot[13], row.sectorsPerCluster);
    EXPECT_EQ(Get16(boot.data() + 22), row.fatSectors);
    EXPECT_EQ(Get16(boot.data() + 24), row.sectorsPerTrack);
    EXPECT_EQ(Get16(boot.data() + 26), row.heads);
    EXPECT_EQ(Get32(boot.data() + 28), row.hiddenSectors);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data() + 54), 8),
              type <= 7 ? "FAT12   " : "FAT16   ");
    // Each FAT copy begins with 0xF8, 0xFF, 0xFF and a fourth byte of 0x00 on FAT12 rows or 0xFF
    // on FAT16 rows.
    const uint8_t fatHead[4] = {0xF8, 0xFF, 0xFF, uint8_t(type <= 7 ? 0x00 : 0xFF)};
    for (uint32_t n = 1; n <= row.lastLayoutSector; ++n) {
      // The boot sector is checked above; every other layout sector from 1 is zero apart from the
      // two FAT heads.
      if (n == row.hiddenSectors) continue;
      const auto sector = Sector(type, n, size);
      const bool isFatHead = n == Fat1Sector(row) || n == Fat2Sector(row);
      if (isFatHead) {
        EXPECT_EQ(std::memcmp(sector.data(), fatHead, 4), 0) << n;
      }
      for (uint32_t i = isFatHead ? 4 : 0; i < 512; ++i) ASSERT_EQ(sector[i], 0) << n << ":" << i;
    }
    uint8_t unused[512];
    // Sector numbers past lastLayoutSector are refused, as is flash type 36.
    EXPECT_FALSE(BuildLayoutSector(type, row.lastLayoutSector + 1u, size, unused));
  }
  uint8_t unused[512];
  EXPECT_FALSE(BuildLayoutSector(36, 0, 1000, unused));
}

// --- The images against fsck.fat and mtools ---

// Writes the layout sectors and a zero partition tail into a sparse file.
std::filesystem::path WriteDriveImage(const std::filesystem::path& dir, uint32_t type,
                                      uint32_t size) {
  const DataDriveLayout& row = dataDriveLayoutTable[type];
  const auto path = dir / ("drive" + std::to_string(type) + ".img");
  {
    // The stream closes at the end of this scope, before resize_file, so all written sectors are
    // in the file first.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint32_t n = 0; n <= row.lastLayoutSector; ++n) {
      const auto sector = Sector(type, n, size);
      out.write(reinterpret_cast<const char*>(sector.data()), 512);
    }
  }
  // Extends the file with zeros to the partition's end, hiddenSectors + size sectors, so the image
  // is as long as the partition entry says.
  std::filesystem::resize_file(path, (uint64_t(row.hiddenSectors) + size) * 512);
  return path;
}

// Each case gets its own temporary directory and skips when fsck.fat or mtools are missing; dir_
// then stays empty and TearDown removes nothing.
class LayoutImage : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!test::FatToolsAvailable()) GTEST_SKIP() << "fsck.fat or mtools not installed";
    std::string pattern = (std::filesystem::temp_directory_path() / "vlyn-layout-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Removal errors go to ignored, so cleanup does not throw.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_P(LayoutImage, ToolsAcceptEveryModeOfTheRow) {
  const uint32_t type = GetParam();
  const DataDriveLayout& row = dataDriveLayoutTable[type];
  // Fixed-size rows get no system blocks, the others a twentieth of their logical blocks.
  const uint32_t fullSystem = type <= 2 ? 0 : flashGeometryTable[type].logicalBlockCount / 20;
  struct Mode {
    bool reserve;
    uint32_t reserved, system;
  };
  // Reserve mode with 40 blocks, measured mode with no system blocks and measured mode with the
  // system blocks above, each written as its own image.
  for (const Mode mode : {Mode{true, 40, 0}, Mode{false, 0, 0}, Mode{false, 0, fullSystem}}) {
    uint32_t size = 0;
    ASSERT_TRUE(DataDrivePartitionSize(type, mode.reserve, mode.reserved, mode.system, &size));
    SCOPED_TRACE("size " + std::to_string(size));
    const auto image = WriteDriveImage(dir_, type, size);
    // The partition starts hiddenSectors x 512 bytes into the image; the tools must report the
    // row's FAT type there and the volume check must return an empty report.
    EXPECT_EQ(test::FatTypeOf(image, uint64_t(row.hiddenSectors) * 512),
              row.fatBits == 16 ? "FAT16" : "FAT12");
    EXPECT_EQ(test::CheckFatVolume(image, uint64_t(row.hiddenSectors) * 512), "");
  }
}

// The range excludes its end: rows 0 through LAYOUT_ROW_COUNT - 1.
INSTANTIATE_TEST_SUITE_P(EveryRow, LayoutImage, ::testing::Range(0u, LAYOUT_ROW_COUNT));

}  // namespace
}  // namespace vlyn
