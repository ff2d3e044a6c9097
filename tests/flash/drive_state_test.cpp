/*
 * Tests the per-drive flash state, which only drive 0 has. CreateDriveBuffers takes a geometry row
 * and gives the drive a zero-filled staging buffer of pagesPerBlock × 528 bytes and a map of one
 * byte per block. Creating the buffers again replaces the old pair. ReleaseDriveBuffers and
 * VlynFreeMemoryDevice both bring the allocation count back to the baseline taken at the start of
 * the test. Both may be called again, or for drives that do not exist, without effect.
 */
#include "vlyn/flash/drive_state.h"

#include <gtest/gtest.h>

#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

TEST(DriveFlashState, OnlyDriveZeroExists) {
  EXPECT_NE(FlashStateFor(0), nullptr);
  EXPECT_EQ(FlashStateFor(1), nullptr);
  // Drive 1 has no state, so creating its buffers fails whatever the type.
  EXPECT_FALSE(CreateDriveBuffers(1, 11));
}

TEST(DriveFlashState, BuffersSizedByTheRowAndReleased) {
  const size_t before = platform::OutstandingAllocations();
  for (uint32_t type : {0u, 3u, 12u, 35u}) {
    ASSERT_TRUE(CreateDriveBuffers(0, type)) << type;
    const DriveFlashState* s = FlashStateFor(0);
    const FlashGeometry& g = flashGeometryTable[type];
    // For type 3, with 16 pages per block, the staging buffer is 16 × 528 = 8448 bytes: one whole
    // block of pages with their spare bytes.
    EXPECT_EQ(s->stagingBytes(), g.pagesPerBlock * 528) << type;
    EXPECT_EQ(s->mapBytes(), g.blockCount) << type;
    ASSERT_NE(s->staging(), nullptr);
    ASSERT_NE(s->map(), nullptr);
    // Zero-filled and writable to the last byte.
    EXPECT_EQ(s->staging()[s->stagingBytes() - 1], 0);
    EXPECT_EQ(s->map()[s->mapBytes() - 1], 0);
    // Writing the last byte of each buffer shows that the whole reported size was allocated.
    s->staging()[s->stagingBytes() - 1] = 1;
    s->map()[s->mapBytes() - 1] = 1;
    // A second creation replaces the first pair rather than leaking it.
    EXPECT_EQ(platform::OutstandingAllocations(), before + 2) << type;
  }
  // An unknown flash type changes nothing.
  EXPECT_FALSE(CreateDriveBuffers(0, FLASH_TYPE_UNKNOWN));
  EXPECT_NE(FlashStateFor(0)->staging(), nullptr);
  // The failed call above kept the earlier pair, so the count is still the baseline plus two.
  EXPECT_EQ(platform::OutstandingAllocations(), before + 2);

  ASSERT_TRUE(CreateDriveBuffers(0, 11));
  ReleaseDriveBuffers(0);
  EXPECT_EQ(FlashStateFor(0)->staging(), nullptr);
  EXPECT_EQ(FlashStateFor(0)->map(), nullptr);
  EXPECT_EQ(FlashStateFor(0)->stagingBytes(), 0u);
  EXPECT_EQ(platform::OutstandingAllocations(), before);
  ReleaseDriveBuffers(0);  // twice is harmless
  // A drive number with no state is accepted and ignored.
  ReleaseDriveBuffers(7);
}

TEST(VlynFreeMemoryDevice, ReleasesTheNandDrivesBuffers) {
  const size_t before = platform::OutstandingAllocations();
  ASSERT_TRUE(CreateDriveBuffers(0, 5));
  // VlynFreeMemoryDevice reports 1 even for a drive it has nothing to free.
  EXPECT_EQ(VlynFreeMemoryDevice(1), 1);  // no such drive: nothing happens
  EXPECT_NE(FlashStateFor(0)->staging(), nullptr);
  EXPECT_EQ(VlynFreeMemoryDevice(0), 1);
  EXPECT_EQ(FlashStateFor(0)->staging(), nullptr);
  EXPECT_EQ(FlashStateFor(0)->map(), nullptr);
  EXPECT_EQ(platform::OutstandingAllocations(), before);
  // Freeing buffers that are already released still reports 1.
  EXPECT_EQ(VlynFreeMemoryDevice(0), 1);
}

}  // namespace
}  // namespace vlyn
