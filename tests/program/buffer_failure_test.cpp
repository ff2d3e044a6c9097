// Program media and the FAT format when buffers cannot be obtained: every
// allocation in turn is made to fail; the calls end with their buffer or stage
// status (never with success) and give back everything they obtained.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using platform::FailAllocationsAfterForTesting;
using platform::OutstandingAllocations;
using test::FileSetInput;
using test::ProgramPlayer;

constexpr uint32_t kType = 4;
constexpr uint32_t kBlocks = 1024;

// Drive 0's map as a scan leaves it after a FAT format: CIS block 0, boot
// blocks 1-3 and the last 24 blocks marked as system blocks.
void FormattedMap() {
  FlashDrive* drive = DriveFor(0);
  ASSERT_EQ(drive->attach(kType), FlashResult::kOk);
  std::memset(drive->map(), BLOCK_FREE, kBlocks);
  drive->map()[0] = BLOCK_CIS;
  for (uint32_t b = 1; b <= 3; ++b) drive->map()[b] = BLOCK_SYSTEM;
  for (uint32_t b = kBlocks - 24; b < kBlocks; ++b) drive->map()[b] = BLOCK_SYSTEM;
  drive->systemAreaStart = kBlocks - 24;
  drive->systemBlockCount = 24;
  drive->setMapState(MapState::kBuilt);
}

// Runs `call` with the k-th allocation failing, for k = 0, 1, ... until the
// call succeeds with every allocation granted; returns the statuses seen.
template <typename Call>
std::multiset<int> FailEachAllocation(Call call) {
  std::multiset<int> seen;
  for (size_t granted = 0; granted < 64; ++granted) {
    SCOPED_TRACE(granted);
    FormattedMap();
    const size_t before = OutstandingAllocations();
    FailAllocationsAfterForTesting(granted);
    const PROGRAM_MEDIA_STATUS status = call();
    FailAllocationsAfterForTesting(SIZE_MAX);
    EXPECT_EQ(OutstandingAllocations(), before);
    if (status == PROGRAM_MEDIA_OK) return seen;
    seen.insert(status);
  }
  ADD_FAILURE() << "never succeeded";
  return seen;
}

TEST(BufferFailure, ProgramMediaNeverReportsSuccessWithoutItsBuffers) {
  ProgramPlayer player(kType, 384);
  ASSERT_TRUE(player.opened());
  FileSetInput set;
  test::LoadSampleSet(&set);
  const std::multiset<int> seen = FailEachAllocation([&] {
    return VlynProgramKestMedia(player.types(), 0, set.images(), set.lengths(), set.prefixes(),
                                set.prefixLengths(), &set.info, nullptr);
  });
  // One image buffer per file (6), a read-back buffer per file written (7,
  // file 0 twice), the fill's block buffer: the last of them fails with 6.
  EXPECT_EQ(seen.count(PROGRAM_MEDIA_NO_IMAGE_BUFFER), set.count());
  EXPECT_EQ(seen.count(PROGRAM_MEDIA_WRITE_FAILED), set.count() + 2);
  EXPECT_EQ(seen.size(), 2 * set.count() + 2);
}

TEST(BufferFailure, FatFormatWithoutItsBlockBufferFailsPhaseFour) {
  ProgramPlayer player(kType, 384);
  ASSERT_TRUE(player.opened());
  FileSetInput set;
  test::LoadSampleSet(&set);
  const std::multiset<int> cleared = FailEachAllocation([&] {
    return VlynFatFormatEx(player.types(), 0, 0, set.images(), set.lengths(), set.prefixes(),
                           set.prefixLengths(), &set.info, nullptr);
  });
  EXPECT_EQ(cleared, std::multiset<int>{PROGRAM_MEDIA_FORMAT_FAILED});
  const std::multiset<int> writing = FailEachAllocation([&] {
    return VlynFatFormatEx(player.types(), 0, 1, set.images(), set.lengths(), set.prefixes(),
                           set.prefixLengths(), &set.info, nullptr);
  });
  // Image buffers (1), the phase-4 block buffer (4), the read-back buffers of
  // phase 5 (6; file 0 twice).
  EXPECT_EQ(writing.count(PROGRAM_MEDIA_NO_IMAGE_BUFFER), set.count());
  EXPECT_EQ(writing.count(PROGRAM_MEDIA_FORMAT_FAILED), 1u);
  EXPECT_EQ(writing.count(PROGRAM_MEDIA_WRITE_FAILED), set.count() + 1);
}

}  // namespace
}  // namespace vlyn
