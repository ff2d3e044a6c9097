// VlynProgramKestMedia over a fixture block-status map: what it refuses and
// with which status, and where a set lands on the flash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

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

constexpr uint32_t kType = 4;          // 1024 blocks of 32 pages (16 KiB)
constexpr uint32_t kReservedKb = 384;  // 24 blocks
// 384 KiB over 16 KiB blocks gives 24 reserved blocks, so the system area starts at block 1024 -
// 24 = 1000, matching what BuildFixtureMap computes for type 4.
constexpr uint32_t kAreaStart = 1000;

// Drive 0's map as a scan leaves it after a FAT format: CIS block 0, boot
// blocks 1-3 and the 24 blocks of the system area marked as system blocks.
void BuildFixtureMap(uint32_t type) {
  // Stands in for a real scan, so tests can start from a known map without formatting the emulated
  // flash first.
  FlashDrive* drive = DriveFor(0);
  ASSERT_EQ(drive->attach(type), FlashResult::kOk);
  const uint32_t blocks = flashGeometryTable[type].blockCount;
  // The map holds one byte per block, so blockCount bytes cover the whole flash before the CIS,
  // boot and system entries are set over it.
  std::memset(drive->map(), BLOCK_FREE, blocks);
  drive->map()[0] = BLOCK_CIS;
  for (uint32_t b = 1; b <= 3; ++b) drive->map()[b] = BLOCK_SYSTEM;
  for (uint32_t b = blocks - 24; b < blocks; ++b) drive->map()[b] = BLOCK_SYSTEM;
  drive->cisBlock = 0;
  drive->systemAreaStart = blocks - 24;
  drive->systemBlockCount = 24;
  // The state is set last; several refusal cases below undo exactly this step (kPartial, release)
  // to reach the SYSTEM_AREA_BROKEN status.
  drive->setMapState(MapState::kBuilt);
}

// Passes the set's parallel arrays as they are, with a null last argument.
PROGRAM_MEDIA_STATUS Program(unsigned long* types, unsigned char drive, FileSetInput& set) {
  return VlynProgramKestMedia(types, drive, set.images(), set.lengths(), set.prefixes(),
                              set.prefixLengths(), &set.info, nullptr);
}

// Each case gets its own player and fixture map; `arrange` then spoils one precondition, and the
// call must return the expected status, leave the outstanding allocation count unchanged and leave
// flash.img byte for byte as it was.
TEST(ProgramMediaStatus, RefusalsLeaveTheFlashAndTheBuffersAsTheyWere) {
  struct Case {
    const char* name;
    PROGRAM_MEDIA_STATUS expected;
    json config;                                                 // player.json additions
    std::function<void(ProgramPlayer&, FileSetInput&)> arrange;  // after the fixture map
    // The defaults give a valid call; a case overrides only the field it is about.
    unsigned long type = kType;
    unsigned char drive = 0;
    bool nullTypes = false;
  };
  // Initializers follow the field order name, expected, config, arrange, type, drive, nullTypes,
  // so trailing fields fall back to their defaults; the 'Y' case adds a binary of 24 × 16320
  // bytes, which the expectation treats as more than the 24-block reservation holds.
  const Case cases[] = {
      {"flash type 36", PROGRAM_MEDIA_NO_FLASH, {}, nullptr, 36},
      {"drive 1", PROGRAM_MEDIA_NO_FLASH, {}, nullptr, kType, 1},
      {"no flash types", PROGRAM_MEDIA_NO_FLASH, {}, nullptr, kType, 0, true},
      {"no scan",
       PROGRAM_MEDIA_SYSTEM_AREA_BROKEN,
       {},
       [](ProgramPlayer&, FileSetInput&) { DriveFor(0)->release(); }},
      {"map released",
       PROGRAM_MEDIA_SYSTEM_AREA_BROKEN,
       {},
       [](ProgramPlayer&, FileSetInput&) { VlynFreeMemoryDevice(0); }},
      {"failed scan",
       PROGRAM_MEDIA_SYSTEM_AREA_BROKEN,
       {},
       [](ProgramPlayer&, FileSetInput&) { DriveFor(0)->setMapState(MapState::kPartial); }},
      {"map of another flash type",
       PROGRAM_MEDIA_SYSTEM_AREA_BROKEN,
       {},
       [](ProgramPlayer&, FileSetInput&) { BuildFixtureMap(5); }},
      {"reserved size changed since the scan",
       PROGRAM_MEDIA_SYSTEM_AREA_BROKEN,
       {},
       [](ProgramPlayer& p, FileSetInput&) { p.player().setReservedKilobytes(400); }},
      {"bad S-record file",
       PROGRAM_MEDIA_BAD_FILE,
       {},
       [](ProgramPlayer&, FileSetInput& set) {
         // A single S1 record whose checksum no longer matches, appended after the sample files.
         set.add('X', true, test::Bytes(test::BreakChecksum(test::S1(0, {1, 2, 3}))));
       }},
      {"no reserved size",
       PROGRAM_MEDIA_NO_CAPACITY,
       {},
       [](ProgramPlayer& p, FileSetInput&) { p.player().setReservedKilobytes(std::nullopt); }},
      {"set larger than the reservation",
       PROGRAM_MEDIA_NO_CAPACITY,
       {},
       [](ProgramPlayer&, FileSetInput& set) { set.add('Y', false, Bytes(24 * 16320, 0x5A)); }},
      {"device version fails", PROGRAM_MEDIA_SCAN_FAILED, {{"deviceVersion", nullptr}}, nullptr},
      {"connection closed",
       PROGRAM_MEDIA_SCAN_FAILED,
       {},
       [](ProgramPlayer&, FileSetInput&) { VlynCloseDriver(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPlayer player(kType, kReservedKb, c.config);
    ASSERT_TRUE(player.opened());
    BuildFixtureMap(kType);
    FileSetInput set;
    test::LoadSampleSet(&set);
    // Runs after BuildFixtureMap so a case can release, replace or mark the map it just got.
    if (c.arrange) c.arrange(player, set);
    // Both baselines are taken after `arrange`, so only the effect of Program itself is compared.
    const test::FlashImage before = player.image();
    const size_t allocations = OutstandingAllocations();
    unsigned long types[2] = {c.type, c.type};
    // With nullTypes the types array is replaced by a null pointer; drive and type still come from
    // the case.
    EXPECT_EQ(Program(c.nullTypes ? nullptr : types, c.drive, set), c.expected);
    EXPECT_EQ(OutstandingAllocations(), allocations);
    EXPECT_EQ(player.image(), before);
  }
}

TEST(ProgramMedia, WritesTheSetIntoTheSystemAreaAndFillsTheRest) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  BuildFixtureMap(kType);
  FileSetInput set;
  test::LoadSampleSet(&set);
  const test::FlashImage before = player.image();
  const size_t allocations = OutstandingAllocations();
  // The allocation count is taken around this call alone, with no CountedCall, so any buffer the
  // drive keeps afterwards would show up here.
  ASSERT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_OK);
  EXPECT_EQ(OutstandingAllocations(), allocations);

  double progress = 0;
  unsigned long phase = 0;
  // Phase and percentage report the state the progress reporter was left in once the call
  // returned.
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 4u);
  EXPECT_EQ(progress, 100.0);

  const test::FlashImage after = player.image();
  std::vector<uint32_t> used;
  // Stamped: the first block of each file carries its version words in pages 2-5.
  EXPECT_TRUE(test::FilesInSystemArea(player, after, set, kAreaStart, true, &used));
  ASSERT_FALSE(used.empty());
  EXPECT_EQ(used.front(), kAreaStart);  // file 0 again, from position 100 on

  // File 0 went first into the boot blocks, the first system blocks.
  EXPECT_TRUE(player.holdsLetter(after, 1, 'P'));
  // 32 pages of 512 data bytes: boot block 1 and the first system-area block hold the same file-0
  // data.
  EXPECT_EQ(player.blockData(after, 1, 32), player.blockData(after, kAreaStart, 32));
  // The blocks after the last file: empty system blocks with the last letter.
  for (uint32_t block = used.back() + 1; block < 1024; ++block) {
    SCOPED_TRACE(block);
    EXPECT_TRUE(player.holdsLetter(after, block, 'L'));
    EXPECT_EQ(player.blockData(after, block, 32), Bytes(32 * 512, 0xFF));
  }
  // Nothing else changed: the CIS block and the data area.
  const size_t raw = 32 * 528;
  // Block 0, the CIS block, compared over its full raw size of 32 × 528 bytes.
  EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.begin() + raw, after.bytes.begin()));
  // Blocks 4 to 999, the data area between the boot blocks and the system area.
  EXPECT_TRUE(std::equal(before.bytes.begin() + 4 * raw, before.bytes.begin() + kAreaStart * raw,
                         after.bytes.begin() + 4 * raw));
  // The map: written blocks carry their file codes.
  EXPECT_EQ(DriveFor(0)->map()[used[1]], 'B' + 4);
}

TEST(ProgramMedia, SetWithoutAnyImageDoesNotReachIntoTheDataArea) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  BuildFixtureMap(kType);
  FileSetInput set;
  // Files with empty images: nothing is written as file data, yet the area is still filled.
  set.add('P', false, {});
  set.add('A', false, {});
  const test::FlashImage before = player.image();
  ASSERT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_OK);
  const test::FlashImage after = player.image();
  const size_t raw = 32 * 528;
  // Everything below the system area, including the CIS and boot blocks, stays as it was.
  EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.begin() + kAreaStart * raw,
                         after.bytes.begin()));
  EXPECT_TRUE(player.holdsLetter(after, kAreaStart, 'A'));
  // The fill runs to the last block and uses the last file's letter.
  EXPECT_TRUE(player.holdsLetter(after, 1023, 'A'));
}

TEST(ProgramMedia, FileZeroWithoutImageIsStampedAllTheSame) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  FileSetInput set;
  set.add('A', false, {});
  set.add('P', false, test::VersionedBinary(3000, 1, 2, 3, 4, 5));
  // No block carries file 0's code: its stamp has nowhere to go.
  BuildFixtureMap(kType);
  // The fixture map has no block coded 'A' + 4, so the stamp for file 0 has no target and the call
  // fails.
  EXPECT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_WRITE_FAILED);
  // A block of it in the system area (as a version query classifies it) gets
  // the version 0, 0, 0, 0.
  BuildFixtureMap(kType);
  // Marks the first system block as holding file 0, as a version query would leave it.
  DriveFor(0)->map()[kAreaStart] = 'A' + 4;
  ASSERT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_OK);
  // The image starts at kAreaStart, yet blocks are still named by their absolute number.
  const test::FlashImage image = player.image(kAreaStart);
  // File 1 goes to the next block, since file 0 has no image to occupy kAreaStart.
  EXPECT_TRUE(player.holdsLetter(image, kAreaStart + 1, 'P'));
  for (uint32_t w = 0; w < 4; ++w) {
    // Spare bytes 6 and 7 of pages 2-5 carry the version words, here all zero.
    EXPECT_EQ(player.spare(image, kAreaStart, 2 + w, 6), 0x00);
    EXPECT_EQ(player.spare(image, kAreaStart, 2 + w, 7), 0x00);
  }
}

TEST(ProgramMedia, EightPageFlashIsProgrammedWithoutStamps) {
  // 8 pages of 512 data bytes make a 4 KiB block, so 64 KiB reserve 16 blocks, 256 - 16 = 240 on.
  ProgramPlayer player(0, 64);  // 256 blocks of 8 pages; 16 reserved blocks
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = DriveFor(0);
  // Built by hand because BuildFixtureMap always reserves 24 blocks and marks boot blocks 1-3;
  // this map has neither.
  ASSERT_EQ(drive->attach(0), FlashResult::kOk);
  std::memset(drive->map(), BLOCK_FREE, 256);
  drive->map()[0] = BLOCK_CIS;
  for (uint32_t b = 240; b < 256; ++b) drive->map()[b] = BLOCK_SYSTEM;
  drive->systemAreaStart = 240;
  drive->systemBlockCount = 16;
  drive->setMapState(MapState::kBuilt);
  FileSetInput set;
  set.add('P', false, test::VersionedBinary(5000, 1, 2, 3, 4, 5));
  set.add('A', false, test::VersionedBinary(600, 5, 6, 7, 8, 9));
  ASSERT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_OK);
  const test::FlashImage image = player.image(240);
  // `false`: no version words are expected in pages 2-5.
  EXPECT_TRUE(test::FilesInSystemArea(player, image, set, 240, false));
  // Pages 2-5 of the first file block hold file data, no version words.
  EXPECT_EQ(player.spare(image, 240, 2, 6), 0xFF);
  EXPECT_EQ(player.spare(image, 240, 5, 7), 0xFF);
}

TEST(ProgramMedia, NoFreeSystemBlockEndsWithWriteFailure) {
  ProgramPlayer player(kType, kReservedKb);
  ASSERT_TRUE(player.opened());
  BuildFixtureMap(kType);
  // Boot blocks 1-3 and all 24 area blocks become unusable, leaving no system block to write.
  std::memset(DriveFor(0)->map() + 1, BLOCK_UNUSABLE, 3);
  std::memset(DriveFor(0)->map() + kAreaStart, BLOCK_UNUSABLE, 24);
  FileSetInput set;
  test::LoadSampleSet(&set);
  const size_t allocations = OutstandingAllocations();
  EXPECT_EQ(Program(player.types(), 0, set), PROGRAM_MEDIA_WRITE_FAILED);
  EXPECT_EQ(OutstandingAllocations(), allocations);
  unsigned long phase = 0;
  // Only the phase is asked for; the percentage pointer is null.
  VlynGetProgress(nullptr, &phase);
  EXPECT_EQ(phase, 5u);  // the failing stage is not closed
}

}  // namespace
}  // namespace vlyn
