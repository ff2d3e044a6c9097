// Quick format of the NAND data drive from outside: statuses, phases 8 and 7,
// the card information page, master boot record, boot sector and FAT heads,
// the block address fields of every written page, the format status.
#include "conformance.h"

namespace conform {
namespace {

// Drive slot byte (head[1]) of NAND commands in the player's packet log.
constexpr uint8_t kNand = 1;

// One row of the data-drive layout per flash type. spc goes to boot sector byte 13, spt to 24,
// heads to 26, and hidden both to boot sector 28 and to MBR 454. lastSector is the last sector the
// format writes, and chs fills MBR bytes 447-449 and 451-453.
struct LayoutRow {
  int spc, fatSectors, spt, heads, hidden, lastSector;
  uint32_t size;  // reserve-mode base (rows 3+) or fixed size (rows 0-2)
  uint8_t chs[6];
};

// Rows 0-12 of the data-drive layout.
const LayoutRow kRows[] = {
    {8, 1, 4, 4, 13, 31, 1987, {3, 0x02, 0, 3, 0x04, 124}},
    {8, 2, 8, 4, 11, 31, 3989, {1, 0x04, 0, 3, 0x08, 124}},
    {16, 2, 8, 4, 27, 47, 7973, {3, 0x04, 0, 3, 0x08, 249}},
    {16, 3, 16, 4, 25, 63, 15975, {1, 0x0A, 0, 3, 0x10, 249}},
    {32, 3, 16, 4, 41, 95, 31959, {2, 0x0A, 0, 3, 0x50, 243}},
    {32, 6, 16, 8, 35, 95, 63965, {2, 0x04, 0, 7, 0x50, 243}},
    {32, 9, 16, 8, 61, 127, 95939, {3, 0x0E, 0, 7, 0x90, 237}},
    {32, 12, 32, 8, 55, 127, 127945, {1, 0x18, 0, 7, 0x60, 243}},
    {32, 20, 32, 8, 39, 127, 159961, {1, 0x08, 0, 7, 0xA0, 112}},
    {32, 24, 32, 8, 63, 160, 191937, {2, 0x00, 0, 7, 0xA0, 237}},
    {32, 28, 32, 8, 55, 160, 223945, {1, 0x18, 0, 7, 0xE0, 106}},
    {32, 32, 32, 16, 47, 127, 255953, {1, 0x10, 0, 15, 0x60, 243}},
    {32, 36, 16, 16, 39, 160, 287961, {2, 0x08, 0, 15, 0xA0, 49}},
};

// Copied twice into the CIS page, at offsets 0 and 256, with the rest of the page left zero.
const uint8_t kCis[112] = {
    0x01, 0x03, 0xD9, 0x01, 0xFF, 0x18, 0x02, 0xDF, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x00, 0x21,
    0x02, 0x04, 0x01, 0x22, 0x02, 0x01, 0x01, 0x22, 0x03, 0x02, 0x04, 0x07, 0x1A, 0x05, 0x01, 0x03,
    0x00, 0x02, 0x0F, 0x1B, 0x08, 0xC0, 0xC0, 0xA1, 0x01, 0x55, 0x08, 0x00, 0x20, 0x1B, 0x0A, 0xC1,
    0x41, 0x99, 0x01, 0x55, 0x64, 0xF0, 0xFF, 0xFF, 0x20, 0x1B, 0x0C, 0x82, 0x41, 0x18, 0xEA, 0x61,
    0xF0, 0x01, 0x07, 0xF6, 0x03, 0x01, 0xEE, 0x1B, 0x0C, 0x83, 0x41, 0x18, 0xEA, 0x61, 0x70, 0x01,
    0x07, 0x76, 0x03, 0x01, 0xEE, 0x15, 0x14, 0x05, 0x00, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x00, 0x20, 0x20, 0x20, 0x20, 0x00, 0x30, 0x2E, 0x30, 0x00, 0xFF, 0x14, 0x00, 0xFF, 0x00, 0x00};

void Put16(Bytes& s, size_t at, uint32_t v) {
  s[at] = uint8_t(v);
  s[at + 1] = uint8_t(v >> 8);
}
// Little-endian, low half first: 31959 (0x7CD7) is stored as D7 7C 00 00.
void Put32(Bytes& s, size_t at, uint32_t v) {
  Put16(s, at, v);
  Put16(s, at + 2, v >> 16);
}

// Rows 0-2 have a fixed size. In reserve mode, the reserved blocks' sectors come off the row's
// base. For type 3 with 1024 KiB reserved that is 2048 sectors: 15975 − 2048 = 13927. Measured
// mode counts logical blocks not taken by system blocks, less hidden: 15815 + 25 = 15840 sectors
// for type 3.
uint32_t PartitionSize(int type, bool reserve, uint32_t reservedBlocks, uint32_t systemBlocks) {
  const LayoutRow& r = kRows[type];
  Geometry g = GeometryOf(type);
  if (type <= 2) return r.size;
  if (reserve) return r.size - reservedBlocks * g.pagesPerBlock;
  return (g.logicalBlockCount - systemBlocks) * g.pagesPerBlock - r.hidden;
}

// Expected content of sector n of the drive. Sector 0 is an MBR with one active partition entry at
// 446 starting at hidden. Sector hidden is the FAT boot sector, the first sector of each FAT holds
// the FAT head, and every other sector is zero.
Bytes SectorImage(int type, uint32_t n, uint32_t size) {
  const LayoutRow& r = kRows[type];
  bool fat16 = type >= 8;
  Bytes s(512, 0);
  // The boot sector reserves one sector (byte 14), so the two FATs follow right after it. Row 4
  // with hidden 41 and 3 FAT sectors gives FATs at 42 and 45.
  uint32_t fat1 = r.hidden + 1, fat2 = fat1 + r.fatSectors;
  if (n == 0) {
    s[446] = 0x80;
    s[447] = r.chs[0];
    s[448] = r.chs[1];
    s[449] = r.chs[2];
    // MBR partition type byte: 6 for the FAT16 rows (8 and up), 1 for FAT12.
    s[450] = fat16 ? 6 : 1;
    s[451] = r.chs[3];
    s[452] = r.chs[4];
    s[453] = r.chs[5];
    Put32(s, 454, r.hidden);
    Put32(s, 458, size);
    s[510] = 0x55;
    s[511] = 0xAA;
  } else if (n == uint32_t(r.hidden)) {
    s[0] = 0xE9;
    for (int i = 3; i < 11; ++i) s[i] = ' ';
    Put16(s, 11, 512);
    s[13] = uint8_t(r.spc);
    Put16(s, 14, 1);
    s[16] = 2;
    Put16(s, 17, 256);
    // Types up to 5 give the total sector count as 16 bits at 19, and types 6 and up give it as 32
    // bits at 32. A row only fills one of the two.
    if (type <= 5) Put16(s, 19, size & 0xFFFF);
    s[21] = 0xF8;
    Put16(s, 22, r.fatSectors);
    Put16(s, 24, r.spt);
    Put16(s, 26, r.heads);
    Put32(s, 28, r.hidden);
    if (type >= 6) Put32(s, 32, size);
    std::memcpy(&s[54], fat16 ? "FAT16   " : "FAT12   ", 8);
    s[510] = 0x55;
    s[511] = 0xAA;
  } else if (n == fat1 || n == fat2) {
    s[0] = 0xF8;
    s[1] = 0xFF;
    s[2] = 0xFF;
    // The FAT head holds the media byte F8 and then all-ones for the reserved entries: four bytes
    // in FAT16, three in FAT12 followed by zero.
    s[3] = fat16 ? 0xFF : 0x00;
  }
  return s;
}

PROGRAM_MEDIA_STATUS Scan(int type) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  auto info = FileSet("");
  return VlynBuildBlockStatus(types, 0, 0, &info, nullptr);
}

// reserve selects reserve mode (1) or measured mode (0). The file set is always empty.
PROGRAM_MEDIA_STATUS QuickFormat(int type, int reserve, void* event = nullptr) {
  unsigned long types[1] = {static_cast<unsigned long>(type)};
  auto info = FileSet("");
  return VlynQuickFormatKest(types, 0, reserve, &info, event);
}

struct ConformQuickFormat : ::testing::Test {
  void SetUp() override { VlynFreeMemoryDevice(0); }
  void TearDown() override {
    VlynFreeMemoryDevice(0);
    VlynSetPhase(0, 0.0, nullptr);
  }
};

// Marks the last `systemBlocks` blocks of the player's (erased) flash as
// system blocks and returns them.
FlashImage MarkSystemTail(const TempPlayer& player, int type, uint32_t systemBlocks) {
  Geometry g = GeometryOf(type);
  uint32_t first = g.blockCount - systemBlocks;
  FlashImage tail(type, Bytes(size_t(systemBlocks) * g.pagesPerBlock * kRaw, 0xFF), first);
  for (uint32_t b = first; b < g.blockCount; ++b) tail.MarkSystem(b, 0xFF);
  tail.Save(player);
  return tail;
}

// Turns the phase and progress pairs into text for failure messages.
std::string Seen(const std::vector<std::pair<unsigned long, double>>& seen) {
  std::string out;
  for (auto [phase, progress] : seen)
    out += "(" + std::to_string(phase) + "," + std::to_string(progress) + ") ";
  return out;
}

// Checks the CIS page in block 0 and sectors 0..lastLayoutSector in blocks
// 1, 2, ... (a blank flash: the lowest free blocks are taken in order).
void ExpectLayoutOnFlash(const FlashImage& flash, int type, uint32_t size) {
  const LayoutRow& r = kRows[type];
  uint32_t ppb = flash.geometry().pagesPerBlock;
  // Rows 0-2 use a spare layout with a single ECC of the upper half at bytes 13-15. The other rows
  // carry both half ECCs and repeat the block address.
  bool halves = type <= 2;
  // Card information page.
  Bytes cis(512, 0);
  std::memcpy(&cis[0], kCis, 112);
  std::memcpy(&cis[256], kCis, 112);
  EXPECT_EQ(Bytes(flash.page(0, 0), flash.page(0, 0) + 512), cis);
  const uint8_t* sp = flash.spare(0, 0);
  auto eccLow = Ecc256(&cis[0]), eccHigh = Ecc256(&cis[256]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sp[i], 0xFF) << "CIS spare " << i;
  if (halves) {
    EXPECT_EQ(sp[6], 0x17);
    EXPECT_EQ(sp[7], 0xFF);
    EXPECT_EQ(sp[11], 0xFF);
    EXPECT_EQ(sp[12], 0xFF);
    EXPECT_EQ(Bytes(sp + 13, sp + 16), Bytes(eccHigh.begin(), eccHigh.end()));
  } else {
    const uint8_t want[16] = {0xFF, 0xFF,      0xFF,       0xFF,       0xFF,       0xFF,
                              0x00, 0x00,      eccHigh[0], eccHigh[1], eccHigh[2], 0x00,
                              0x00, eccLow[0], eccLow[1],  eccLow[2]};
    EXPECT_EQ(Bytes(sp, sp + 16), Bytes(want, want + 16));
  }
  for (uint32_t p = 1; p < ppb; ++p)
    EXPECT_TRUE(flash.PageIs(0, p, 0xFF)) << "CIS block page " << p;

  // Row 4 has lastSector 95 and 32 pages a block, so lastBlock is 2: sectors 0-95 fill logical
  // blocks 0-2, and the rest of the last block must stay erased.
  uint32_t lastBlock = uint32_t(r.lastSector) / ppb;
  for (uint32_t n = 0; n < (lastBlock + 1) * ppb; ++n) {
    // Physical block 0 holds the CIS, so logical block k sits in block 1 + k on a blank flash.
    uint32_t k = n / ppb, block = 1 + k, page = n % ppb;
    SCOPED_TRACE("sector " + std::to_string(n));
    if (n > uint32_t(r.lastSector)) {
      EXPECT_TRUE(flash.PageIs(block, page, 0xFF));
      continue;
    }
    Bytes want = SectorImage(type, n, size);
    ASSERT_EQ(Bytes(flash.page(block, page), flash.page(block, page) + 512), want);
    const uint8_t* s = flash.spare(block, page);
    auto ba = BlockAddress(k);
    auto lo = Ecc256(&want[0]), hi = Ecc256(&want[256]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], 0xFF);
    EXPECT_EQ(s[6], ba[0]);
    EXPECT_EQ(s[7], ba[1]);
    if (halves) {
      EXPECT_EQ(s[11], 0xFF);
      EXPECT_EQ(s[12], 0xFF);
      EXPECT_EQ(Bytes(s + 13, s + 16), Bytes(hi.begin(), hi.end()));
    } else {
      EXPECT_EQ(Bytes(s + 8, s + 11), Bytes(hi.begin(), hi.end()));
      EXPECT_EQ(s[11], ba[0]);
      EXPECT_EQ(s[12], ba[1]);
      EXPECT_EQ(Bytes(s + 13, s + 16), Bytes(lo.begin(), lo.end()));
    }
  }
  // The block after the last logical block is still blank.
  EXPECT_TRUE(flash.BlockIs(lastBlock + 2, 0xFF));
}

struct RowCase {
  int type;
  uint32_t reservedKib, systemBlocks;
};

TEST_F(ConformQuickFormat, LayoutOfEachRowInBothModes) {
  const RowCase cases[] = {{0, 64, 3},  {2, 64, 3},   {3, 1024, 10}, {4, 256, 5},
                           {5, 256, 5}, {6, 256, 5},  {7, 256, 5},   {8, 256, 5},
                           {9, 256, 5}, {11, 256, 5}, {12, 256, 5}};
  for (const RowCase& k : cases) {
    SCOPED_TRACE("flash type " + std::to_string(k.type));
    TempPlayer player(PlayerConfig(k.type));
    { Connection create; }  // the player makes its erased flash.img
    FlashImage tail = MarkSystemTail(player, k.type, k.systemBlocks);
    player.setReservedKilobytes(k.reservedKib);
    Connection c;
    ASSERT_TRUE(c.ok());
    Geometry g = GeometryOf(k.type);
    // Ceiling division of the reservation into blocks of 512 × pagesPerBlock bytes. 1024 KiB at 32
    // pages gives 64 blocks, and one extra byte would make it 65.
    uint32_t reservedBlocks =
        (k.reservedKib * 1024 + 512 * g.pagesPerBlock - 1) / (512 * g.pagesPerBlock);
    // Both modes run on the same player, reserve mode first. The second format overwrites the
    // first, and the scan is repeated before each.
    for (int reserve : {1, 0}) {
      SCOPED_TRACE(reserve ? "reserve mode" : "measured mode");
      ASSERT_EQ(Scan(k.type), 0);
      if (k.type == 12 && reserve) {
        // 9126 blocks: 36 tag reads, the last from block 8960.
        auto tags = Commands(player, kNand, 0x0C, 24);
        ASSERT_EQ(tags.size(), 36u);
        EXPECT_EQ(Le32(&tags.back().head[3]), 512u * 32 * 8960);
      }
      {
        ProgressWatcher watcher;
        ASSERT_EQ(QuickFormat(k.type, reserve, watcher.event()), 0);
        watcher.Stop();
        // Phase 7 closes twice: after the layout and after the format status.
        EXPECT_EQ(watcher.boundaries(),
                  (ProgressWatcher::Marks{{8, 0.0}, {8, 100.0}, {7, 0.0}, {7, 100.0}, {7, 100.0}}))
            << Seen(watcher.seen());
        for (auto [phase, progress] : watcher.seen()) {
          EXPECT_GE(progress, 0.0);
          EXPECT_LE(progress, 100.0) << "phase " << phase;
        }
      }
      EXPECT_EQ(Progress(), std::make_pair(7ul, 100.0));
      USER_DATA data{};
      // After a successful format, VlynGetStatus returns 1 and reports formatStatus 1.
      ASSERT_EQ(VlynGetStatus(&data), 1);
      EXPECT_EQ(data.formatStatus, 1u);
      EXPECT_EQ(data.blocked, 1u);
      uint32_t lastBlock = uint32_t(kRows[k.type].lastSector) / g.pagesPerBlock;
      // Loading lastBlock + 3 blocks from 0 covers the CIS block, the logical blocks and the blank
      // block that ExpectLayoutOnFlash checks last.
      FlashImage flash = FlashImage::Load(player, k.type, 0, lastBlock + 3);
      uint32_t size = PartitionSize(k.type, reserve, reservedBlocks, k.systemBlocks);
      if (k.type == 3) {
        EXPECT_EQ(size, reserve ? 13927u : 15815u);
      }
      ExpectLayoutOnFlash(flash, k.type, size);
      // The system area is not touched.
      EXPECT_EQ(FlashImage::Load(player, k.type, g.blockCount - k.systemBlocks).bytes(),
                tail.bytes());
      // Stops at the first failing case so that later rows do not pile up unrelated failures.
      if (HasFailure()) return;
    }
  }
}

TEST_F(ConformQuickFormat, Statuses) {
  TempPlayer player(PlayerConfig(4));
  player.setReservedKilobytes(256);
  Connection c;
  ASSERT_TRUE(c.ok());
  VlynSetPhase(1, 0.0, nullptr);
  VlynSetProgress(30.0);
  // An unknown type returns 8 without reporting any phase, so the preset phase 1 at 30 stays in
  // place.
  EXPECT_EQ(QuickFormat(36, 1), 8);
  EXPECT_EQ(Progress(), std::make_pair(1ul, 30.0)) << "no phase report";
  // Without a scan the call returns 4 and block 0 stays erased.
  EXPECT_EQ(QuickFormat(4, 1), 4) << "no scan";
  EXPECT_TRUE(FlashImage::Load(player, 4).BlockIs(0, 0xFF));
  // A reservation as large as the whole partition.
  player.setReservedKilobytes(16000);
  ASSERT_EQ(Scan(4), 0);
  EXPECT_EQ(QuickFormat(4, 1), 4);
  EXPECT_TRUE(Commands(player, kNand, 0x00, 15).empty()) << "nothing written";
}

TEST_F(ConformQuickFormat, MeasuredModeWithEveryLogicalBlockTakenIsRefused) {
  TempPlayer player(PlayerConfig(4));
  FlashImage flash = FlashImage::Erased(4);
  // No reservation is set, so only measured mode applies. With 1000 of 1024 blocks taken, nothing
  // is left for the drive and the call returns 4 before writing.
  for (uint32_t b = 24; b < 1024; ++b) flash.MarkSystem(b, 0xFF);  // 1000 system blocks
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(4), 0);
  EXPECT_EQ(QuickFormat(4, 0), 4);
  EXPECT_TRUE(Commands(player, kNand, 0x00, 15).empty()) << "nothing written";
}

TEST_F(ConformQuickFormat, Fat16RowWithTooFewClustersIsRefused) {
  TempPlayer player(PlayerConfig(8));
  player.setReservedKilobytes(14608);
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(8), 0);
  // Row 8 is the first FAT16 row. This reservation shrinks it below the cluster count the format
  // accepts, so it returns 4 without writing.
  EXPECT_EQ(QuickFormat(8, 1), 4);
  EXPECT_TRUE(Commands(player, kNand, 0x00, 15).empty()) << "nothing written";
}

TEST_F(ConformQuickFormat, DeviceVersionFailure) {
  TempPlayer player(PlayerConfig(4, {{"deviceVersion", nullptr}}));
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(4), 0);
  VlynSetPhase(2, 0.0, nullptr);
  // A failed device version check returns 3 before any phase report, so phase 2 remains.
  EXPECT_EQ(QuickFormat(4, 1), 3);
  EXPECT_EQ(Progress().first, 2ul) << "no phase report";
}

TEST_F(ConformQuickFormat, ErasesOnlyTheFirstZoneThenWritesAndReadsBackEachSector) {
  TempPlayer player(PlayerConfig(5));
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(5), 0);
  ASSERT_EQ(QuickFormat(5, 1), 0);
  auto erases = Commands(player, kNand, 0x04, 15);
  // Blocks 1..1023 in the erase pass, then the CIS block 0 by the writer.
  ASSERT_EQ(erases.size(), 1024u);
  // Erase addresses are byte addresses of whole 32-page blocks: block i + 1 starts at (i + 1) × 32
  // × 512.
  for (size_t i = 0; i < 1023; ++i) EXPECT_EQ(Le32(&erases[i].head[3]), (i + 1) * 32u * 512u);
  EXPECT_EQ(Le32(&erases.back().head[3]), 0u);

  // Then the card information page, and each sector written and read back.
  std::vector<Bytes> nand;
  for (const Packet& p : Writes(player))
    if (p.length != 512 + 16 && p.head.size() >= 2 && p.head[1] == kNand) nand.push_back(p.head);
  auto cis = std::find_if(nand.begin(), nand.end(), [](const Bytes& h) { return h[0] == 0x00; });
  ASSERT_NE(cis, nand.end());
  ASSERT_EQ(cis[-1][0], 0x04) << "CIS block erased right before";
  const Bytes& w = *cis;
  ASSERT_EQ(w.size(), 15u);
  EXPECT_EQ(w[2], 0x40);
  EXPECT_EQ(Le32(&w[3]), 0u);
  EXPECT_EQ(Le16(&w[9]), 528);
  EXPECT_EQ(w[12], 0);
  EXPECT_EQ(w[7] | w[8] | w[11] | w[13] | w[14], 0);
  // After the CIS write come 96 pairs of write and read-back, one pair per sector 0-95 (row 5's
  // lastSector is 95).
  ASSERT_EQ(size_t(nand.end() - cis), 1 + 2 * 96u);
  for (uint32_t n = 0; n < 96; ++n) {
    const Bytes& write = cis[1 + 2 * n];
    const Bytes& read = cis[2 + 2 * n];
    // Sectors fill block 1 onward without gaps, so sector n is at page 32 + n counted from the
    // start of the flash.
    uint32_t address = (32 + n) * 512;
    EXPECT_EQ(write[0], 0x00);
    EXPECT_EQ(Le32(&write[3]), address) << n;
    ASSERT_EQ(read.size(), 21u);
    EXPECT_EQ(read[0], 0x03);
    EXPECT_EQ(read[2], 0x80);
    EXPECT_EQ(Le32(&read[3]), address) << n;
    EXPECT_EQ(Le16(&read[9]), 528);
    EXPECT_EQ(Le24(&read[12]), 1u);
    // One page: 528 / 64 rounded up gives 9, in line with 264 and 66 in the programming test.
    EXPECT_EQ(Le24(&read[15]), 9u);
  }
}

TEST_F(ConformQuickFormat, FirstZoneOfEightPageRows) {
  struct Case {
    int type;
    uint32_t zone;
  };
  for (Case k : {Case{1, 256}, Case{2, 512}}) {
    SCOPED_TRACE(k.type);
    TempPlayer player(PlayerConfig(k.type));
    Connection c;
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(Scan(k.type), 0);
    ASSERT_EQ(QuickFormat(k.type, 1), 0);
    auto erases = Commands(player, kNand, 0x04, 15);
    // Only the first zone is erased: blocks 1 to zone − 1, then the CIS block 0 at the end.
    ASSERT_EQ(erases.size(), size_t(k.zone));  // free blocks 1..zone-1, then the CIS block
    // The last erase of the pass is block zone − 1, at 8 pages of 512 bytes a block.
    EXPECT_EQ(Le32(&erases[k.zone - 2].head[3]), (k.zone - 1) * 8u * 512u);
  }
}

TEST_F(ConformQuickFormat, FormatStatusThatCannotBeRecorded) {
  TempPlayer player(PlayerConfig(4, {{"faults", {{"controlFail", {0x222004}}}}}));
  // The driver is opened directly instead of through Connection.
  ASSERT_EQ(VlynOpenDriverNoBlockEx(DEVICE_STATUS_NORMAL), 1);
  ASSERT_EQ(Scan(4), 0);
  {
    ProgressWatcher watcher;
    // The format still returns 4 even though every phase closes and the layout is written, because
    // the format status cannot be recorded.
    EXPECT_EQ(QuickFormat(4, 1, watcher.event()), 4);
    watcher.Stop();
    EXPECT_EQ(watcher.boundaries(),
              (ProgressWatcher::Marks{{8, 0.0}, {8, 100.0}, {7, 0.0}, {7, 100.0}, {7, 100.0}}));
  }
  EXPECT_EQ(Progress(), std::make_pair(7ul, 100.0));
  FlashImage block1 = FlashImage::Load(player, 4, 1, 1);
  // With no reservation set, sector 0 carries row 4's full base of 31959 sectors.
  EXPECT_EQ(Bytes(block1.page(1, 0), block1.page(1, 0) + 512), SectorImage(4, 0, 31959))
      << "the layout is on the flash";
  VlynCloseDriver();
}

TEST_F(ConformQuickFormat, UsesTheFlashTypeOfTheLastScan) {
  TempPlayer player(PlayerConfig(4));
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(4), 0);
  // The format follows the type of the last scan (4), not the type passed in (5), so the layout of
  // row 4 is expected.
  ASSERT_EQ(QuickFormat(5, 1), 0);
  FlashImage flash = FlashImage::Load(player, 4, 0, 6);
  ExpectLayoutOnFlash(flash, 4, kRows[4].size);
}

TEST_F(ConformQuickFormat, TooFewFreeBlocks) {
  // Type 0: the CIS block, two free blocks, then only system blocks; four
  // logical blocks are needed.
  TempPlayer player(PlayerConfig(0));
  FlashImage flash = FlashImage::Erased(0);
  for (uint32_t b = 3; b < 256; ++b) flash.MarkSystem(b, 0xFF);
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(0), 0);
  // Only two free blocks remain for four logical blocks, so the call returns 4. Blocks 1 and 2 are
  // already written with logical addresses 0 and 1 by then.
  EXPECT_EQ(QuickFormat(0, 1), 4);
  FlashImage after = FlashImage::Load(player, 0);
  EXPECT_EQ(after.spare(1, 0)[6], BlockAddress(0)[0]);
  EXPECT_EQ(after.spare(2, 0)[7], BlockAddress(1)[1]);
  // Byte offset 3 × 8 × kRaw is the start of block 3, the first system block.
  EXPECT_TRUE(std::equal(after.bytes().begin() + 3 * 8 * kRaw, after.bytes().end(),
                         flash.bytes().begin() + 3 * 8 * kRaw))
      << "system blocks untouched";
}

TEST_F(ConformQuickFormat, NoCisOrFreeBlockAtAll) {
  TempPlayer player(PlayerConfig(0));
  FlashImage flash = FlashImage::Erased(0);
  // A tag with 0x00 in its second byte makes the scan treat every block as cleared, leaving no CIS
  // block and no free block.
  for (uint32_t b = 0; b < 256; ++b) flash.SetTag(b, 0xFF, 0x00, 0xFF, 0xFF);
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(0), 0);  // every block cleared: no CIS block
  size_t before = Writes(player).size();
  EXPECT_EQ(QuickFormat(0, 1), 4);
  size_t pageWrites = 0;
  auto writes = Writes(player);
  for (size_t i = before; i < writes.size(); ++i)
    if (writes[i].head.size() >= 2 && writes[i].head[1] == kNand && writes[i].head[0] <= 1)
      ++pageWrites;
  EXPECT_EQ(pageWrites, 0u);
}

TEST_F(ConformQuickFormat, MeasuredModeKeepsClustersWithinTheFat) {
  // Type 24 without system blocks: (21000 x 32 - 43) sectors would give 20,993
  // clusters for a FAT of 82 x 256 entries; the size stops at 20,990 clusters.
  TempPlayer player(PlayerConfig(24));
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(24), 0);
  ASSERT_EQ(QuickFormat(24, 0), 0);
  // One boot sector, two FATs of 82 sectors, 16 root directory sectors (256 entries of 32 bytes),
  // 20990 clusters of 32 sectors, and 31. 82 × 256 FAT16 entries less the two reserved entries
  // give exactly 20990 clusters.
  const uint32_t size = 1 + 2 * 82 + 16 + 20990 * 32 + 31;
  FlashImage flash = FlashImage::Load(player, 24, 0, 2);
  const uint8_t* mbr = flash.page(1, 0);
  EXPECT_EQ(Le32(mbr + 458), size);
  FlashImage second = FlashImage::Load(player, 24, 2, 1);
  // The boot sector is sector 43 (hidden), in logical block 1, which is physical block 2, page 43
  // − 32 = 11. Offset 32 holds the 32-bit size and offset 22 holds the FAT length.
  EXPECT_EQ(Le32(second.page(2, 43 - 32) + 32), size);
  EXPECT_EQ(Le16(second.page(2, 43 - 32) + 22), 82);
}

TEST_F(ConformQuickFormat, FirstZoneFaults) {
  // Block 1's erase fails, block 2 does not keep what is programmed.
  TempPlayer player(PlayerConfig(4, {{"faults", {{"eraseFail", {1}}, {"programFail", {2}}}}}));
  FlashImage flash = FlashImage::Erased(4);
  // A non-erased byte in block 1, which cannot be erased, so the block cannot simply pass as
  // blank.
  flash.page(1, 0)[0] = 0x00;  // a stale page in the block that cannot be erased
  flash.Save(player);
  Connection c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(Scan(4), 0);
  // The call still succeeds: blocks 1 and 2 are retired by zeroing every spare byte on all 32
  // pages, and the layout moves up by two blocks.
  ASSERT_EQ(QuickFormat(4, 1), 0);
  FlashImage after = FlashImage::Load(player, 4);
  for (uint32_t p = 0; p < 32; ++p) {
    EXPECT_EQ(Bytes(after.spare(1, p), after.spare(1, p) + 16), Bytes(16, 0))
        << "retired 1, page " << p;
    EXPECT_EQ(Bytes(after.spare(2, p), after.spare(2, p) + 16), Bytes(16, 0))
        << "retired 2, page " << p;
  }
  // Logical blocks 0, 1, 2 in blocks 3, 4, 5.
  for (uint32_t k = 0; k < 3; ++k) {
    auto ba = BlockAddress(k);
    EXPECT_EQ(after.spare(3 + k, 0)[6], ba[0]) << k;
    EXPECT_EQ(after.spare(3 + k, 0)[7], ba[1]) << k;
    // The block address also sits in spare bytes 11-12 of every page, checked here on the last
    // page.
    EXPECT_EQ(after.spare(3 + k, 31)[11], ba[0]) << k;
  }
  Bytes mbr = SectorImage(4, 0, 31959);
  // Logical block 0 now starts at block 3 and holds the MBR with row 4's base size.
  EXPECT_EQ(Bytes(after.page(3, 0), after.page(3, 0) + 512), mbr);
}

}  // namespace
}  // namespace conform
