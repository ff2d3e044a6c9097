// The block-status scan on fixture flashes: codes from tags, the CIS rule,
// clearing in front of the CIS block, the system area at the tail, the
// traffic it takes, and the state a failed scan leaves.
#include "vlyn/flash/block_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wire_log.h"
#include "fixture_flash.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/progress.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FixtureFlash;

std::string Hex(const NandPacket& p) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < p.length; ++i) {
    s += digits[p.bytes[i] >> 4];
    s += digits[p.bytes[i] & 15];
  }
  return s;
}

BinaryFilesInformation Letters(const std::string& letters) {
  BinaryFilesInformation files{};
  files.fileCount = uint32_t(letters.size());
  for (size_t i = 0; i < letters.size(); ++i) files.fileLetter[i] = uint8_t(letters[i]);
  return files;
}

uint8_t Code(uint32_t block) {
  return DriveFor(0)->map()[block];
}

TEST(DataStatusRule, AtMostThreeZeroBits) {
  EXPECT_TRUE(DataStatusLooksGood(0xFF));
  EXPECT_TRUE(DataStatusLooksGood(0xF8));  // three zero bits
  EXPECT_TRUE(DataStatusLooksGood(0x7E));
  EXPECT_FALSE(DataStatusLooksGood(0xF0));  // four
  EXPECT_FALSE(DataStatusLooksGood(0x00));
}

// A good block 0 is the CIS block; the scan then reads tags and nothing else.
// Type 12's 9126 blocks take 36 tag reads, type 35's 32768 take 128.
TEST(BlockScan, GoodFlashTakesOnlyTagReads) {
  for (uint32_t type : {0u, 12u, 35u}) {
    FixtureFlash flash(type);
    ASSERT_TRUE(flash.opened());
    const size_t before = platform::OutstandingAllocations();
    ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
    const uint32_t blocks = flash.row().blockCount;
    const uint32_t reads = (blocks + 255) / 256;
    const auto trace = flash.newTrace();
    ASSERT_EQ(trace.size(), 2 * reads) << type;
    for (uint32_t r = 0; r < reads; ++r) {
      const NandPacket packet = MakeReadTagsPacket(r * 256 * flash.row().pagesPerBlock * 512, 528,
                                                   256, flash.row().pagesPerBlock * 512, 0);
      EXPECT_EQ(trace[2 * r], "W 24 " + Hex(packet)) << type << " read " << r;
      EXPECT_EQ(trace[2 * r + 1].substr(0, 7), "R 1536 ") << type << " read " << r;
    }
    const FlashDrive& drive = *DriveFor(0);
    EXPECT_EQ(drive.mapState(), MapState::kBuilt);
    EXPECT_EQ(drive.mapBytes(), blocks);
    EXPECT_EQ(Code(0), BLOCK_CIS);
    EXPECT_EQ(drive.cisBlock, 0u);
    EXPECT_EQ(Code(blocks - 1), BLOCK_FREE);
    EXPECT_EQ(drive.systemBlockCount, 0u);
    EXPECT_EQ(drive.systemAreaStart, blocks - 1);
    EXPECT_EQ(IsSystemAreaIntact(0), 1);  // no reservation, no system blocks
    // The staging buffer and the map stay; the scan's own buffers are gone.
    EXPECT_EQ(platform::OutstandingAllocations(), before + 2);
    VlynFreeMemoryDevice(0);
    EXPECT_EQ(platform::OutstandingAllocations(), before);
  }
}

TEST(BlockScan, BlocksInFrontOfTheCisBlockAreErasedAndCleared) {
  FixtureFlash flash(3);  // 16 pages per block
  ASSERT_TRUE(flash.opened());
  flash.setTag(0, {0xFF, 0x00, 0xFF, 0xFF});  // block status 0
  flash.setTag(1, {0xF0, 0xFF, 0xFF, 0xFF});  // four zero bits in the data status
  flash.setTag(2, {0xF8, 0xFF, 0xFF, 0xFF});  // three: the CIS block
  flash.setTag(3, {0x00, 0xFF, 0xFF, 0xFF});  // after the CIS block only byte 5 counts
  flash.newTrace();
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(Code(0), BLOCK_UNUSABLE);
  EXPECT_EQ(Code(1), BLOCK_UNUSABLE);
  EXPECT_EQ(Code(2), BLOCK_CIS);
  EXPECT_EQ(Code(3), BLOCK_FREE);
  EXPECT_EQ(DriveFor(0)->cisBlock, 2u);
  for (uint32_t block : {0u, 1u}) {
    for (uint32_t page = 0; page < 16; ++page) {
      EXPECT_EQ(flash.page(block, page), Bytes(528, 0)) << block << "/" << page;
    }
  }
  // Tags, then per cleared block an erase and one whole-block write.
  const auto trace = flash.newTrace();
  ASSERT_GE(trace.size(), 10u);
  EXPECT_EQ(trace[2], "W 15 " + Hex(MakeEraseBlockPacket(0, 16, 0)));
  EXPECT_EQ(trace[4], "W 21 " + Hex(MakeWritePagesPacket(0, 528, 16, 0)));
  EXPECT_EQ(trace[5].substr(0, 7), "W 8448 ");
  EXPECT_EQ(trace[6], "W 15 " + Hex(MakeEraseBlockPacket(16 * 512, 16, 0)));
  EXPECT_EQ(trace[8], "W 21 " + Hex(MakeWritePagesPacket(16 * 512, 528, 16, 0)));
  EXPECT_EQ(trace.size(), 10u + 2 * 3);  // three more tag reads of the 1024 blocks
  // A cleared block stays unusable on the next scan, and the CIS block holds.
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(Code(0), BLOCK_UNUSABLE);
  EXPECT_EQ(Code(2), BLOCK_CIS);
  EXPECT_EQ(flash.newTrace().size(), 4u * 2 + 4 * 2);  // the two blocks are cleared again
}

TEST(BlockScan, CodesAfterTheCisBlock) {
  struct Case {
    std::array<uint8_t, 4> tag;
    uint8_t withLetters;  // files "PA"
    uint8_t withoutFiles;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x51, 0x5A}, BLOCK_SYSTEM, BLOCK_SYSTEM},      // the magic
      {{0xFF, 0x00, 0x51, 0x5A}, BLOCK_SYSTEM, BLOCK_SYSTEM},      // data status not looked at
      {{0x00, 0x00, 0x4D, 'A'}, BLOCK_SYSTEM, BLOCK_UNUSABLE},     // 'M' + a listed letter
      {{0x00, 0x00, 0x4D, 'P'}, BLOCK_SYSTEM, BLOCK_UNUSABLE},     // 'M' + 'P'
      {{0x00, 0x00, 0x4D, 'Z'}, BLOCK_UNUSABLE, BLOCK_UNUSABLE},   // unlisted letter
      {{0x00, 0x00, 0x51, 0x5B}, BLOCK_UNUSABLE, BLOCK_UNUSABLE},  // not the magic
      {{0x00, 0x00, 0xFF, 0xFF}, BLOCK_UNUSABLE, BLOCK_UNUSABLE},  // bad block
      {{0xFF, 0xF0, 0x51, 0x5A}, BLOCK_UNUSABLE, BLOCK_UNUSABLE},  // block status 0xF0
      {{0x00, 0xFF, 0x51, 0x5A}, BLOCK_FREE, BLOCK_FREE},          // block status 0xFF
  };
  FixtureFlash flash(0);
  ASSERT_TRUE(flash.opened());
  for (size_t i = 0; i < cases.size(); ++i) flash.setTag(uint32_t(10 + i), cases[i].tag);
  BinaryFilesInformation files = Letters("PA");
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, &files, nullptr), PROGRAM_MEDIA_OK);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Code(uint32_t(10 + i)), cases[i].withLetters) << i;
  // No record: no letters, never read.
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Code(uint32_t(10 + i)), cases[i].withoutFiles) << i;
  // Only the first fileCount letters count.
  files.fileCount = 1;
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, &files, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(Code(12), BLOCK_UNUSABLE);
  EXPECT_EQ(Code(13), BLOCK_SYSTEM);
}

// The tail ... FF 3 0 3 3: three system blocks; the reserved area starts at
// the N-th free-or-system block from the end.
TEST(BlockScan, SystemAreaAtTheTail) {
  FixtureFlash flash(0);  // 256 blocks of 8 pages
  ASSERT_TRUE(flash.opened());
  flash.markSystemBlock(252, 'P');
  flash.setTag(253, {0xFF, 0x00, 0xFF, 0xFF});
  flash.markSystemBlock(254, 'P');
  flash.markSystemBlock(255, 'P');
  struct Case {
    uint32_t reserved;
    uint32_t start;
    int intact;
  };
  for (const Case& c : std::vector<Case>{{0, 255, 0}, {2, 254, 0}, {3, 252, 1}, {4, 251, 0}}) {
    flash.reserveBlocks(c.reserved);
    ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
    EXPECT_EQ(Code(251), BLOCK_FREE);
    EXPECT_EQ(Code(253), BLOCK_UNUSABLE);
    EXPECT_EQ(DriveFor(0)->systemBlockCount, 3u) << c.reserved;
    EXPECT_EQ(DriveFor(0)->systemAreaStart, c.start) << c.reserved;
    EXPECT_EQ(IsSystemAreaIntact(0), c.intact) << c.reserved;
  }
  // More reserved blocks than the flash has: the start stays the last block.
  flash.reserveBlocks(300);
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(DriveFor(0)->systemAreaStart, 255u);
}

TEST(BlockScan, PhaseAndProgress) {
  FixtureFlash flash(0);
  ASSERT_TRUE(flash.opened());
  double percent = 0;
  unsigned long phase = 0;
  // Phase 1 from the host: the build opens and closes phase 2.
  VlynSetPhase(1, 0.0, nullptr);
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  VlynGetProgress(&percent, &phase);
  EXPECT_EQ(phase, 2ul);
  EXPECT_EQ(percent, 100.0);
  // Phase 2 already: the scan adds 100 / blockCount per block, nothing else.
  VlynSetPhase(2, 0.0, nullptr);
  ASSERT_EQ(BuildBlockStatusMap(0, 0, nullptr), 1);
  VlynGetProgress(&percent, &phase);
  EXPECT_NEAR(percent, 100.0, 1e-9);
  // Any other phase: no reports.
  VlynSetPhase(7, 0.0, nullptr);
  VlynSetProgress(12.0);
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  VlynGetProgress(&percent, &phase);
  EXPECT_EQ(phase, 7ul);
  EXPECT_EQ(percent, 12.0);
}

TEST(BlockScan, NothingToScan) {
  FixtureFlash flash(0);
  ASSERT_TRUE(flash.opened());
  ASSERT_EQ(VlynBuildBlockStatus(flash.types(), 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  const size_t before = platform::OutstandingAllocations();
  flash.newTrace();
  // Another drive: refused without reading the host's array for it.
  EXPECT_EQ(VlynBuildBlockStatus(nullptr, 1, 0, nullptr, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
  EXPECT_EQ(VlynBuildBlockStatus(nullptr, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
  EXPECT_EQ(BuildBlockStatusMap(0, 1, nullptr), 0);
  EXPECT_EQ(DriveWithMap(0, 0), DriveFor(0));  // the map of drive 0 is untouched
  // An unknown flash: success, nothing scanned, the type recorded, the
  // buffers left alone, and no map usable for it.
  unsigned long unknown[1] = {FLASH_TYPE_UNKNOWN};
  EXPECT_EQ(VlynBuildBlockStatus(unknown, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_TRUE(flash.newTrace().empty());
  EXPECT_EQ(DriveFor(0)->flashType, FLASH_TYPE_UNKNOWN);
  EXPECT_NE(DriveFor(0)->map(), nullptr);
  EXPECT_EQ(DriveWithMap(0, 0), nullptr);
  EXPECT_EQ(IsSystemAreaIntact(0), 0);
  EXPECT_EQ(platform::OutstandingAllocations(), before);
}

// Failed scans on a scripted device: each stops at the failing transfer, sends
// nothing more, and leaves a partial map that no user may read.
TEST(BlockScan, FailedScansLeaveAPartialMap) {
  test::FakeConnection connection;
  ASSERT_TRUE(connection.opened);
  test::WireLog& log = *connection.log;
  Bytes badFirstBlock(1536, 0xFF);
  badFirstBlock[1] = 0x00;  // block 0: block status 0, to be cleared
  struct Case {
    const char* name;
    int failTransfer;   // 0: none
    Bytes eraseAnswer;  // the answer to the erase of block 0
    size_t transfers;   // what goes on the wire before the scan stops
  };
  const std::vector<Case> cases = {
      {"tag packet", 1, {}, 1},
      {"tag data", 2, {}, 2},
      {"erase packet", 3, {}, 3},
      {"erase answer", 4, {}, 4},
      {"erase status", 0, {0x01, 0x00, 0x00, 0xC1}, 4},
      {"cleared-form packet", 5, {}, 5},
      {"cleared-form data", 6, {}, 6},
  };
  for (const Case& c : cases) {
    const size_t before = platform::OutstandingAllocations();
    // A completed scan first, to see which values a failed one keeps.
    log.clear();
    for (int i = 0; i < 4; ++i) log.answers.push_back(Bytes(1536, 0xFF));
    ASSERT_EQ(BuildBlockStatusMap(4, 0, nullptr), 1);
    DriveFor(0)->systemAreaStart = 77;
    DriveFor(0)->systemBlockCount = 5;
    DriveFor(0)->cisBlock = 66;

    log.clear();
    log.answers.push_back(badFirstBlock);
    log.answers.push_back(c.eraseAnswer.empty() ? Bytes(6, 0) : c.eraseAnswer);
    log.failTransfer = c.failTransfer;
    unsigned long types[1] = {4};
    EXPECT_EQ(VlynBuildBlockStatus(types, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_SCAN_FAILED)
        << c.name;
    EXPECT_EQ(log.events.size(), c.transfers) << c.name;
    const FlashDrive& drive = *DriveFor(0);
    EXPECT_EQ(drive.mapState(), MapState::kPartial) << c.name;
    EXPECT_EQ(DriveWithMap(0, 4), nullptr) << c.name;
    EXPECT_EQ(IsSystemAreaIntact(0), 0) << c.name;
    EXPECT_EQ(drive.systemBlockCount, 0u) << c.name;
    EXPECT_EQ(drive.systemAreaStart, 77u) << c.name;
    EXPECT_EQ(drive.cisBlock, 66u) << c.name;  // no CIS block found before the failure
    // The staging buffer and the map stay; the tag and zero buffers are gone.
    EXPECT_EQ(platform::OutstandingAllocations(), before + 2) << c.name;
    VlynFreeMemoryDevice(0);
    EXPECT_EQ(platform::OutstandingAllocations(), before) << c.name;
  }
}

}  // namespace
}  // namespace vlyn
