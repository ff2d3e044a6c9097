// The whole programming flow on the emulated player: FAT format, block scan,
// program media, version query, with factory-bad blocks and erase and program
// faults inside the system area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using Bytes = test::ByteVector;
using test::FileSetInput;
using test::ProgramPlayer;

constexpr uint32_t kType = 4;  // 1024 blocks of 32 pages (16 KiB)
constexpr uint32_t kBlocks = 1024;
constexpr uint32_t kReservedKb = 384;  // 24 blocks
constexpr size_t kRawBlock = 32 * 528;
// Factory-bad blocks: one in the boot stretch, one in the data area, one in
// the system area.
const json kBadBlocks = {2, 300, 1010};

// The calls of the flow, each checked to give back every buffer it obtained.
class Flow {
 public:
  explicit Flow(ProgramPlayer& player) : player_(player) {}

  PROGRAM_MEDIA_STATUS scan(FileSetInput& set) {
    return test::CountedCall(
        [&] { return VlynBuildBlockStatus(player_.types(), 0, 0, &set.info, nullptr); });
  }
  PROGRAM_MEDIA_STATUS versions(FileSetInput& set) {
    return test::CountedCall([&] { return VlynGetFirmwareVersion(player_.types(), 0, &set.info); });
  }
  PROGRAM_MEDIA_STATUS format(FileSetInput& set, int write) {
    return test::CountedCall([&] {
      return VlynFatFormatEx(player_.types(), 0, write, set.images(), set.lengths(), set.prefixes(),
                             set.prefixLengths(), &set.info, nullptr);
    });
  }
  PROGRAM_MEDIA_STATUS program(FileSetInput& set) {
    return test::CountedCall([&] {
      return VlynProgramKestMedia(player_.types(), 0, set.images(), set.lengths(), set.prefixes(),
                                  set.prefixLengths(), &set.info, nullptr);
    });
  }

 private:
  ProgramPlayer& player_;
};

// The versions the query stored equal the versions of the files in hand.
void ExpectVersionsOfTheFiles(FileSetInput& set) {
  BinaryFilesInformation files = set.info;
  ASSERT_EQ(VlynGetFileVersion(set.images(), set.lengths(), &files), PROGRAM_MEDIA_OK);
  for (uint32_t i = 0; i < set.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.info.flashVersion12[i].first, files.fileVersion12[i].first);
    EXPECT_EQ(set.info.flashVersion12[i].second, files.fileVersion12[i].second);
    EXPECT_EQ(set.info.flashVersion34[i].first, files.fileVersion34[i].first);
    EXPECT_EQ(set.info.flashVersion34[i].second, files.fileVersion34[i].second);
  }
}

// Blocks that were no system blocks before (neither boot blocks nor the system
// area) are byte for byte as they were.
void ExpectOnlySystemBlocksChanged(const ProgramPlayer& player, const test::FlashImage& before,
                                   const test::FlashImage& after) {
  ASSERT_EQ(before.bytes.size(), after.bytes.size());
  for (uint32_t block = 0; block < kBlocks; ++block) {
    const bool system = player.spare(before, block, 0, 5) == 0x00 &&
                        player.spare(before, block, 0, 6) == 0x51 &&
                        player.spare(before, block, 0, 7) == 0x5A;
    if (system) continue;
    EXPECT_TRUE(std::equal(before.bytes.begin() + block * kRawBlock,
                           before.bytes.begin() + (block + 1) * kRawBlock,
                           after.bytes.begin() + block * kRawBlock))
        << "block " << block << " changed";
  }
}

// A second set: the sample with a newer font file.
void LoadNewerSet(FileSetInput* set) {
  FileSetInput sample;
  test::LoadSampleSet(&sample);
  for (uint32_t i = 0; i < sample.count(); ++i) {
    const uint8_t letter = sample.info.fileLetter[i];
    Bytes image(sample.images()[i], sample.images()[i] + sample.lengths()[i]);
    Bytes prefix(sample.prefixes()[i], sample.prefixes()[i] + sample.prefixLengths()[i]);
    if (letter == 'F') image = test::VersionedBinary(40000, 1, 0, 1, 9, 0x21);
    set->add(char(letter), sample.info.isSRecord[i] == 1, image, prefix);
  }
  set->info.bootFileNumber = sample.info.bootFileNumber;
}

TEST(ProgramFlow, FaultsInsideTheSystemArea) {
  ProgramPlayer player(kType, kReservedKb, {{"badBlocks", kBadBlocks}});
  ASSERT_TRUE(player.opened());
  Flow flow(player);
  FileSetInput set;
  test::LoadSampleSet(&set);

  // A formatted flash: boot blocks and the system area marked.
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  ASSERT_EQ(flow.format(set, 0), PROGRAM_MEDIA_OK);

  // The last block of the flash now refuses to erase: it lies where the fill
  // rewrites empty system blocks, which writes it all the same.
  ASSERT_TRUE(player.reopen({{"badBlocks", kBadBlocks}, {"faults", {{"eraseFail", {1023}}}}}));
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  const uint32_t areaStart = DriveFor(0)->systemAreaStart;
  EXPECT_EQ(areaStart, 999u);  // 24 good blocks from the end, passing over block 1010
  test::FlashImage before = player.image();
  ASSERT_EQ(flow.program(set), PROGRAM_MEDIA_OK);
  test::FlashImage after = player.image();
  std::vector<uint32_t> used;
  EXPECT_TRUE(test::FilesInSystemArea(player, after, set, areaStart, true, &used));
  ExpectOnlySystemBlocksChanged(player, before, after);
  // Written over its old content: the letters of both writes, bit by bit.
  EXPECT_TRUE(player.holdsLetter(after, 1023, 'P' & 'L'));
  // No block retired: the query finds the area intact and the stamped versions.
  ASSERT_EQ(flow.versions(set), PROGRAM_MEDIA_OK);
  ExpectVersionsOfTheFiles(set);

  // The block that takes the second file now loses bits when programmed: it
  // is retired in cleared form and the file goes to the next free block.
  ASSERT_GE(used.size(), 2u);
  const uint32_t weak = used[1];
  ASSERT_TRUE(player.reopen({{"badBlocks", kBadBlocks}, {"faults", {{"programFail", {weak}}}}}));
  FileSetInput newer;
  LoadNewerSet(&newer);
  ASSERT_EQ(flow.scan(newer), PROGRAM_MEDIA_OK);
  before = player.image();
  ASSERT_EQ(flow.program(newer), PROGRAM_MEDIA_OK);
  after = player.image();
  EXPECT_TRUE(player.retired(after, weak));
  EXPECT_TRUE(test::FilesInSystemArea(player, after, newer, areaStart, true));
  ExpectOnlySystemBlocksChanged(player, before, after);

  // The retired block reads as unusable, and the area is one block short.
  EXPECT_EQ(flow.versions(newer), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);
  EXPECT_EQ(DriveFor(0)->map()[weak], BLOCK_UNUSABLE);
  EXPECT_EQ(flow.program(newer), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);

  // A FAT format marks the area afresh, one block lower; then the set goes in.
  ASSERT_EQ(flow.format(newer, 0), PROGRAM_MEDIA_OK);
  ASSERT_EQ(flow.scan(newer), PROGRAM_MEDIA_OK);
  EXPECT_EQ(DriveFor(0)->systemAreaStart, areaStart - 1);
  ASSERT_EQ(flow.program(newer), PROGRAM_MEDIA_OK);
  ASSERT_EQ(flow.versions(newer), PROGRAM_MEDIA_OK);
  ExpectVersionsOfTheFiles(newer);
  EXPECT_TRUE(test::FilesInSystemArea(player, player.image(), newer, areaStart - 1, true));
}

TEST(ProgramFlow, FileBlockThatCannotBeErasedFailsAndIsRetired) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  Flow flow(player);
  FileSetInput set;
  test::LoadSampleSet(&set);
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  ASSERT_EQ(flow.format(set, 0), PROGRAM_MEDIA_OK);
  const uint32_t areaStart = DriveFor(0)->systemAreaStart;

  // The system area's first block, where the files start, no longer erases.
  ASSERT_TRUE(player.reopen({{"faults", {{"eraseFail", {areaStart}}}}}));
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(flow.program(set), PROGRAM_MEDIA_WRITE_FAILED);
  EXPECT_TRUE(player.retired(player.image(), areaStart));
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(DriveFor(0)->map()[areaStart], BLOCK_UNUSABLE);
  EXPECT_EQ(flow.versions(set), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);

  ASSERT_EQ(flow.format(set, 1), PROGRAM_MEDIA_OK);
  ASSERT_EQ(flow.versions(set), PROGRAM_MEDIA_OK);
  ExpectVersionsOfTheFiles(set);
  ASSERT_EQ(flow.scan(set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(flow.program(set), PROGRAM_MEDIA_OK);
}

}  // namespace
}  // namespace vlyn
