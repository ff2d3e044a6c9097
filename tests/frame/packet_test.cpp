// Packet fields, the NAND direction byte, media slots and page buffers.
#include "vlyn/frame/packet.h"

#include <gtest/gtest.h>

#include "vlyn/frame/device_queries.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

// Put24 writes the low three bytes low byte first: 0x12345678 becomes 78 56 34, and bytes[3] keeps
// 0. Get16 of 0xA1B2C3D4 reads the low two bytes, 0xC3D4.
TEST(PacketTest, LittleEndianFields) {
  uint8_t bytes[4] = {};
  Put24(bytes, 0x12345678);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[2], 0x34);
  EXPECT_EQ(bytes[3], 0x00);  // a 24-bit field writes three bytes
  EXPECT_EQ(Get24(bytes), 0x345678u);
  Put32(bytes, 0xA1B2C3D4);
  EXPECT_EQ(Get32(bytes), 0xA1B2C3D4u);
  EXPECT_EQ(Get16(bytes), 0xC3D4u);
}

TEST(PacketTest, NandDirectionFollowsTheDccVersion) {
  // Versions 0 and 0x100 give direction 0, while 0x101 passes the direction through. dccVersion is
  // global state, so it is reset to 0 at the end.
  for (uint32_t version : {0u, 0x100u}) {
    dccVersion = version;
    EXPECT_EQ(NandDirection(DIR_IN), 0);
  }
  dccVersion = 0x101;
  EXPECT_EQ(NandDirection(DIR_IN), DIR_IN);
  EXPECT_EQ(NandDirection(DIR_OUT), DIR_OUT);
  dccVersion = 0;
}

// Only drive 0 maps to a slot, NAND unit 0; drives 1, 2 and 255 give null.
TEST(PacketTest, OnlyDriveZeroHasASlot) {
  const MediaSlot* slot = MediaSlotFor(0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->mediaType, MEDIA_NAND);
  EXPECT_EQ(slot->unitIndex, 0u);
  for (unsigned char drive : {1, 2, 255}) EXPECT_EQ(MediaSlotFor(drive), nullptr);
}

// Each live buffer is counted as one allocation. A move empties its source. A move-assign releases
// the 64-byte target's own buffer, so the count stays at start+1. A size of 0 gives an empty
// buffer.
TEST(PacketTest, PageBufferIsZeroedAndReleased) {
  const size_t start = platform::OutstandingAllocations();
  {
    PageBuffer buffer(10000);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.size(), 10000u);
    for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], 0);
    PageBuffer moved(std::move(buffer));
    EXPECT_FALSE(buffer);
    EXPECT_EQ(platform::OutstandingAllocations(), start + 1);
    PageBuffer other(64);
    other = std::move(moved);
    EXPECT_EQ(platform::OutstandingAllocations(), start + 1);
  }
  EXPECT_EQ(platform::OutstandingAllocations(), start);
  EXPECT_FALSE(PageBuffer(0));
}

}  // namespace
}  // namespace vlyn::test
