/*
 * Checks every row of the flash geometry table against a list written out by hand: each row's
 * index, its fixed 528-byte raw page with 512 data bytes, and its pages per block, physical blocks
 * and logical blocks. It then checks that GeometryFor returns the table row itself for each valid
 * type and no row for anything else.
 */
#include "vlyn/flash/geometry.h"

#include <gtest/gtest.h>

namespace vlyn {
namespace {

TEST(FlashGeometryTable, EveryRowAsListed) {
  struct Row {
    uint32_t pages, blocks, logical;
  };
  // Written out row by row, independent of how the table is generated.
  const Row expected[FLASH_TYPE_COUNT] = {
      {8, 256, 250},      {8, 512, 250},      {8, 512, 250},      {16, 1024, 1000},
      {32, 1024, 1000},   {32, 2048, 2000},   {32, 3072, 3000},   {32, 4096, 4000},
      {32, 5120, 5000},   {32, 6144, 6000},   {32, 7168, 7000},   {32, 8192, 8000},
      {32, 9126, 9000},   {32, 10240, 10000}, {32, 11264, 11000}, {32, 12288, 12000},
      {32, 13312, 13000}, {32, 14336, 14000}, {32, 15360, 15000}, {32, 16384, 16000},
      {32, 17408, 17000}, {32, 18432, 18000}, {32, 19456, 19000}, {32, 20480, 20000},
      {32, 21504, 21000}, {32, 22528, 22000}, {32, 23552, 23000}, {32, 24576, 24000},
      {32, 25600, 25000}, {32, 26624, 26000}, {32, 27648, 27000}, {32, 28672, 28000},
      {32, 29696, 29000}, {32, 30720, 30000}, {32, 31744, 31000}, {32, 32768, 32000},
  };
  for (uint32_t i = 0; i < FLASH_TYPE_COUNT; ++i) {
    const FlashGeometry& g = flashGeometryTable[i];
    EXPECT_EQ(g.index, i);
    EXPECT_EQ(g.rawPageBytes, 528u) << i;
    EXPECT_EQ(g.dataBytesPerPage, 512u) << i;
    EXPECT_EQ(g.pagesPerBlock, expected[i].pages) << i;
    EXPECT_EQ(g.blockCount, expected[i].blocks) << i;
    EXPECT_EQ(g.logicalBlockCount, expected[i].logical) << i;
    // The address is compared, so GeometryFor must return a pointer into flashGeometryTable, not a
    // pointer to a copy of the row.
    EXPECT_EQ(GeometryFor(i), &g);
  }
  // Neither the unknown type nor the all-ones 32-bit value may map to a row; both must give null.
  EXPECT_EQ(GeometryFor(FLASH_TYPE_UNKNOWN), nullptr);
  EXPECT_EQ(GeometryFor(0xFFFFFFFFul), nullptr);
}

}  // namespace
}  // namespace vlyn
