// The tests' own ECC and block-address code against known values.
#include "conformance.h"

namespace conform {
namespace {

// Each case sets a few bytes of an otherwise zero 256-byte block; the all-zero block gives three
// 0xFF bytes because every parity is inverted on output, and the 0..255 ramp gives the same.
TEST(ConformHelpers, EccOfKnownBlocks) {
  struct Case {
    std::vector<std::pair<int, uint8_t>> bytes;
    std::array<uint8_t, 3> ecc;
  };
  const Case cases[] = {
      {{}, {0xFF, 0xFF, 0xFF}},
      {{{0, 0x01}}, {0xAA, 0xAA, 0xAB}},
      {{{0, 0x02}}, {0xAA, 0xAA, 0xA7}},
      {{{0, 0x80}}, {0xAA, 0xAA, 0x57}},
      {{{1, 0x01}}, {0xA9, 0xAA, 0xAB}},
      {{{16, 0x01}}, {0xAA, 0xA9, 0xAB}},
      {{{128, 0x01}}, {0xAA, 0x6A, 0xAB}},
      {{{0, 'a'}, {1, 'b'}, {2, 'c'}}, {0xFC, 0xFF, 0xC3}},
  };
  for (const Case& c : cases) {
    uint8_t data[256] = {};
    for (auto [i, v] : c.bytes) data[i] = v;
    EXPECT_EQ(Ecc256(data), c.ecc);
  }
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
  EXPECT_EQ(Ecc256(ramp), (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
}

// Block 999 traced: 999 >> 7 = 7 gives 0x17, (999 & 0x7F) << 1 = 0xCE, and its eight set bits set
// the parity bit, giving 0xCF; 1024 is masked to 0.
TEST(ConformHelpers, BlockAddressField) {
  EXPECT_EQ(BlockAddress(0), (std::array<uint8_t, 2>{0x10, 0x01}));
  EXPECT_EQ(BlockAddress(1), (std::array<uint8_t, 2>{0x10, 0x02}));
  EXPECT_EQ(BlockAddress(999), (std::array<uint8_t, 2>{0x17, 0xCF}));
  EXPECT_EQ(BlockAddress(1023), (std::array<uint8_t, 2>{0x17, 0xFF}));
  EXPECT_EQ(BlockAddress(1024), BlockAddress(0));
}

}  // namespace
}  // namespace conform
