// FAT format with system files and the data-area erase from outside:
// statuses, phases 3-4-5 and 8, boot and system blocks on the flash, the
// debugger line of a failed erase.
#include "conformance.h"

namespace conform {
namespace {

// Class byte of NAND command packets in the trace (byte 1 of a write); the checks below count
// opcode 0x04 as a block erase and 0x01 as a block write.
constexpr uint8_t kNand = 1;
// Version words stamped into the system area: P's come back as flashVersion12/34[0] and A's as
// index 1; kVersionA's high bytes are zero, which is why block 962's spare byte 7 is expected as
// 0.
const uint16_t kVersionP[4] = {0x0102, 0x0304, 0x0506, 0x0708};
const uint16_t kVersionA[4] = {11, 12, 13, 14};

// Builds the argument arrays of VlynFatFormatEx from two tagged files, P of 20000 bytes and A of
// 1000; images holds pointers into files, so a copy of a Set would still point at the buffers of
// the one it was copied from.
struct Set {
  std::vector<Bytes> files;
  std::vector<unsigned char*> images, prefixes;
  std::vector<unsigned long> lengths, prefixLengths;
  BinaryFilesInformation info;
  // Each file gets no prefix (null, length 0); bootFile goes into info as given, so 0 or 3 can be
  // passed to test the refusal.
  explicit Set(uint32_t bootFile = 1)
      : files{TaggedBinary(20000, 5, kVersionP), TaggedBinary(1000, 7, kVersionA)},
        info(FileSet("PA", bootFile)) {
    for (Bytes& f : files) {
      images.push_back(f.data());
      lengths.push_back(f.size());
      prefixes.push_back(nullptr);
      prefixLengths.push_back(0);
    }
  }
};

// The same flash type fills both entries of the types array; write is 1 in the tests that expect
// file data on the flash and 0 in those that check only layout and statuses.
PROGRAM_MEDIA_STATUS FatFormat(Set& set, int write, int type = 4, unsigned char drive = 0,
                               void* event = nullptr) {
  unsigned long types[2] = {static_cast<unsigned long>(type), static_cast<unsigned long>(type)};
  return VlynFatFormatEx(types, drive, write, set.images.data(), set.lengths.data(),
                         set.prefixes.data(), set.prefixLengths.data(), &set.info, event);
}

// Builds the block map for drive 0; FatFormat and EraseData return 3 until a scan for the same
// flash type has run.
PROGRAM_MEDIA_STATUS Scan(BinaryFilesInformation* info, int type = 4) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  return VlynBuildBlockStatus(types, 0, 0, info, nullptr);
}

PROGRAM_MEDIA_STATUS EraseData(int type, void* event = nullptr) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  return VlynFatEraseDataArea(types, 0, event);
}

// Counts NAND packets of one opcode at any length, unlike Commands, which also fixes the length
// and needs three head bytes.
size_t NandPackets(const TempPlayer& player, uint8_t opcode) {
  size_t n = 0;
  for (const Packet& p : Writes(player))
    if (p.head.size() >= 2 && p.head[1] == kNand && p.head[0] == opcode) ++n;
  return n;
}

// Frees device 0 before and after each test and resets the phase, so neither a block map nor a
// progress state carries over into the next test.
struct ConformFatFormat : ::testing::Test {
  void SetUp() override { VlynFreeMemoryDevice(0); }
  void TearDown() override {
    VlynFreeMemoryDevice(0);
    VlynSetPhase(0, 0.0, nullptr);
  }
};

// Every page's spare must start with four 0xFF bytes and zero status bytes 4-5; only bytes 6-7
// differ between pages.
void ExpectSpare(const uint8_t* spare, uint8_t s6, uint8_t s7) {
  const uint8_t want[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, s6, s7};
  EXPECT_EQ(Bytes(spare, spare + 8), Bytes(want, want + 8));
}

// Type 4 blocks have 32 pages: data all erased, spare 6-7 holding the magic on page 0, 'M' and the
// letter on page 1, and 0xFF on every later page.
void ExpectEmptySystemBlock(const FlashImage& flash, uint32_t block, uint8_t letter) {
  SCOPED_TRACE("empty system block " + std::to_string(block));
  for (uint32_t p = 0; p < 32; ++p) {
    EXPECT_EQ(Bytes(flash.page(block, p), flash.page(block, p) + 512), Bytes(512, 0xFF));
    ExpectSpare(flash.spare(block, p),
                p == 0   ? kMagic0
                : p == 1 ? 'M'
                         : 0xFF,
                p == 0   ? kMagic1
                : p == 1 ? letter
                         : 0xFF);
  }
}

// Checks `pages` pages of packed image from byte `offset`, then erased pages; with words, pages
// 2-5 past the image are left to the caller. Example: P's 20000 bytes pack into 40 sectors, so
// block 960 takes 32 pages and block 961 the last 8 from offset 32*512.
void ExpectImagePages(const FlashImage& flash, uint32_t block, const Bytes& image, size_t offset,
                      uint32_t pages, uint8_t letter, const uint16_t* words) {
  SCOPED_TRACE("file block " + std::to_string(block));
  for (uint32_t p = 0; p < 32; ++p) {
    if (p >= pages) {
      if (words && p >= 2 && p <= 5) continue;
      EXPECT_TRUE(flash.PageIs(block, p, 0xFF)) << p;
      continue;
    }
    EXPECT_EQ(Bytes(flash.page(block, p), flash.page(block, p) + 512),
              Bytes(image.begin() + offset + p * 512, image.begin() + offset + (p + 1) * 512));
    uint8_t s6 = p == 0 ? kMagic0 : p == 1 ? 'M' : 0xFF;
    uint8_t s7 = p == 0 ? kMagic1 : p == 1 ? letter : 0xFF;
    // Pages 2-5 of a stamped block carry one version word each, low byte in spare 6 and high byte
    // in spare 7.
    if (words && p >= 2 && p <= 5) s6 = uint8_t(words[p - 2]), s7 = uint8_t(words[p - 2] >> 8);
    ExpectSpare(flash.spare(block, p), s6, s7);
  }
}

TEST_F(ConformFatFormat, BlankFlashGetsBootBlocksSystemAreaAndFiles) {
  TempPlayer player(PlayerConfig(4));
  player.setReservedKilobytes(1024);  // 64 blocks: 960..1023
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  ASSERT_EQ(Scan(&set.info), 0);
  {
    // The watcher's event makes the library stop at each stage boundary; phases 3, 4 and 5 each
    // open at 0 and close at 100, and progress within phase 4 must never fall.
    ProgressWatcher watcher;
    ASSERT_EQ(FatFormat(set, 1, 4, 0, watcher.event()), 0);
    // Joined before reading so both mark lists are final.
    watcher.Stop();
    EXPECT_EQ(
        watcher.boundaries(),
        (ProgressWatcher::Marks{{3, 0.0}, {3, 100.0}, {4, 0.0}, {4, 100.0}, {5, 0.0}, {5, 100.0}}));
    double last4 = 0.0;
    for (auto [phase, progress] : watcher.seen()) {
      EXPECT_GE(progress, 0.0);
      EXPECT_LE(progress, 100.0) << "phase " << phase;
      if (phase == 4) {
        EXPECT_GE(progress, last4) << "phase 4 progress is monotone";
        last4 = progress;
      }
    }
  }
  EXPECT_EQ(Progress(), std::make_pair(5ul, 100.0));

  FlashImage flash = FlashImage::Load(player, 4);
  // The flash holds 510 file bytes per 512-byte sector, so the expected pages come from the packed
  // form.
  Bytes p = PackSectors(set.files[0]), a = PackSectors(set.files[1]);
  EXPECT_TRUE(flash.BlockIs(0, 0xFF)) << "the CIS block is not touched";
  // Boot blocks 1-3 carry the boot file's code ('P' = 3): file 0 lands there first.
  ExpectImagePages(flash, 1, p, 0, 32, 'P', nullptr);
  ExpectImagePages(flash, 2, p, 32 * 512, 8, 'P', nullptr);
  // P already fits in blocks 1-2, so the third boot block is left as an empty system block tagged
  // 'P'.
  ExpectEmptySystemBlock(flash, 3, 'P');
  // Everything between the boot stretch and the system area stays erased.
  for (uint32_t b = 4; b < 960; ++b) ASSERT_TRUE(flash.BlockIs(b, 0xFF)) << b;
  // The system area starts at 960 with P again, this time with its version words in pages 2-5 of
  // its first block.
  ExpectImagePages(flash, 960, p, 0, 32, 'P', kVersionP);
  ExpectImagePages(flash, 961, p, 32 * 512, 8, 'P', nullptr);
  ExpectImagePages(flash, 962, a, 0, 2, 'A', kVersionA);
  // A's 1000 bytes pack into two sectors, so pages 2-5 of block 962 have erased data and only the
  // version words in their spare.
  for (uint32_t pg = 2; pg < 6; ++pg) {
    EXPECT_EQ(Bytes(flash.page(962, pg), flash.page(962, pg) + 512), Bytes(512, 0xFF));
    ExpectSpare(flash.spare(962, pg), uint8_t(kVersionA[pg - 2]), 0);
  }
  // The remaining 61 system blocks stay empty, tagged 'P'; the loop stops after the first failing
  // block to keep the output short.
  for (uint32_t b = 963; b < 1024 && !HasFailure(); ++b) ExpectEmptySystemBlock(flash, b, 'P');

  // Rescan: intact; the stamped versions read back.
  auto info = set.info;
  EXPECT_EQ(VlynGetFirmwareVersion(std::array<unsigned long, 1>{4}.data(), 0, &info), 0);
  EXPECT_EQ(info.flashVersion12[0].first, 0x0102);
  EXPECT_EQ(info.flashVersion12[0].second, 0x0304);
  EXPECT_EQ(info.flashVersion34[0].first, 0x0506);
  EXPECT_EQ(info.flashVersion34[0].second, 0x0708);
  EXPECT_EQ(info.flashVersion12[1].first, 11);
  EXPECT_EQ(info.flashVersion34[1].second, 14);
}

TEST_F(ConformFatFormat, SetWithoutPLeavesTheSystemAreaAndSkipsABadBootBlock) {
  // Boot file 'A'; block 2 factory-bad: the boot blocks are 1, 3 and 4.
  TempPlayer player(PlayerConfig(4, {{"badBlocks", {2}}}));
  player.setReservedKilobytes(1024);
  Connection c;
  ASSERT_TRUE(c.ok());
  // Taken before the format so the bad block can be shown unchanged, whatever the emulator put in
  // it.
  FlashImage before = FlashImage::Load(player, 4, 0, 8);
  Set set;
  // With no 'P' in the set, the boot blocks get only empty system-block tags and the system area
  // 960-1023 stays erased.
  set.info.fileLetter[0] = 'A';
  set.info.fileLetter[1] = 'B';
  ASSERT_EQ(Scan(&set.info), 0);
  ASSERT_EQ(FatFormat(set, 0), 0);
  FlashImage flash = FlashImage::Load(player, 4, 0, 8);
  EXPECT_TRUE(flash.BlockIs(0, 0xFF));
  ExpectEmptySystemBlock(flash, 1, 'A');
  EXPECT_EQ(flash.block(2), before.block(2)) << "the bad block is passed over";
  ExpectEmptySystemBlock(flash, 3, 'A');
  ExpectEmptySystemBlock(flash, 4, 'A');
  EXPECT_TRUE(flash.BlockIs(5, 0xFF));
  FlashImage tail = FlashImage::Load(player, 4, 960);
  for (uint32_t b = 960; b < 1024; ++b) ASSERT_TRUE(tail.BlockIs(b, 0xFF)) << b;
}

TEST_F(ConformFatFormat, CisBlockLastWritesNothing) {
  TempPlayer player(PlayerConfig(0));
  FlashImage flash = FlashImage::Erased(0);
  // Block status 0x00 with data status 0xFF on blocks 0-254; the scan then takes block 255 as the
  // CIS block.
  for (uint32_t b = 0; b < 255; ++b) flash.SetTag(b, 0xFF, 0x00, 0xFF, 0xFF);
  flash.Save(player);
  player.setReservedKilobytes(4);  // one block
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  ASSERT_EQ(Scan(&set.info, 0), 0);  // blocks 0..254 cleared, 255 the CIS block
  // Counted so only the packets sent by the format are checked.
  size_t before = Writes(player).size();
  EXPECT_EQ(FatFormat(set, 0, 0), 0);
  auto writes = Writes(player);
  for (size_t i = before; i < writes.size(); ++i)
    if (writes[i].head.size() >= 2 && writes[i].head[1] == kNand) {
      EXPECT_NE(writes[i].head[0], 0x01) << "no block written";
    }
  EXPECT_TRUE(FlashImage::Load(player, 0, 255, 1).BlockIs(255, 0xFF));
}

TEST_F(ConformFatFormat, StatusesBeforeAnyFlashWork) {
  TempPlayer player(PlayerConfig(4));
  player.setReservedKilobytes(1024);
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  // Type 36 gives 8 even before a scan, while the same call with type 4 gives 3 for the missing
  // scan.
  EXPECT_EQ(FatFormat(set, 1, 36), 8);
  EXPECT_EQ(FatFormat(set, 1), 3) << "no scan";
  ASSERT_EQ(Scan(&set.info), 0);
  EXPECT_EQ(FatFormat(set, 1, 4, 1), 8) << "drive 1";
  EXPECT_EQ(FatFormat(set, 1, 5), 3) << "map built for another flash type";
  // Boot numbers 0 and 3 name no file of the two-file set and give 2.
  for (uint32_t boot : {0u, 3u}) {
    Set badBoot(boot);
    EXPECT_EQ(FatFormat(badBoot, 1), 2) << boot;
  }
  // With no reserved size set the format returns 10, and none of the refused calls sent an erase
  // or a write.
  player.setReservedKilobytes(std::nullopt);
  EXPECT_EQ(FatFormat(set, 0), 10);
  EXPECT_EQ(NandPackets(player, 0x04) + NandPackets(player, 0x01), 0u) << "flash untouched";
}

TEST_F(ConformFatFormat, SystemAreaReachingIntoTheBootStretchIsRefused) {
  TempPlayer player(PlayerConfig(4));
  player.setReservedKilobytes(1022 * 16);  // system area from block 2
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  ASSERT_EQ(Scan(&set.info), 0);
  // 1022 reserved blocks of 16 KB put the system area at block 1024 - 1022 = 2, overlapping the
  // boot stretch, so the format returns 4.
  EXPECT_EQ(FatFormat(set, 0), 4);
  EXPECT_EQ(NandPackets(player, 0x01), 0u) << "nothing written";
}

TEST_F(ConformFatFormat, BlockWhoseEraseFailsIsRetiredOnTheFlash) {
  TempPlayer player(PlayerConfig(4, {{"faults", {{"eraseFail", {500}}}}}));
  FlashImage flash = FlashImage::Erased(4);
  // A non-erased byte on page 4 shows block 500 still holds its old data, since its erase fails.
  flash.page(500, 4)[0] = 0x00;  // old content
  flash.Save(player);
  player.setReservedKilobytes(1024);
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  ASSERT_EQ(Scan(&set.info), 0);
  ASSERT_EQ(FatFormat(set, 0), 0);
  FlashImage after = FlashImage::Load(player, 4);
  // The block whose erase failed has pages 0 and 1 written to all zeros, data and spare.
  EXPECT_TRUE(after.PageIs(500, 0, 0x00));
  EXPECT_TRUE(after.PageIs(500, 1, 0x00));
}

TEST_F(ConformFatFormat, DeviceVersionFailure) {
  // A null device version makes a writing format return 3 although the scan succeeded.
  TempPlayer player(PlayerConfig(4, {{"deviceVersion", nullptr}}));
  player.setReservedKilobytes(1024);
  Connection c;
  ASSERT_TRUE(c.ok());
  Set set;
  ASSERT_EQ(Scan(&set.info), 0);
  EXPECT_EQ(FatFormat(set, 1), 3);
}

TEST_F(ConformFatFormat, DataAreaEraseBeyondTheFirstZone) {
  // Type 5 has 2048 blocks of 32 pages; the data-area erase leaves blocks 0-1023 alone and erases
  // from 1024 up.
  TempPlayer player(PlayerConfig(5, {{"faults", {{"eraseFail", {1600}}}}}));
  FlashImage flash = FlashImage::Erased(5);
  flash.page(1000, 3)[7] = 0x11;  // first zone: kept
  flash.page(1500, 3)[7] = 0x22;  // free data block: erased
  flash.page(1600, 3)[7] = 0x33;  // erase fails
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  ASSERT_EQ(Scan(&info, 5), 0);
  {
    ProgressWatcher watcher;
    // Only phase 8 is used, with boundaries at 0 and 100 and progress that never falls.
    EXPECT_EQ(EraseData(5, watcher.event()), 0);
    watcher.Stop();
    EXPECT_EQ(watcher.boundaries(), (ProgressWatcher::Marks{{8, 0.0}, {8, 100.0}}));
    double last = 0.0;
    for (auto [phase, progress] : watcher.seen())
      if (phase == 8) {
        EXPECT_GE(progress, last);
        EXPECT_LE(progress, 100.0);
        last = progress;
      }
  }
  EXPECT_EQ(Progress(), std::make_pair(8ul, 100.0));
  FlashImage after = FlashImage::Load(player, 5);
  EXPECT_EQ(after.page(1000, 3)[7], 0x11);
  EXPECT_TRUE(after.BlockIs(1500, 0xFF));
  // The failed erase is reported on the debugger log after the version line.
  EXPECT_EQ(player.debugLog(), "Smartmedia DCC Version: 210\nBad Block: erase failed \n");
  // 2048 - 1024 = 1024 erase packets; the failing block 1600 is counted too.
  EXPECT_EQ(NandPackets(player, 0x04), 1024u) << "every free block from 1024 up";
  // The block whose erase failed no longer reads as a usable block.
  EXPECT_TRUE(after.PageIs(1600, 0, 0x00));
}

TEST_F(ConformFatFormat, DataAreaEraseOfEightPageRows) {
  // Types 1 and 2 share the geometry of 512 blocks of 8 pages, yet only type 1 erases the 256
  // blocks from 256 up; type 2 sends no erase at all.
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    TempPlayer player(PlayerConfig(type));
    Connection c;
    ASSERT_TRUE(c.ok());
    auto info = FileSet("A");
    ASSERT_EQ(Scan(&info, type), 0);
    EXPECT_EQ(EraseData(type), 0);
    EXPECT_EQ(Progress(), std::make_pair(8ul, 100.0));
    auto erases = Commands(player, kNand, 0x04, 15);
    ASSERT_EQ(erases.size(), type == 1 ? 256u : 0u);
    if (type == 1) {
      // Head bytes 3-6 of the first erase hold the address of block 256 in 512-byte pages, spare
      // bytes excluded: 256 * 8 * 512 = 1048576.
      EXPECT_EQ(Le32(&erases.front().head[3]), 256u * 8 * 512);
    }
  }
}

TEST_F(ConformFatFormat, DataAreaEraseStatuses) {
  TempPlayer player(PlayerConfig(0));
  Connection c;
  ASSERT_TRUE(c.ok());
  // A stale phase and progress, so the test sees that EraseData replaces them.
  VlynSetPhase(2, 0.0, nullptr);
  VlynSetProgress(50.0);
  {
    ProgressWatcher watcher;
    // Even an invalid type opens phase 8 at 0 and waits at that one boundary before returning 8;
    // it never reaches 100.
    EXPECT_EQ(EraseData(36, watcher.event()), 8);
    watcher.Stop();
    EXPECT_EQ(watcher.boundaries(), (ProgressWatcher::Marks{{8, 0.0}}));
  }
  EXPECT_EQ(Progress(), std::make_pair(8ul, 0.0)) << "phase 8 opened before the check";
  EXPECT_EQ(EraseData(0), 3) << "no scan";
  auto info = FileSet("A");
  ASSERT_EQ(Scan(&info, 0), 0);
  EXPECT_EQ(EraseData(0), 0);
  EXPECT_EQ(Progress(), std::make_pair(8ul, 100.0));
  // Type 0 has 256 blocks, all in the first zone, so a successful erase sends no erase packet.
  EXPECT_EQ(NandPackets(player, 0x04), 0u) << "256 blocks: nothing beyond the first zone";
}

}  // namespace
}  // namespace conform
