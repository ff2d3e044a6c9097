// The flash geometry table: every NAND size the library knows.
#ifndef VLYN_FLASH_GEOMETRY_H
#define VLYN_FLASH_GEOMETRY_H

#include <cstdint>

namespace vlyn {

// One flash size. rawPageBytes is the 512 data bytes plus 16 spare bytes.
struct FlashGeometry {
  uint32_t index;
  uint16_t rawPageBytes;      // 528: data and spare area
  uint16_t dataBytesPerPage;  // 512
  uint32_t pagesPerBlock;     // 8, 16 or 32
  uint32_t blockCount;
  uint32_t logicalBlockCount;
};

inline constexpr uint32_t FLASH_TYPE_COUNT = 36;
// Equal to the row count, so it is the first index past the table, and GeometryFor returns null
// for it.
inline constexpr uint32_t FLASH_TYPE_UNKNOWN = 36;

namespace detail {
// Every row has the same page layout of 528 raw and 512 data bytes; rows differ only in pages per
// block, physical blocks and logical blocks.
constexpr FlashGeometry Row(uint32_t index, uint32_t pages, uint32_t blocks, uint32_t logical) {
  return FlashGeometry{index, 528, 512, pages, blocks, logical};
}
constexpr FlashGeometry LargeRow(uint32_t index) {
  // Blocks and logical blocks grow by 1024 and 1000 per index above 3. Row 4 has 1024 and 1000;
  // row 35 has 32768 and 32000.
  return Row(index, 32, 1024 * (index - 3), 1000 * (index - 3));
}
}  // namespace detail

// Rows 0..35. Row 12 has 9126 blocks (not 9216).
inline constexpr FlashGeometry flashGeometryTable[FLASH_TYPE_COUNT] = {
    detail::Row(0, 8, 256, 250),
    detail::Row(1, 8, 512, 250),
    detail::Row(2, 8, 512, 250),
    detail::Row(3, 16, 1024, 1000),
    detail::LargeRow(4),
    detail::LargeRow(5),
    detail::LargeRow(6),
    detail::LargeRow(7),
    detail::LargeRow(8),
    detail::LargeRow(9),
    detail::LargeRow(10),
    detail::LargeRow(11),
    detail::Row(12, 32, 9126, 9000),
    detail::LargeRow(13),
    detail::LargeRow(14),
    detail::LargeRow(15),
    detail::LargeRow(16),
    detail::LargeRow(17),
    detail::LargeRow(18),
    detail::LargeRow(19),
    detail::LargeRow(20),
    detail::LargeRow(21),
    detail::LargeRow(22),
    detail::LargeRow(23),
    detail::LargeRow(24),
    detail::LargeRow(25),
    detail::LargeRow(26),
    detail::LargeRow(27),
    detail::LargeRow(28),
    detail::LargeRow(29),
    detail::LargeRow(30),
    detail::LargeRow(31),
    detail::LargeRow(32),
    detail::LargeRow(33),
    detail::LargeRow(34),
    detail::LargeRow(35),
};

// These pin the one explicit large row, the largest row and the first generated row, so a change
// to Row or LargeRow that moves them fails to compile.
static_assert(flashGeometryTable[12].blockCount == 9126);
static_assert(flashGeometryTable[35].blockCount == 32768);
static_assert(flashGeometryTable[4].blockCount == 1024 &&
              flashGeometryTable[4].pagesPerBlock == 32);

// The row of a flash type, or null for FLASH_TYPE_UNKNOWN and above.
inline const FlashGeometry* GeometryFor(unsigned long flashType) {
  // Any unsigned value of 36 or more, not only FLASH_TYPE_UNKNOWN, gets null.
  return flashType < FLASH_TYPE_COUNT ? &flashGeometryTable[flashType] : nullptr;
}

}  // namespace vlyn

#endif  // VLYN_FLASH_GEOMETRY_H
