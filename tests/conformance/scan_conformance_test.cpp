// Block-status scan and firmware version query, seen from outside: statuses,
// phase reports, the tag-read packets on the wire, the blocks cleared on the
// flash, and the version words read back from fixture flashes.
#include "conformance.h"

namespace conform {
namespace {

// NAND target byte: Commands and the packet loop below select packets whose second head byte
// equals this value.
constexpr uint8_t kNand = 1;

// Frees memory device 0 before and after each test and resets the phase to 0. This keeps one
// test's block map or progress out of the next test's statuses.
struct ConformScan : ::testing::Test {
  void SetUp() override { VlynFreeMemoryDevice(0); }
  void TearDown() override {
    VlynFreeMemoryDevice(0);
    VlynSetPhase(0, 0.0, nullptr);
  }
};

// Runs the block-status scan on drive 0 with a one-entry type list. When an event is given,
// progress reports go to it.
PROGRAM_MEDIA_STATUS Scan(int type, BinaryFilesInformation* info, void* event = nullptr) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  return VlynBuildBlockStatus(types, 0, 0, info, event);
}

// Runs the firmware version query on drive 0 for one flash type; it fills the version pairs of
// info.
PROGRAM_MEDIA_STATUS QueryVersions(int type, BinaryFilesInformation* info) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  return VlynGetFirmwareVersion(types, 0, info);
}

TEST_F(ConformScan, ReportsPhaseTwoOnlyWhenTheHostSetPhaseOne) {
  TempPlayer player(PlayerConfig(4));
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  // Phase 1 on entry makes the scan report phase 2. It marks 2 at 0.0 and 2 at 100.0, and every
  // report in between stays within 0 to 100.
  VlynSetPhase(1, 0.0, nullptr);
  {
    ProgressWatcher watcher;
    EXPECT_EQ(Scan(4, &info, watcher.event()), 0);
    watcher.Stop();
    EXPECT_EQ(watcher.boundaries(), (ProgressWatcher::Marks{{2, 0.0}, {2, 100.0}}));
    for (auto [phase, progress] : watcher.seen()) {
      EXPECT_GE(progress, 0.0);
      EXPECT_LE(progress, 100.0);
    }
  }
  // The scan leaves phase 2 at 100 behind, which can be read with no watcher attached.
  EXPECT_EQ(Progress(), std::make_pair(2ul, 100.0));

  // Any other phase on entry: no report, no progress.
  VlynSetPhase(3, 0.0, nullptr);
  VlynSetProgress(40.0);
  EXPECT_EQ(Scan(4, &info), 0);
  EXPECT_EQ(Progress(), std::make_pair(3ul, 40.0));
}

TEST_F(ConformScan, GoodBlockZeroNeedsOnlyTagReadsOf256Blocks) {
  struct Case {
    int type, dcc;
    size_t reads;
  };
  // Each case gives the flash type, the dcc version and the expected tag reads. Types 4 and 3 take
  // four reads of 256 blocks, 1024 blocks in all; type 0 takes one read of 256.
  for (Case k : {Case{4, 0x210, 4}, Case{3, 0x100, 4}, Case{0, 0x210, 1}}) {
    SCOPED_TRACE(k.type);
    TempPlayer player(PlayerConfig(k.type, {{"dccVersion", k.dcc}}));
    Connection c;
    ASSERT_TRUE(c.ok());
    auto info = FileSet("A");
    EXPECT_EQ(Scan(k.type, &info), 0);
    Geometry g = GeometryOf(k.type);
    // Tag reads are the 24-byte commands with opcode 0x0C on the NAND target.
    auto tags = Commands(player, kNand, 0x0C, 24);
    ASSERT_EQ(tags.size(), k.reads);
    size_t nandPackets = 0;
    for (const Packet& p : Writes(player))
      if (p.head.size() >= 2 && p.head[1] == kNand) ++nandPackets;
    // Counting every NAND packet, not only tag reads, shows that a good block 0 causes no erase or
    // write.
    EXPECT_EQ(nandPackets, k.reads) << "nothing but tag reads";
    for (size_t i = 0; i < tags.size(); ++i) {
      const Bytes& p = tags[i].head;
      ASSERT_EQ(p.size(), 24u);
      // Byte 2 depends on the dcc version: 0x210 is above 0x100 and gives 0x80, while 0x100 gives
      // 0x00.
      EXPECT_EQ(p[2], k.dcc > 0x100 ? 0x80 : 0x00);
      // Read i starts at block 256*i, counted in data bytes. For type 4, with 32 pages per block,
      // read 1 starts at 512*32*256 = 4194304.
      EXPECT_EQ(Le32(&p[3]), 512u * g.pagesPerBlock * 256u * i);
      // 528 is a 512-byte page plus its 16-byte spare, the layout flash.img uses.
      EXPECT_EQ(Le16(&p[9]), 528);
      EXPECT_EQ(Le24(&p[12]), 256u);
      // Each read covers 256 blocks, stepping one block's data size at a time; the bytes checked
      // after this must all be zero.
      EXPECT_EQ(Le24(&p[15]), 512u * g.pagesPerBlock);
      EXPECT_EQ(Le24(&p[18]), 24u);
      EXPECT_EQ(p[21], 0);
      EXPECT_EQ(p[7] | p[8] | p[11] | p[22] | p[23], 0);
    }
    EXPECT_TRUE(FlashImage::Load(player, k.type).BlockIs(0, 0xFF)) << "nothing erased";
  }
}

TEST_F(ConformScan, BlocksBeforeTheCisBlockAreErasedAndZeroed) {
  // Block 0 factory-bad; block 1 has four zero bits in its data status; block
  // 2 three: block 2 is the CIS block, blocks 0 and 1 are cleared.
  TempPlayer player(PlayerConfig(4));
  FlashImage flash = FlashImage::Erased(4);
  flash.SetTag(0, 0xFF, 0x00, 0xFF, 0xFF);
  flash.SetTag(1, 0xF0, 0xFF, 0xFF, 0xFF);
  flash.SetTag(2, 0xF8, 0xFF, 0xFF, 0xFF);
  // A data byte in page 3 sets block 2 apart from an erased block, so the comparison after the
  // scan proves the CIS block was not rewritten.
  flash.page(2, 3)[0] = 0x12;
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  EXPECT_EQ(Scan(4, &info), 0);

  FlashImage after = FlashImage::Load(player, 4);
  EXPECT_TRUE(after.BlockIs(0, 0x00));
  EXPECT_TRUE(after.BlockIs(1, 0x00));
  EXPECT_EQ(after.block(2), flash.block(2)) << "the CIS block is left alone";
  // Erases are 15-byte 0x04 commands, one per cleared block. They start at byte offsets 0 and
  // 16384 (block 1 is 512*32), and each covers 32 pages.
  auto erases = Commands(player, kNand, 0x04, 15);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(Le32(&erases[0].head[3]), 0u);
  EXPECT_EQ(Le32(&erases[1].head[3]), 512u * 32);
  EXPECT_EQ(Le16(&erases[0].head[9]), 32);
  EXPECT_EQ(erases[0].head[2], 0x40);
  EXPECT_EQ(erases[0].head[12], 0);
  // Writes are 21-byte 0x01 commands, one per cleared block, and they follow the erases.
  auto writes = Commands(player, kNand, 0x01, 21);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(Le24(&writes[0].head[12]), 32u) << "the whole block in one write";
}

TEST_F(ConformScan, FailedClearingEraseFailsTheScan) {
  // Block 0 is factory-bad and its clearing erase is made to fail, so the scan stops with status
  // 3.
  TempPlayer player(PlayerConfig(4, {{"badBlocks", {0}}, {"faults", {{"eraseFail", {0}}}}}));
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  EXPECT_EQ(Scan(4, &info), 3);

  // No operation works from the partial map.
  player.setReservedKilobytes(1024);
  unsigned long types[1] = {4};
  EXPECT_EQ(VlynQuickFormatKest(types, 0, 1, &info, nullptr), 4);
  Bytes file(100, 0x42);
  unsigned char* images[1] = {file.data()};
  unsigned long lengths[1] = {100};
  unsigned char* prefixes[1] = {nullptr};
  unsigned long prefixLengths[1] = {0};
  EXPECT_EQ(
      VlynProgramKestMedia(types, 0, images, lengths, prefixes, prefixLengths, &info, nullptr), 9);
  EXPECT_EQ(VlynFatFormatEx(types, 0, 1, images, lengths, prefixes, prefixLengths, &info, nullptr),
            3);
  EXPECT_EQ(VlynFatEraseDataArea(types, 0, nullptr), 3);
  // None of the refused operations may reach the flash with a write command.
  EXPECT_EQ(Commands(player, kNand, 0x01, 21).size(), 0u) << "nothing written";
}

TEST_F(ConformScan, OtherDrivesAndUnknownFlash) {
  TempPlayer player(PlayerConfig(4));
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  unsigned long types[2] = {4, 4};
  // Drive index 1 is refused with 3. Type 36, an unknown flash, returns 0 without issuing a single
  // tag read.
  EXPECT_EQ(VlynBuildBlockStatus(types, 1, 0, &info, nullptr), 3);
  EXPECT_EQ(Scan(36, &info), 0);
  EXPECT_TRUE(Commands(player, kNand, 0x0C, 24).empty()) << "nothing scanned";
}

// Tail of a type-4 flash: ... FF [1020: 'A' with versions] [1021: bad]
// [1022: 'P' with versions] [1023: magic only], codes FF 3 0 3 3.
FlashImage TailFixture() {
  // Three system blocks are found on this tail, the count the reservation tests below check
  // against.
  FlashImage flash = FlashImage::Erased(4);
  const uint16_t a[4] = {1, 2, 3, 4};
  const uint16_t p[4] = {9, 10, 11, 12};
  flash.MarkSystem(1020, 'A', a);
  flash.SetTag(1021, 0x00, 0x00, 0xFF, 0xFF);
  flash.MarkSystem(1022, 'P', p);
  flash.MarkSystem(1023, 0xFF);
  flash.spare(1023, 1)[6] = 0xFF;  // magic only
  return flash;
}

TEST_F(ConformScan, VersionQueryNeedsExactlyTheReservedSystemBlocks) {
  // Reserved space is counted in 16 KiB blocks (32 pages of 512 bytes). So 0, 32 and 64 KiB give
  // 0, 2 and 4 blocks, none equal to the three found, and each query returns 9.
  for (uint32_t kib : {0u, 32u, 64u}) {  // 0, 2 and 4 blocks against 3 found
    SCOPED_TRACE(kib);
    TempPlayer player(PlayerConfig(4));
    TailFixture().Save(player);
    player.setReservedKilobytes(kib);
    Connection c;
    ASSERT_TRUE(c.ok());
    auto info = FileSet("PA");
    EXPECT_EQ(QueryVersions(4, &info), 9);
  }
}

TEST_F(ConformScan, VersionQueryReadsPagesTwoToFiveOfEachFilesFirstBlock) {
  TempPlayer player(PlayerConfig(4));
  TailFixture().Save(player);
  // 48 KiB divided by 16 KiB is 3 blocks, matching the three system blocks, so the query succeeds.
  player.setReservedKilobytes(48);  // 3 blocks
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("PA");
  ASSERT_EQ(QueryVersions(4, &info), 0);
  // Slots follow the order of the letters in FileSet("PA"). Slot 0 gets P's words 9 to 12 and slot
  // 1 gets A's words 1 to 4.
  EXPECT_EQ(info.flashVersion12[0].first, 9);
  EXPECT_EQ(info.flashVersion12[0].second, 10);
  EXPECT_EQ(info.flashVersion34[0].first, 11);
  EXPECT_EQ(info.flashVersion34[0].second, 12);
  EXPECT_EQ(info.flashVersion12[1].first, 1);
  EXPECT_EQ(info.flashVersion12[1].second, 2);
  EXPECT_EQ(info.flashVersion34[1].first, 3);
  EXPECT_EQ(info.flashVersion34[1].second, 4);

  // A file on no block: 6, its pairs zeroed, later files not read.
  auto missing = FileSet("AZP");
  // Every pair is preset to 0xEEEE so any write by the query shows against it.
  for (int i = 0; i < 3; ++i)
    missing.flashVersion12[i] = missing.flashVersion34[i] = {0xEEEE, 0xEEEE};
  // 'Z' has no block. A in slot 0 is read and Z's slot is zeroed. P in slot 2 keeps 0xEEEE because
  // the query stops at the missing file with status 6.
  EXPECT_EQ(QueryVersions(4, &missing), 6);
  EXPECT_EQ(missing.flashVersion12[0].first, 1);
  EXPECT_EQ(missing.flashVersion12[1].first, 0);
  EXPECT_EQ(missing.flashVersion12[1].second, 0);
  EXPECT_EQ(missing.flashVersion34[1].first, 0);
  EXPECT_EQ(missing.flashVersion34[1].second, 0);
  EXPECT_EQ(missing.flashVersion12[2].first, 0xEEEE);
  EXPECT_EQ(missing.flashVersion34[2].second, 0xEEEE);

  // No files: success, the record untouched.
  auto none = FileSet("");
  auto before = none;
  EXPECT_EQ(QueryVersions(4, &none), 0);
  // The whole record is compared byte for byte, so a write to any field, named here or not, fails
  // the test.
  EXPECT_EQ(std::memcmp(&none, &before, sizeof none), 0);
}

TEST_F(ConformScan, OnlyListedLettersAfterMMarkSystemBlocks) {
  // 1023 carries 'M' 'Z' without the magic; 1022 the magic.
  TempPlayer player(PlayerConfig(4));
  FlashImage flash = FlashImage::Erased(4);
  // Block 1023's tag carries 'M' and 'Z' but lacks the magic, so whether it counts depends on the
  // letters listed in the file record.
  flash.SetTag(1023, 0x00, 0x00, 'M', 'Z');
  flash.MarkSystem(1022, 0xFF);
  flash.Save(player);
  // One block is reserved. With no letters only 1022 counts, which matches. Listing 'Z' makes 1023
  // count too, and two blocks against one reserved gives 9.
  player.setReservedKilobytes(16);  // 1 block
  Connection c;
  ASSERT_TRUE(c.ok());
  auto unlisted = FileSet("");
  EXPECT_EQ(QueryVersions(4, &unlisted), 0) << "1023 unusable: one system block";
  auto listed = FileSet("Z");
  EXPECT_EQ(QueryVersions(4, &listed), 9) << "1023 a system block too: two";
}

TEST_F(ConformScan, NoFileRecordMeansNoLetters) {
  TempPlayer player(PlayerConfig(4));
  FlashImage flash = FlashImage::Erased(4);
  flash.SetTag(1023, 0x00, 0x00, 'M', 'Z');
  flash.MarkSystem(1022, 0xFF);
  flash.Save(player);
  player.setReservedKilobytes(16);
  Connection c;
  ASSERT_TRUE(c.ok());
  unsigned long types[1] = {4};
  // A null file record lists no letters, so the scan succeeds whatever the third argument is, and
  // 1023 is not made a system block.
  EXPECT_EQ(VlynBuildBlockStatus(types, 0, 12345, nullptr, nullptr), 0);
  // A measured-mode quick format (which takes no record either) sizes the
  // drive from the one system block counted: 1023 is unusable.
  ASSERT_EQ(VlynQuickFormatKest(types, 0, 0, nullptr, nullptr), 0);
  // The 32-bit word at byte 458 of block 1, page 0, holds the size the format wrote. The expected
  // figure matches a count of one system block.
  FlashImage after = FlashImage::Load(player, 4, 1, 1);
  EXPECT_EQ(Le32(after.page(1, 0) + 458), (1000u - 1) * 32 - 41);
}

TEST_F(ConformScan, VersionQueryScanAddsProgressOnlyInPhaseTwo) {
  TempPlayer player(PlayerConfig(4));
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("");
  // In phase 2 on entry, the query's scan adds progress up to about 100 without reporting a phase
  // of its own.
  VlynSetPhase(2, 0.0, nullptr);
  ASSERT_EQ(QueryVersions(4, &info), 0);
  auto [phase, progress] = Progress();
  EXPECT_EQ(phase, 2ul) << "no phase report of its own";
  EXPECT_GT(progress, 99.9);
  EXPECT_LE(progress, 100.0);
  // In phase 3 the query leaves phase and progress as they were set.
  VlynSetPhase(3, 0.0, nullptr);
  ASSERT_EQ(QueryVersions(4, &info), 0);
  EXPECT_EQ(Progress(), std::make_pair(3ul, 0.0));
}

TEST_F(ConformScan, VersionQueryStatuses) {
  TempPlayer player(PlayerConfig(4));
  {
    Connection c;
    ASSERT_TRUE(c.ok());
    auto info = FileSet("A");
    size_t before = player.traceLines().size();
    // Type 36 is an unknown flash: status 8 and no trace lines, so nothing reached the player.
    EXPECT_EQ(QueryVersions(36, &info), 8);
    EXPECT_EQ(player.traceLines().size(), before) << "no traffic for an unknown flash";
    EXPECT_EQ(QueryVersions(4, &info), 6) << "nothing reserved, nothing found: intact but empty";
    unsigned long types[2] = {4, 4};
    // Drive index 1 goes through the scan, which refuses it with 3 just as
    // OtherDrivesAndUnknownFlash shows.
    EXPECT_EQ(VlynGetFirmwareVersion(types, 1, &info), 3) << "drive 1: the scan refuses it";
    // Freeing device 0 returns 1 both times, so a repeated free gives the same status.
    EXPECT_EQ(VlynFreeMemoryDevice(0), 1);
    EXPECT_EQ(VlynFreeMemoryDevice(0), 1);
  }
  // A null deviceVersion makes the version control code fail, and the query returns 3.
  player.configure(PlayerConfig(4, {{"deviceVersion", nullptr}}));
  Connection c;
  ASSERT_TRUE(c.ok());
  auto info = FileSet("A");
  EXPECT_EQ(QueryVersions(4, &info), 3);
}

}  // namespace
}  // namespace conform
