#include "vlyn/flash/flash_sizes.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire_log.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

struct Decoded {
  uint32_t ok, type;
};

Decoded Decode(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t maker, uint8_t code,
               uint8_t spare = 0x5A) {
  const uint8_t answer[6] = {s0, s1, s2, maker, code, spare};
  Decoded d{99, 99};
  DecodeFlashTypeAnswer(answer, &d.ok, &d.type);
  return d;
}

TEST(DecodeFlashTypeAnswer, DeviceCodes) {
  struct Case {
    uint8_t maker, code;
    uint32_t type;
  };
  const Case cases[] = {
      {0xEC, 0xE6, 3},  {0xEC, 0x73, 4},  {0x98, 0x75, 5},  {0xEC, 0x75, 5},  {0xEC, 0x76, 7},
      {0x98, 0x79, 11}, {0xEC, 0x99, 36}, {0x01, 0x00, 36}, {0xFF, 0x02, 36},  // a capacity value
                                                                               // is no device code
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(0, 0, 0, c.maker, c.code);
    EXPECT_EQ(d.ok, 1u);
    EXPECT_EQ(d.type, c.type) << std::hex << int(c.maker) << " " << int(c.code);
  }
}

TEST(DecodeFlashTypeAnswer, CapacityInFourMiBUnits) {
  for (int n = 0; n < 256; ++n) {
    uint32_t expected = FLASH_TYPE_UNKNOWN;
    if (n == 2) expected = 3;
    if (n == 4) expected = 4;
    if (n == 8) expected = 5;
    if (n >= 12 && n <= 128 && n % 4 == 0) expected = 3 + n / 4;
    const Decoded d = Decode(0, 0, 0, 0x00, static_cast<uint8_t>(n));
    EXPECT_EQ(d.type, expected) << "capacity " << n;
  }
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x30).type, 15u);
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x0C).type, 6u);
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x80).type, 35u);
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x84).type, 36u);
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x06).type, 36u);
  EXPECT_EQ(Decode(0, 0, 0, 0, 0x7C).type, 34u);
}

TEST(DecodeFlashTypeAnswer, StatusBytes) {
  EXPECT_EQ(Decode(0, 0, 0, 0xEC, 0x75).ok, 1u);
  // A non-zero status in any of the three bytes: not identified, the row is
  // still decoded.
  const uint8_t statuses[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0xFF, 0xFF, 0xFF}};
  for (const auto& s : statuses) {
    const Decoded d = Decode(s[0], s[1], s[2], 0xEC, 0x75);
    EXPECT_EQ(d.ok, 0u);
    EXPECT_EQ(d.type, 5u);
  }
}

TEST(FlashTypeFromSectors, EveryBoundary) {
  constexpr uint64_t kMiB = 2048;  // sectors per MiB
  struct Case {
    uint64_t sectors;
    uint32_t type;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {2 * kMiB - 1, 0},
      {2 * kMiB, 1},
      {3 * kMiB - 1, 1},
      {3 * kMiB, 2},
      {5 * kMiB - 1, 2},
      {5 * kMiB, 3},
      {9 * kMiB - 1, 3},
      {9 * kMiB, 4},
      {17 * kMiB - 1, 4},
      {17 * kMiB, 5},
      {33 * kMiB - 1, 5},
      {33 * kMiB, 7},
      {65 * kMiB - 1, 7},
      {65 * kMiB, 11},
      {129 * kMiB - 1, 11},
      {129 * kMiB, 19},
      {257 * kMiB - 1, 19},
      {257 * kMiB, 35},
      {1000000, 35},
      {513 * kMiB - 1, 35},
      {1048577, 35},
      {513 * kMiB, 36},
      {2097152, 36},
      {8388607, 36},
      // 4 GiB and more: the byte count no longer fits 32 bits; never a small type.
      {8388608, 36},
      {8388608 + 1, 36},
      {8388608 + 2048, 36},
      {8388608 + 4096, 36},
      {16777216, 36},
      {16777216 + 2048, 36},
      {0xFFFFFFFFull, 36},
      {0x100000000ull, 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlashTypeFromSectors(c.sectors), c.type) << c.sectors << " sectors";
  }
}

// The card branch of the size query, driven through a card slot. With no
// player attached the card does not answer.
TEST(GetFlashSizesFor, CardSlotWithoutAnswer) {
  const MediaSlot card{MEDIA_MMC, 0, 0};
  cardSectors[0] = 1234;
  unsigned long type = 7, failed = 9;
  EXPECT_EQ(GetFlashSizesFor(card, &type, &failed), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(type, 0u);  // the size class of 0 sectors
  EXPECT_EQ(cardSectors[0], 0u);
}

TEST(GetFlashSizesFor, NandSlotWithoutAnswerLeavesTypeAlone) {
  const MediaSlot nand{MEDIA_NAND, 0, 0};
  unsigned long type = 7, failed = 9;
  EXPECT_EQ(GetFlashSizesFor(nand, &type, &failed), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(type, 7u);
}

TEST(VlynFatPrepareSupported, ByMediaType) {
  EXPECT_EQ(VlynFatPrepareSupported(0), 1);  // drive 0 is the NAND flash
  EXPECT_EQ(VlynFatPrepareSupported(1), 0);  // no such drive
  EXPECT_EQ(VlynFatPrepareSupported(255), 0);
}

TEST(VlynGetFlashSizes, WithoutConnectionFails) {
  unsigned long type = 5, failed = 0;
  EXPECT_EQ(VlynGetFlashSizes(&type, &failed), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(type, 5u);
}

}  // namespace
}  // namespace vlyn

namespace vlyn {
namespace {

// The card branch of the size query against a scripted card answer.
TEST(GetFlashSizesFor, CardSizesIncludingFourGiBAndMore) {
  test::FakeConnection connection;
  ASSERT_TRUE(connection.opened);
  const MediaSlot card{MEDIA_MMC, 2, 0};
  struct Case {
    uint32_t sectors;
    unsigned long type;
  };
  const Case cases[] = {
      {0, 36},  // a card of 0 sectors: not identified
      {1000000, 35},
      {1048577, 35},
      {2097152, 36},
      {8388607, 36},
      // 4 GiB and up: a 32-bit byte count would wrap to a few MiB.
      {8388608, 36},
      {8388608 + 2048, 36},
      {8388608 + 8 * 2048, 36},
      {0x80000800u, 36},
      {0xFFFFFFFFu, 36},
  };
  for (const Case& c : cases) {
    connection.log->clear();
    std::vector<uint8_t> answer(15, 0);
    Put32(answer.data() + 3, c.sectors);
    connection.log->answers.push_back(answer);
    unsigned long type = 99, failed = 99;
    EXPECT_EQ(GetFlashSizesFor(card, &type, &failed), ACCESS_DEVICE_OK) << c.sectors;
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(type, c.type) << c.sectors;
    EXPECT_EQ(cardSectors[0], c.sectors);
    // The detect packet for the slot's card number.
    ASSERT_FALSE(connection.log->events.empty());
    EXPECT_EQ(connection.log->events[0].bytes, (std::vector<uint8_t>{0, 2, 0, 2, 0, 0}));
  }
  // The card answers with a non-zero status: the call failed, size class of 0.
  connection.log->clear();
  connection.log->answers.push_back({5});
  unsigned long type = 99, failed = 0;
  EXPECT_EQ(GetFlashSizesFor(card, &type, &failed), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(cardSectors[0], 0u);
  cardSectors[0] = 0;
}

}  // namespace
}  // namespace vlyn
