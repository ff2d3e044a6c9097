// VlynFatFormatEx over fixture block-status maps: its refusals, the layout it
// leaves, the edge cases of the boot stretch and the system area, and its
// progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "flash_fixture.h"
#include "srec_fixtures.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/frame/progress.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using platform::OutstandingAllocations;
using Bytes = test::ByteVector;
using test::FileSetInput;
using test::ProgramPlayer;

constexpr uint32_t kType = 4;  // 1024 blocks of 32 pages (16 KiB)
constexpr uint32_t kBlocks = 1024;
constexpr uint32_t kPages = 32;
// 384 KiB at 16 KiB per block is 24 blocks, so the system area runs from block 1000 to 1023.
constexpr uint32_t kReservedKb = 384;  // 24 blocks
constexpr uint32_t kAreaStart = kBlocks - 24;
// One raw block is 32 * 528 = 16896 bytes, so block b starts at b * 16896 in the image.
constexpr size_t kRawBlock = kPages * 528;

// Drive 0's map as a scan of an erased flash leaves it: CIS block 0, every
// other block free, the system area the last `areaBlocks` blocks.
FlashDrive* BlankMap(uint32_t type = kType, uint32_t areaBlocks = 24) {
  // systemBlockCount is 0, so no block is counted as a system block before the format; returns
  // null when attach fails.
  FlashDrive* drive = DriveFor(0);
  if (drive->attach(type) != FlashResult::kOk) return nullptr;
  const uint32_t blocks = flashGeometryTable[type].blockCount;
  std::memset(drive->map(), BLOCK_FREE, blocks);
  drive->map()[0] = BLOCK_CIS;
  drive->cisBlock = 0;
  drive->systemAreaStart = blocks - areaBlocks;
  drive->systemBlockCount = 0;
  drive->setMapState(MapState::kBuilt);
  return drive;
}

PROGRAM_MEDIA_STATUS Format(unsigned long* types, unsigned char drive, int write,
                            FileSetInput& set) {
  return VlynFatFormatEx(types, drive, write, set.images(), set.lengths(), set.prefixes(),
                         set.prefixLengths(), &set.info, nullptr);
}

// Checks the block's raw bytes, spare areas included; block 2 spans bytes 33792 to 50687.
bool BlockErased(const test::FlashImage& image, uint32_t block) {
  const size_t at = block * kRawBlock;
  return std::all_of(image.bytes.begin() + at, image.bytes.begin() + at + kRawBlock,
                     [](uint8_t b) { return b == 0xFF; });
}

// An empty system block: every page all-0xFF data in system form with `letter`.
bool EmptySystemBlock(const ProgramPlayer& player, const test::FlashImage& image, uint32_t block,
                      uint8_t letter) {
  // Each of the three conditions must hold: the letter in the block, all-0xFF data in every page,
  // and spare byte 5 of the last page equal to 0x00.
  return player.holdsLetter(image, block, letter) &&
         player.blockData(image, block, kPages) == Bytes(kPages * 512, 0xFF) &&
         player.spare(image, block, kPages - 1, 5) == 0x00;
}

// Each case starts from a fresh player, a blank map and the sample set, then applies its arrange
// step; the refused call must leave the image and the allocation count unchanged.
TEST(FatFormatStatus, RefusalsTouchNoFlash) {
  struct Case {
    const char* name;
    PROGRAM_MEDIA_STATUS expected;
    int write;
    json config;
    std::function<void(ProgramPlayer&, FileSetInput&)> arrange;  // after the blank map
    // The defaults let most cases list only a name, a status, the write flag, a configuration and
    // an arrange step.
    unsigned long type = kType;
    unsigned char drive = 0;
    bool nullTypes = false;
  };
  // Releases drive 0's map so the format finds no scan result.
  const auto noMap = [](ProgramPlayer&, FileSetInput&) { DriveFor(0)->release(); };
  const Case cases[] = {
      {"flash type 36", PROGRAM_MEDIA_NO_FLASH, 1, {}, nullptr, 36},
      {"drive 1", PROGRAM_MEDIA_NO_FLASH, 1, {}, nullptr, kType, 1},
      {"no flash types", PROGRAM_MEDIA_NO_FLASH, 0, {}, nullptr, kType, 0, true},
      {"boot file number 0",
       PROGRAM_MEDIA_BAD_FILE,
       0,
       {},
       [](ProgramPlayer&, FileSetInput& set) { set.info.bootFileNumber = 0; }},
      {"boot file number past the set",
       PROGRAM_MEDIA_BAD_FILE,
       1,
       {},
       [](ProgramPlayer&, FileSetInput& set) { set.info.bootFileNumber = set.count() + 1; }},
      {"boot file number past the set, no map either",
       PROGRAM_MEDIA_BAD_FILE,
       0,
       {},
       [&](ProgramPlayer& p, FileSetInput& set) {
         // The map is released and the boot file number is out of range, and the expected BAD_FILE
         // shows that the file-number refusal is reported rather than the missing map.
         noMap(p, set);
         set.info.bootFileNumber = 0x80000001u;
       }},
      {"bad S-record file",
       PROGRAM_MEDIA_BAD_FILE,
       1,
       {},
       [](ProgramPlayer&, FileSetInput& set) {
         // An S1 record with a broken checksum is added as file 'X', making the set unreadable.
         set.add('X', true, test::Bytes(test::BreakChecksum(test::S1(0, {1, 2, 3}))));
       }},
      {"no reserved size",
       PROGRAM_MEDIA_NO_CAPACITY,
       0,
       {},
       [](ProgramPlayer& p, FileSetInput&) { p.player().setReservedKilobytes(std::nullopt); }},
      {"no scan", PROGRAM_MEDIA_SCAN_FAILED, 0, {}, noMap},
      {"map released",
       PROGRAM_MEDIA_SCAN_FAILED,
       1,
       {},
       [](ProgramPlayer&, FileSetInput&) { VlynFreeMemoryDevice(0); }},
      {"failed scan",
       PROGRAM_MEDIA_SCAN_FAILED,
       0,
       {},
       [](ProgramPlayer&, FileSetInput&) { DriveFor(0)->setMapState(MapState::kPartial); }},
      {"map of another flash type",
       PROGRAM_MEDIA_SCAN_FAILED,
       0,
       {},
       [](ProgramPlayer&, FileSetInput&) { BlankMap(3); }},
      {"device version fails", PROGRAM_MEDIA_SCAN_FAILED, 1, {{"deviceVersion", nullptr}}, nullptr},
      {"system area inside the boot stretch",
       PROGRAM_MEDIA_FORMAT_FAILED,
       0,
       {},
       [](ProgramPlayer&, FileSetInput&) { DriveFor(0)->systemAreaStart = 3; }},
      {"system area at the end of a boot stretch that skips a bad block",
       PROGRAM_MEDIA_FORMAT_FAILED,
       1,
       {},
       [](ProgramPlayer&, FileSetInput&) {
         // With block 2 unusable the three boot blocks become 1, 3 and 4, so a system area
         // starting at 4 overlaps them.
         DriveFor(0)->map()[2] = BLOCK_UNUSABLE;
         DriveFor(0)->systemAreaStart = 4;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPlayer player(kType, kReservedKb, c.config);
    ASSERT_TRUE(player.opened());
    ASSERT_NE(BlankMap(), nullptr);
    FileSetInput set;
    test::LoadSampleSet(&set);
    if (c.arrange) c.arrange(player, set);
    const test::FlashImage before = player.image();
    const size_t allocations = OutstandingAllocations();
    unsigned long types[2] = {c.type, c.type};
    // nullTypes passes a null pointer in place of the types array.
    EXPECT_EQ(Format(c.nullTypes ? nullptr : types, c.drive, c.write, set), c.expected);
    EXPECT_EQ(OutstandingAllocations(), allocations);
    EXPECT_EQ(player.image(), before);
  }
}

// With write 0 the format only marks blocks: boot blocks 1 to 3 and the 24 area blocks become
// empty system blocks, and the rest stays erased.
TEST(FatFormat, MarksBootBlocksAndSystemAreaOnABlankFlash) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = BlankMap();
  ASSERT_NE(drive, nullptr);
  FileSetInput set;
  test::LoadSampleSet(&set);
  set.info.bootFileNumber = 2;  // 'B'
  const size_t allocations = OutstandingAllocations();
  ASSERT_EQ(Format(player.types(), 0, 0, set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(OutstandingAllocations(), allocations);

  double progress = 0;
  unsigned long phase = 0;
  VlynGetProgress(&progress, &phase);
  // Without writing the format ends with phase 4 at 100.
  EXPECT_EQ(phase, 4u);
  EXPECT_EQ(progress, 100.0);

  const test::FlashImage image = player.image();
  for (uint32_t block = 1; block <= 3; ++block) {
    EXPECT_TRUE(EmptySystemBlock(player, image, block, 'B')) << block;
    // A boot block's map entry is its letter plus 4, here 66 + 4 = 70.
    EXPECT_EQ(drive->map()[block], 'B' + 4);
  }
  for (uint32_t block = kAreaStart; block < kBlocks; ++block) {
    EXPECT_TRUE(EmptySystemBlock(player, image, block, 'P')) << block;
    EXPECT_EQ(drive->map()[block], BLOCK_SYSTEM);
  }
  // Samples: the CIS block, the first block after the boot stretch, a middle block and the last
  // block before the area.
  for (uint32_t block : {0u, 4u, 500u, kAreaStart - 1}) {
    EXPECT_TRUE(BlockErased(image, block)) << block;
  }
  EXPECT_EQ(drive->map()[4], BLOCK_FREE);
  EXPECT_EQ(drive->map()[0], BLOCK_CIS);
}

// Block 2 is bad both on the flash and in the map, so the boot stretch moves on to blocks 1, 3 and
// 4.
TEST(FatFormat, BadBlockAmongTheBootBlocksIsPassedOver) {
  ProgramPlayer player(kType, kReservedKb, {{"badBlocks", {2}}});
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = BlankMap();
  drive->map()[2] = BLOCK_UNUSABLE;
  FileSetInput set;
  test::LoadSampleSet(&set);
  const test::FlashImage before = player.image();
  ASSERT_EQ(Format(player.types(), 0, 0, set), PROGRAM_MEDIA_OK);
  const test::FlashImage image = player.image();
  for (uint32_t block : {1u, 3u, 4u}) {
    EXPECT_TRUE(EmptySystemBlock(player, image, block, 'P')) << block;
  }
  // The bad block's raw bytes are compared with the image taken before the format, so it was not
  // touched.
  EXPECT_TRUE(std::equal(before.bytes.begin() + 2 * kRawBlock, before.bytes.begin() + 3 * kRawBlock,
                         image.bytes.begin() + 2 * kRawBlock));
  EXPECT_TRUE(BlockErased(image, 5));
  EXPECT_EQ(drive->map()[2], BLOCK_UNUSABLE);
  EXPECT_EQ(drive->map()[5], BLOCK_FREE);
}

// Every block is unusable except the CIS block, which is the last one and also where the system
// area starts; there are no boot or system blocks to mark.
TEST(FatFormat, CisBlockLastWritesNothing) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = BlankMap();
  std::memset(drive->map(), BLOCK_UNUSABLE, kBlocks);
  drive->map()[kBlocks - 1] = BLOCK_CIS;
  drive->cisBlock = kBlocks - 1;
  drive->systemAreaStart = kBlocks - 1;
  FileSetInput set;
  test::LoadSampleSet(&set);
  const test::FlashImage before = player.image();
  EXPECT_EQ(Format(player.types(), 0, 0, set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(player.image(), before);
  // With the files to write there is no free system block for them: the CIS
  // block, on which the system area starts here, is not one.
  EXPECT_EQ(Format(player.types(), 0, 1, set), PROGRAM_MEDIA_WRITE_FAILED);
  EXPECT_EQ(player.image(), before);
}

// The set has no 'P' file, and boot file 1 is 'A', so the boot blocks carry 'A'.
TEST(FatFormat, SetWithoutPLeavesSystemBlocksAsTheyAre) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = BlankMap();
  FileSetInput set;
  set.add('A', false, test::VersionedBinary(2000, 1, 2, 3, 4, 1));
  set.add('B', false, test::VersionedBinary(700, 5, 6, 7, 8, 2));
  set.info.bootFileNumber = 1;
  // Two old system blocks in the system area, one free block between them.
  const Bytes ff(kPages * 512, 0xFF);
  // Old system pages list one file, 'P', in their file information.
  BinaryFilesInformation old{};
  old.fileCount = 1;
  old.fileLetter[0] = 'P';
  for (uint32_t block : {kAreaStart, kAreaStart + 2}) {
    ASSERT_EQ(drive->writePages(block, 0, kPages, ff.data(), PageForm::System(3, &old)),
              FlashResult::kOk);
    drive->map()[block] = BLOCK_SYSTEM;
  }
  const test::FlashImage before = player.image();
  ASSERT_EQ(Format(player.types(), 0, 0, set), PROGRAM_MEDIA_OK);
  const test::FlashImage image = player.image();
  for (uint32_t block : {kAreaStart, kAreaStart + 2}) {
    EXPECT_TRUE(std::equal(before.bytes.begin() + block * kRawBlock,
                           before.bytes.begin() + (block + 1) * kRawBlock,
                           image.bytes.begin() + block * kRawBlock))
        << block;
  }
  // Marked as system blocks in the map, but neither erased nor rewritten.
  EXPECT_TRUE(BlockErased(image, kAreaStart + 1));
  for (uint32_t block = kAreaStart; block < kBlocks; ++block) {
    EXPECT_EQ(drive->map()[block], BLOCK_SYSTEM);
  }
  for (uint32_t block = 1; block <= 3; ++block) {
    EXPECT_TRUE(EmptySystemBlock(player, image, block, 'A')) << block;
  }
}

// Block 500 lies in the data area and block 1003 in the system area; the fault configuration makes
// both erases fail.
TEST(FatFormat, EraseFailureRetiresTheBlockOnTheFlash) {
  const uint32_t dataBlock = 500, areaBlock = kAreaStart + 3;
  ProgramPlayer player(kType, kReservedKb, {{"faults", {{"eraseFail", {dataBlock, areaBlock}}}}});
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = BlankMap();
  // Old content in both: data pages that an erase would have removed.
  const Bytes data(kPages * 512, 0x3C);
  for (uint32_t block : {dataBlock, areaBlock}) {
    ASSERT_EQ(drive->writePages(block, 0, kPages, data.data(), PageForm::Data(7)),
              FlashResult::kOk);
  }
  FileSetInput set;
  test::LoadSampleSet(&set);
  ASSERT_EQ(Format(player.types(), 0, 0, set), PROGRAM_MEDIA_OK);
  const test::FlashImage image = player.image();
  for (uint32_t block : {dataBlock, areaBlock}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(drive->map()[block], BLOCK_UNUSABLE);
    // Pages 0 and 1 cleared: the next scan reads the tag 00 00 00 00.
    EXPECT_TRUE(player.retired(image, block));
    // The first two pages, 1024 data bytes, are all 0x00.
    EXPECT_EQ(player.blockData(image, block, 2), Bytes(1024, 0x00));
  }
  // The neighbours 1002 and 1004 are still formatted as system blocks, so the walk went on past
  // the failed block.
  EXPECT_TRUE(EmptySystemBlock(player, image, areaBlock - 1, 'P'));
  EXPECT_TRUE(EmptySystemBlock(player, image, areaBlock + 1, 'P'));
}

// With write 1 the run ends in phase 5, and boot block 1 holds the same data as the first area
// block.
TEST(FatFormat, BootFilePIsWrittenIntoTheBootBlocksFirst) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  ASSERT_NE(BlankMap(), nullptr);
  FileSetInput set;
  test::LoadSampleSet(&set);  // boot file 1, letter 'P'
  const size_t allocations = OutstandingAllocations();
  ASSERT_EQ(Format(player.types(), 0, 1, set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(OutstandingAllocations(), allocations);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 5u);
  EXPECT_EQ(progress, 100.0);

  const test::FlashImage image = player.image();
  EXPECT_TRUE(player.holdsLetter(image, 1, 'P'));
  EXPECT_EQ(player.blockData(image, 1, kPages), player.blockData(image, kAreaStart, kPages));
  EXPECT_TRUE(test::FilesInSystemArea(player, image, set, kAreaStart, true));
}

// With boot file 2 the boot blocks stay empty; FilesInSystemArea also reports the area blocks
// used.
TEST(FatFormat, OtherBootFileLeavesFileZeroToTheSystemArea) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  ASSERT_NE(BlankMap(), nullptr);
  FileSetInput set;
  test::LoadSampleSet(&set);
  set.info.bootFileNumber = 2;
  ASSERT_EQ(Format(player.types(), 0, 1, set), PROGRAM_MEDIA_OK);
  const test::FlashImage image = player.image();
  // The boot blocks keep their empty 'B' marking; file 0 went to the system
  // area, once from position 0 and once more in set order.
  for (uint32_t block = 1; block <= 3; ++block) {
    EXPECT_TRUE(EmptySystemBlock(player, image, block, 'B')) << block;
  }
  std::vector<uint32_t> used;
  EXPECT_TRUE(test::FilesInSystemArea(player, image, set, kAreaStart, true, &used));
  ASSERT_FALSE(used.empty());
  // File 0 is placed from the first area block on.
  EXPECT_EQ(used.front(), kAreaStart);
}

TEST(FatFormat, PhaseFourProgressRisesToAHundredAndNoFurther) {
  // 200 reserved blocks: the walk adds E / (N - start) per block, about 2
  // each, where E (203) exceeds the area; progress seen must stay in range.
  constexpr uint32_t kArea = 200;
  // 200 blocks of 16 KiB each make 3200 KiB reserved.
  ProgramPlayer player(kType, kArea * 16);
  ASSERT_TRUE(player.opened());
  ASSERT_NE(BlankMap(kType, kArea), nullptr);
  FileSetInput set;
  test::LoadSampleSet(&set);

  std::atomic<bool> done{false};
  std::vector<double> seen;
  // The watcher samples progress in a tight loop while Format runs on this thread; `seen` is read
  // only after the join.
  std::thread watcher([&] {
    while (!done.load()) {
      double progress = 0;
      unsigned long phase = 0;
      VlynGetProgress(&progress, &phase);
      if (phase == 4) seen.push_back(progress);
    }
  });
  const PROGRAM_MEDIA_STATUS status = Format(player.types(), 0, 0, set);
  done = true;
  watcher.join();
  ASSERT_EQ(status, PROGRAM_MEDIA_OK);
  ASSERT_FALSE(seen.empty());
  // From the phase's opening report (0) on, the values never fall and never
  // pass 100.
  // Samples taken at the phase change may still show the closing 100 of
  // phase 3; from the first value below 100 on, the values never fall.
  for (double value : seen) EXPECT_LE(value, 100.0);
  // Values are checked from the first sample below 100 on, which skips any leftover 100 from phase
  // 3.
  auto start = std::find_if(seen.begin(), seen.end(), [](double v) { return v < 100.0; });
  // Each adjacent pair is compared; the loop ends one element before the last.
  for (auto it = start; it != seen.end() && it + 1 != seen.end(); ++it) {
    EXPECT_LE(*it, *(it + 1));
  }
  double last = 0;
  // The phase pointer may be null when only the progress value is wanted.
  VlynGetProgress(&last, nullptr);
  EXPECT_EQ(last, 100.0);
}

}  // namespace
}  // namespace vlyn
