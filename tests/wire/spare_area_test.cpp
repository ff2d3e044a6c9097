// The data spare area the library builds for each page it writes: bytes 0-5
// 0xFF, the block address field at 6 and 11, the code of data bytes 256-511 at
// 8 and of bytes 0-255 at 13. When the spare area lies inside the 512 bytes the
// codes cover (data shorter than 512 bytes, spare right after it), each code
// covers the spare bytes written before it, in that order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ecc_reference.h"
#include "test_bytes.h"
#include "vlyn/flash/nand.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;

// The spare area built step by step in the order the bytes are defined.
void ReferenceSpare(uint8_t* page, uint32_t logicalBlock, uint8_t* spare) {
  const uint16_t field =
      logicalBlock == NO_LOGICAL_BLOCK ? 0 : test::ReferenceBlockAddress(logicalBlock);
  std::memset(spare, 0xFF, 6);
  spare[6] = uint8_t(field);
  spare[7] = uint8_t(field >> 8);
  test::ReferenceEcc256(page + 256, spare + 8);
  spare[11] = uint8_t(field);
  spare[12] = uint8_t(field >> 8);
  test::ReferenceEcc256(page, spare + 13);
}

struct SpareCase {
  uint32_t spareAt;  // offset of the spare area from the page
  uint32_t logicalBlock;
};

TEST(DataSpareArea, EqualsTheStepwiseReferenceWhereverTheSpareAreaLies) {
  const SpareCase cases[] = {
      {512, 0},                 // the usual raw page
      {512, NO_LOGICAL_BLOCK},  // no block address field
      {600, 999},               // apart from the page
      {500, 3},                 // overlapping the last 12 data bytes of the codes' span
      {300, 77},                // inside the upper half
      {256, 1},                 // at the start of the upper half
      {100, 5},                 // inside the lower half
  };
  for (const SpareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "spare at " << c.spareAt << ", block " << c.logicalBlock);
    const Bytes start = test::Pattern(640, c.spareAt);
    Bytes built = start, expected = start;
    BuildDataSpare(built.data(), c.logicalBlock, built.data() + c.spareAt);
    ReferenceSpare(expected.data(), c.logicalBlock, expected.data() + c.spareAt);
    EXPECT_EQ(built, expected);
  }
}

}  // namespace
}  // namespace vlyn
