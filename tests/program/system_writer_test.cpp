// The system-area writer on the emulated player, over a fixture block-status
// map: file blocks with read-back and retirement, version stamps, the fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/frame/progress.h"
#include "vlyn/program/system_area.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using platform::OutstandingAllocations;
using Bytes = test::ByteVector;
using test::ProgramPlayer;

// Under type 4, kBlockBytes is 32 pages × 512 data bytes = 16384 per block.
constexpr uint32_t kType = 4;  // 1024 blocks of 32 pages
constexpr uint32_t kBlocks = 1024;
constexpr uint32_t kPages = 32;
constexpr uint32_t kBlockBytes = kPages * 512;
// 1024 - 24 = 1000.
constexpr uint32_t kAreaStart = 1000;  // the fixture's system area: blocks 1000..1023

// A player whose drive 0 holds a fixture map as a scan of an erased flash with
// a 24-block system area would leave it: CIS block 0, free blocks, system
// blocks from kAreaStart.
class WriterTest : public ::testing::Test {
 protected:
  // The player is built with the type, 1024 and the extra JSON, which carries fault lists. The map
  // is filled by hand and marked built. The allocation baseline is taken last, so TearDown checks
  // only what the test body allocates.
  void open(uint32_t type = kType, json extra = json::object()) {
    player_.emplace(type, 1024, extra);
    ASSERT_TRUE(player_->opened());
    drive_ = DriveFor(0);
    ASSERT_EQ(drive_->attach(type), FlashResult::kOk);
    const uint32_t blocks = flashGeometryTable[type].blockCount;
    std::memset(drive_->map(), BLOCK_FREE, blocks);
    drive_->map()[0] = BLOCK_CIS;
    drive_->cisBlock = 0;
    drive_->systemAreaStart = blocks - 24;
    std::fill(drive_->map() + blocks - 24, drive_->map() + blocks, BLOCK_SYSTEM);
    drive_->systemBlockCount = 24;
    drive_->setMapState(MapState::kBuilt);
    files_.fileCount = 2;
    files_.fileLetter[0] = 'P';
    files_.fileLetter[1] = 'A';
    baseline_ = OutstandingAllocations();
  }
  // Allocations are checked only when open() ran.
  void TearDown() override {
    if (player_) {
      EXPECT_EQ(OutstandingAllocations(), baseline_);
    }
  }

  // A zero-filled image of whole blocks with `length` bytes of pattern.
  static Bytes Image(uint32_t length, uint32_t capacityBlocks, uint8_t seed) {
    Bytes image(size_t(capacityBlocks) * kBlockBytes, 0);
    // 13 × 512 is a multiple of 256, so without the i >> 9 term every 512-byte page would hold the
    // same bytes. With it, a page written to the wrong place is caught.
    for (uint32_t i = 0; i < length; ++i) image[i] = uint8_t(i * 13 + seed + (i >> 9));
    return image;
  }
  // The capacity is the whole image size. The file defaults to index 1 of 2.
  SystemFile File(const Bytes& image, uint32_t length, uint8_t code, uint32_t index = 1,
                  uint32_t count = 2) const {
    SystemFile file;
    file.image = image.data();
    file.length = length;
    file.capacity = uint32_t(image.size());
    file.code = code;
    file.index = index;
    file.count = count;
    return file;
  }
  uint8_t* map() const { return drive_->map(); }

  std::optional<ProgramPlayer> player_;
  FlashDrive* drive_ = nullptr;
  BinaryFilesInformation files_{};
  size_t baseline_ = 0;
};

// The map code used for blocks of file 'A'.
constexpr uint8_t kCodeA = 'A' + 4;

TEST_F(WriterTest, OnePageFileGoesOutAsTwoPagesInSystemForm) {
  open();
  const Bytes image = Image(512, 1, 1);
  uint32_t position = 0;
  ASSERT_EQ(WriteSystemFile(*drive_, File(image, 512, kCodeA), &position, &files_),
            FlashResult::kOk);
  // The position ends one past the block used.
  EXPECT_EQ(position, kAreaStart + 1);
  EXPECT_EQ(map()[kAreaStart], kCodeA);

  const test::FlashImage flash = player_->image();
  EXPECT_TRUE(player_->holdsLetter(flash, kAreaStart, 'A'));
  // 512 bytes go out as two pages, so the second page carries image bytes 512..1023, which are
  // zeros.
  EXPECT_EQ(player_->blockData(flash, kAreaStart, 2), Bytes(image.begin(), image.begin() + 1024));
  // Page 2 and up stay erased.
  EXPECT_EQ(player_->page(flash, kAreaStart, 2), Bytes(528, 0xFF));
  EXPECT_EQ(player_->spare(flash, kAreaStart, 1, 4), 0x00);
}

TEST_F(WriterTest, WholeBlocksSkipBlocksThatAreNotFreeSystemBlocks) {
  open();
  map()[kAreaStart + 1] = BLOCK_UNUSABLE;
  map()[kAreaStart + 2] = BLOCK_FREE;
  map()[kAreaStart + 3] = 'B' + 4;          // another file's block
  const uint32_t length = 2 * kBlockBytes;  // a page count that is a multiple of the block
  const Bytes image = Image(length, 2, 7);
  // Starting below the area, the writer begins at kAreaStart. It skips the unusable block, the
  // free non-system block and the other file's block, so the two blocks land at 1000 and 1004.
  uint32_t position = 990;
  ASSERT_EQ(WriteSystemFile(*drive_, File(image, length, kCodeA), &position, &files_),
            FlashResult::kOk);
  EXPECT_EQ(position, kAreaStart + 5);
  const test::FlashImage flash = player_->image();
  for (uint32_t k : {0u, 1u}) {
    const uint32_t block = k == 0 ? kAreaStart : kAreaStart + 4;
    SCOPED_TRACE(block);
    EXPECT_EQ(map()[block], kCodeA);
    EXPECT_TRUE(player_->holdsLetter(flash, block, 'A'));
    EXPECT_EQ(player_->blockData(flash, block, kPages),
              Bytes(image.begin() + k * kBlockBytes, image.begin() + (k + 1) * kBlockBytes));
  }
  for (uint32_t block = kAreaStart + 1; block <= kAreaStart + 3; ++block) {
    EXPECT_EQ(player_->page(flash, block, 0), Bytes(528, 0xFF));
  }
  EXPECT_EQ(map()[kAreaStart + 2], BLOCK_FREE);
}

TEST_F(WriterTest, BlockThatReadsBackDifferentlyIsRetiredAndReplaced) {
  // Block 1000 is programmed and fails its read-back, so it is marked unusable and the whole file
  // moves to 1001 and 1002.
  open(kType, {{"faults", {{"programFail", {kAreaStart}}}}});
  const uint32_t length = kBlockBytes + 700;
  const Bytes image = Image(length, 2, 3);
  uint32_t position = 0;
  ASSERT_EQ(WriteSystemFile(*drive_, File(image, length, kCodeA), &position, &files_),
            FlashResult::kOk);
  EXPECT_EQ(map()[kAreaStart], BLOCK_UNUSABLE);
  EXPECT_EQ(map()[kAreaStart + 1], kCodeA);
  EXPECT_EQ(map()[kAreaStart + 2], kCodeA);
  EXPECT_EQ(position, kAreaStart + 3);

  const test::FlashImage flash = player_->image();
  EXPECT_TRUE(player_->retired(flash, kAreaStart));
  EXPECT_EQ(player_->page(flash, kAreaStart, 2), Bytes(528, 0xFF));
  EXPECT_EQ(player_->blockData(flash, kAreaStart + 1, kPages),
            Bytes(image.begin(), image.begin() + kBlockBytes));
  // The last block: the two pages that hold the remaining 700 bytes.
  EXPECT_EQ(player_->blockData(flash, kAreaStart + 2, 2),
            Bytes(image.begin() + kBlockBytes, image.begin() + kBlockBytes + 1024));
  EXPECT_EQ(player_->page(flash, kAreaStart + 2, 2), Bytes(528, 0xFF));
}

TEST_F(WriterTest, BlockThatCannotBeErasedIsRetiredAndTheWriteFails) {
  // An erase failure retires the block and ends the write with kEraseFailed. No next block is
  // tried, so block 1001 stays erased.
  open(kType, {{"faults", {{"eraseFail", {kAreaStart}}}}});
  const Bytes image = Image(3000, 1, 5);
  uint32_t position = 0;
  EXPECT_EQ(WriteSystemFile(*drive_, File(image, 3000, kCodeA), &position, &files_),
            FlashResult::kEraseFailed);
  EXPECT_EQ(map()[kAreaStart], BLOCK_UNUSABLE);
  const test::FlashImage flash = player_->image();
  EXPECT_TRUE(player_->retired(flash, kAreaStart));
  EXPECT_EQ(player_->blockData(flash, kAreaStart, 2), Bytes(1024, 0x00));
  EXPECT_EQ(player_->page(flash, kAreaStart + 1, 0), Bytes(528, 0xFF));
}

TEST_F(WriterTest, NoFreeSystemBlockLeftFailsWithoutWriting) {
  open();
  // With no usable system block, and again with a position past the drive, the write returns
  // kOutOfRange and the flash stays unchanged.
  std::fill(map() + kAreaStart, map() + kBlocks, BLOCK_UNUSABLE);
  const test::FlashImage before = player_->image();
  const Bytes image = Image(100, 1, 1);
  uint32_t position = 0;
  EXPECT_EQ(WriteSystemFile(*drive_, File(image, 100, kCodeA), &position, &files_),
            FlashResult::kOutOfRange);
  uint32_t beyond = kBlocks + 5;
  EXPECT_EQ(WriteSystemFile(*drive_, File(image, 100, BLOCK_SYSTEM), &beyond, &files_),
            FlashResult::kOutOfRange);
  EXPECT_EQ(player_->image(), before);
  // A file without an image writes nothing and succeeds.
  uint32_t untouched = 7;
  // A length of 0 succeeds without moving the position.
  EXPECT_EQ(WriteSystemFile(*drive_, File(image, 0, kCodeA), &untouched, &files_),
            FlashResult::kOk);
  EXPECT_EQ(untouched, 7u);
}

TEST_F(WriterTest, ProgressFollowsTheFilesPositionInTheSet) {
  open();
  struct Case {
    char letter;
    uint32_t index, count, blocks;
    double progress;  // after the file's last block
  };
  // index x 100 / count + floor(floor(50 / count) x (blocks - 1) / blocks) + floor(50 / count)
  for (const Case& c : {Case{'Z', 2, 3, 2, 200.0 / 3 + 8 + 16}, Case{'P', 0, 1, 3, 0 + 33 + 50},
                        Case{'A', 11, 12, 1, 1100.0 / 12 + 0 + 4}}) {
    SCOPED_TRACE(c.letter);
    // Each image fills exactly c.blocks blocks. Case P gives 0 + floor(50 × 2 / 3) = 33 + 50 = 83.
    const Bytes image = Image(c.blocks * kBlockBytes, c.blocks, 9);
    uint32_t position = 0;
    SystemFile file = File(image, c.blocks * kBlockBytes, FileCodeFromLetter(uint8_t(c.letter)),
                           c.index, c.count);
    ASSERT_EQ(WriteSystemFile(*drive_, file, &position, &files_), FlashResult::kOk);
    EXPECT_DOUBLE_EQ(ProgressPercent(), c.progress);
  }
}

TEST_F(WriterTest, RetryOfTheFirstBlockKeepsProgressInRange) {
  // The only free system block fails its read-back: the retry's progress
  // stays at the start of the file's share instead of wrapping below zero.
  open(kType, {{"faults", {{"programFail", {kAreaStart}}}}});
  // Only block 1000 stays usable. After its read-back fails, nothing is left, so the write returns
  // kOutOfRange at the file's 50% share for index 0 of 1.
  std::fill(map() + kAreaStart + 1, map() + kBlocks, BLOCK_UNUSABLE);
  const Bytes image = Image(600, 1, 2);
  uint32_t position = 0;
  EXPECT_EQ(WriteSystemFile(*drive_, File(image, 600, BLOCK_SYSTEM, 0, 1), &position, &files_),
            FlashResult::kOutOfRange);
  EXPECT_DOUBLE_EQ(ProgressPercent(), 50.0);
  EXPECT_EQ(map()[kAreaStart], BLOCK_UNUSABLE);
}

TEST_F(WriterTest, ImageTooSmallForItsPagesIsRefused) {
  open();
  const Bytes image(512, 0x11);
  uint32_t position = 0;
  // The capacity is 512 while two 512-byte pages are written, so the file is refused with
  // kOutOfRange.
  SystemFile file = File(image, 512, kCodeA);  // two pages are written from a one-page buffer
  EXPECT_EQ(WriteSystemFile(*drive_, file, &position, &files_), FlashResult::kOutOfRange);
}

TEST_F(WriterTest, StampGoesToTheFilesFirstBlockInTheSystemArea) {
  open();
  map()[500] = kCodeA;  // below the system area: not looked at
  map()[kAreaStart + 2] = kCodeA;
  map()[kAreaStart + 3] = kCodeA;
  const FileVersion version{{0x0102, 0x0304, 0x0506, 0x0708}};
  // The stamp goes to the first block of the code inside the system area, 1002. Pages 2..5 get one
  // word each in spare bytes 6 and 7, low byte first, with spare bytes 4 and 5 zero and the data
  // left erased.
  ASSERT_EQ(StampFileVersion(*drive_, kCodeA, version), FlashResult::kOk);
  const test::FlashImage flash = player_->image();
  for (uint32_t w = 0; w < 4; ++w) {
    const Bytes page = player_->page(flash, kAreaStart + 2, 2 + w);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 512), Bytes(512, 0xFF));
    EXPECT_EQ(page[512 + 4], 0x00);
    EXPECT_EQ(page[512 + 5], 0x00);
    EXPECT_EQ(page[512 + 6] | page[512 + 7] << 8, version.words[w]);
  }
  EXPECT_EQ(player_->page(flash, 500, 2), Bytes(528, 0xFF));
  EXPECT_EQ(player_->page(flash, kAreaStart + 3, 2), Bytes(528, 0xFF));
  // A code with no block in the area gives kOutOfRange.
  EXPECT_EQ(StampFileVersion(*drive_, 'Q' + 4, version), FlashResult::kOutOfRange);
}

TEST_F(WriterTest, EightPageRowsCarryNoStamp) {
  // Under geometry type 0 the stamp returns kOk and writes nothing.
  open(0);
  const uint32_t start = drive_->systemAreaStart;
  const test::FlashImage before = player_->image();
  EXPECT_EQ(StampFileVersion(*drive_, BLOCK_SYSTEM, FileVersion{{1, 2, 3, 4}}), FlashResult::kOk);
  EXPECT_EQ(player_->image(), before);
  EXPECT_EQ(map()[start], BLOCK_SYSTEM);
}

TEST_F(WriterTest, FillRewritesEveryUsableBlockToTheEnd) {
  // The fill starts at 1004 and runs to the last block, skipping only the unusable 1005. It writes
  // 0xFF data with the letter 'A', including the block of another file and the block whose erase
  // is set to fail. Block 1003 before the start stays erased.
  open(kType, {{"faults", {{"eraseFail", {kBlocks - 1}}}}});
  map()[kAreaStart + 5] = BLOCK_UNUSABLE;
  map()[kAreaStart + 6] = kCodeA;
  ASSERT_EQ(FillSystemArea(*drive_, kAreaStart + 4, kCodeA, &files_), FlashResult::kOk);
  EXPECT_DOUBLE_EQ(ProgressPercent(), 100.0);
  const test::FlashImage flash = player_->image();
  for (uint32_t block = kAreaStart + 4; block < kBlocks; ++block) {
    SCOPED_TRACE(block);
    if (block == kAreaStart + 5) {
      EXPECT_EQ(player_->page(flash, block, 0), Bytes(528, 0xFF));
      continue;
    }
    EXPECT_TRUE(player_->holdsLetter(flash, block, 'A'));
    EXPECT_EQ(player_->blockData(flash, block, kPages), Bytes(kBlockBytes, 0xFF));
    EXPECT_EQ(player_->spare(flash, block, kPages - 1, 5), 0x00);
  }
  EXPECT_EQ(player_->page(flash, kAreaStart + 3, 0), Bytes(528, 0xFF));
  // The map keeps its codes; a block that answers an erase failure is written
  // all the same and keeps its code too.
  EXPECT_EQ(map()[kAreaStart + 4], BLOCK_SYSTEM);
  EXPECT_EQ(map()[kAreaStart + 6], kCodeA);
  EXPECT_EQ(map()[kBlocks - 1], BLOCK_SYSTEM);
}

TEST_F(WriterTest, FillFromTheEndWritesNothing) {
  open();
  const test::FlashImage before = player_->image();
  StoreProgressPercent(30.0);
  // Starting at kBlocks writes nothing, but progress still moves from 30 to 100.
  EXPECT_EQ(FillSystemArea(*drive_, kBlocks, kCodeA, &files_), FlashResult::kOk);
  EXPECT_DOUBLE_EQ(ProgressPercent(), 100.0);
  EXPECT_EQ(player_->image(), before);
}

}  // namespace
}  // namespace vlyn
