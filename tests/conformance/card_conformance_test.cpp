// Memory-card format and erase from outside: the layout in card.img, the
// packets on the wire, the progress value left behind.
#include <cmath>

#include "conformance.h"

namespace conform {
namespace {

// This is the first filter passed to Commands in each helper below, together with the opcode and
// packet length.
constexpr uint8_t kMmc = 2;

// card.img of `sectors` sectors whose first `filled` sectors hold 0xAA (the
// rest is left sparse and reads as zero).
void CreateCard(const TempPlayer& player, uint32_t sectors, uint32_t filled) {
  // Truncating, writing the filled sectors, then seeking to the last byte and writing one zero
  // sets the file size to sectors x 512. The gap in between reads as zero.
  std::ofstream out(player.file("card.img"), std::ios::binary | std::ios::trunc);
  Bytes fill(size_t(filled) * 512, 0xAA);
  out.write(reinterpret_cast<const char*>(fill.data()), std::streamsize(fill.size()));
  // The sector count is widened to streamoff before multiplying, so large cards do not overflow 32
  // bits.
  out.seekp(std::streamoff(sectors) * 512 - 1);
  out.put(0);
}

Bytes ReadSectors(const TempPlayer& player, uint32_t first, uint32_t count) {
  std::ifstream in(player.file("card.img"), std::ios::binary);
  in.seekg(std::streamoff(first) * 512);
  // The buffer starts zeroed, so a range past the end of the image reads as zeros.
  Bytes out(size_t(count) * 512);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  return out;
}

nlohmann::json CardPlayer(uint32_t sectors, uint32_t eraseUnit) {
  // No "attribute" key is given, so only the size and erase unit are configured.
  return PlayerConfig(4, {{"card", {{"sectors", sectors}, {"eraseUnit", eraseUnit}}}});
}

// Block numbers addressed by the single-block writes, in order.
std::vector<uint32_t> WrittenBlocks(const TempPlayer& player) {
  std::vector<uint32_t> out;
  // Opcode 8 with 12-byte packets selects single-block writes. The byte address at bytes 6-9
  // divided by 512 gives the block number.
  for (const Packet& p : Commands(player, kMmc, 8, 12)) out.push_back(Le32(&p.head[6]) / 512);
  return out;
}

struct Erase {
  uint32_t first, last;
};
std::vector<Erase> Erases(const TempPlayer& player) {
  std::vector<Erase> out;
  for (const Packet& p : Commands(player, kMmc, 10, 18)) {
    const Bytes& h = p.head;
    EXPECT_EQ(h[2], 0x40);
    // Besides the direction 0x40, every padding byte is checked to be zero: the unit and reserved
    // header bytes, and the two bytes after each address.
    EXPECT_EQ(h[3] | h[4] | h[5] | h[10] | h[11] | h[16] | h[17], 0);
    out.push_back({Le32(&h[6]) / 512, Le32(&h[12]) / 512});
  }
  return out;
}

struct CardLayout {
  bool fat16;
  uint32_t fatSectors, totalSectors, partition;
};

// FAT sized to hold every cluster of the data area plus the two reserved
// entries; a FAT12 volume's sector count kept at 4,084 clusters at most.
CardLayout ExpectedLayout(uint32_t sectors) {
  CardLayout l;
  // Sector 0 holds the MBR and the partition starts at sector 1 (see ExpectedMbr), so it spans the
  // rest of the card.
  l.partition = sectors - 1;
  l.fat16 = l.partition > 131072;
  // 0.03125 is 1/32, one cluster per 32 sectors as set in the boot sector. Example: 125,440
  // sectors give partition 125,439, so ceil(3,919.97) = 3,920 clusters and ceil(3,920 x 1.5 / 512)
  // = 12 FAT sectors.
  uint32_t clusters = uint32_t(std::ceil(l.partition * 0.03125));
  l.fatSectors = uint32_t(std::ceil(clusters * (l.fat16 ? 2.0 : 1.5) / 512));
  // 17 is the reserved boot sector plus 16 root directory sectors (256 entries x 32 bytes / 512),
  // and there are two FAT copies. For 125,440 sectors, (125,439 - 17 - 24) / 32 = 3,918.
  auto dataClusters = [&](uint32_t f) { return (l.partition - 17 - 2 * f) / 32; };
  for (;; ++l.fatSectors) {
    // A FAT16 sector holds 256 two-byte entries, and a FAT12 sector 4,096 bits / 12 = 341 entries.
    // For the example, 12 sectors give 4,096 entries, at least 3,918 + 2, so the loop stops at 12.
    uint32_t entries = l.fat16 ? l.fatSectors * 256 : l.fatSectors * 4096 / 12;
    if (entries >= dataClusters(l.fatSectors) + 2) break;
  }
  l.totalSectors = l.partition;
  if (!l.fat16 && dataClusters(l.fatSectors) > 4084)
    l.totalSectors = 17 + 2 * l.fatSectors + 4084 * 32 + 31;
  return l;
}

Bytes ExpectedMbr(const CardLayout& l) {
  Bytes s(512, 0);
  s[0x1BE] = 0x80;
  s[0x1C2] = l.fat16 ? 0x06 : 0x01;
  s[0x1C6] = 1;
  // The MBR records the full partition size, not the capped totalSectors, as a little-endian
  // 32-bit count.
  for (int i = 0; i < 4; ++i) s[0x1CA + i] = uint8_t(l.partition >> (8 * i));
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

Bytes ExpectedBootSector(const CardLayout& l) {
  Bytes s(512, 0);
  s[0] = 0xEB;
  s[2] = 0x90;
  for (int i = 3; i < 11; ++i) s[i] = ' ';
  s[0x0C] = 2;  // 512
  s[0x0D] = 32;
  s[0x0E] = 1;
  s[0x10] = 2;
  s[0x12] = 1;  // 256
  // Counts up to 65,535 go in the 16-bit field at 0x13. Larger ones leave it zero and use the
  // 32-bit field at 0x20.
  if (l.totalSectors < 65536) {
    s[0x13] = uint8_t(l.totalSectors);
    s[0x14] = uint8_t(l.totalSectors >> 8);
  } else {
    for (int i = 0; i < 4; ++i) s[0x20 + i] = uint8_t(l.totalSectors >> (8 * i));
  }
  s[0x15] = 0xF8;
  // FAT size is a 16-bit little-endian field.
  s[0x16] = uint8_t(l.fatSectors);
  s[0x17] = uint8_t(l.fatSectors >> 8);
  s[0x18] = 1;
  s[0x1A] = 1;
  s[0x1C] = 1;
  s[0x26] = 0x29;
  for (int i = 0x2B; i < 0x36; ++i) s[i] = ' ';
  std::memcpy(&s[0x36], l.fat16 ? "FAT16   " : "FAT12   ", 8);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
  return s;
}

TEST(ConformCardLayout, WorkedSizesKeepTheirFatSize) {
  EXPECT_EQ(ExpectedLayout(125440).fatSectors, 12u);
  EXPECT_FALSE(ExpectedLayout(125440).fat16);
  EXPECT_EQ(ExpectedLayout(250880).fatSectors, 31u);
  EXPECT_TRUE(ExpectedLayout(250880).fat16);
}

TEST(ConformCardFormat, LayoutForCardSizes) {
  for (uint32_t sectors :
       {32768u, 65536u, 65537u, 125440u, 130800u, 131072u, 131073u, 131074u, 250880u, 1000000u}) {
    SCOPED_TRACE(sectors);
    TempPlayer player(CardPlayer(sectors, 32));
    CardLayout l = ExpectedLayout(sectors);
    // MBR, boot sector, two FAT copies and 16 root directory sectors: 2 x fatSectors + 18.
    uint32_t written = 2 * l.fatSectors + 18;
    // The 0xAA fill goes four sectors past the written area, so both a missing write and a write
    // that runs too far show up.
    CreateCard(player, sectors, written + 4);
    Connection c;
    ASSERT_TRUE(c.ok());
    double progress = 0.0;
    ASSERT_EQ(VlynMMCFormat(0, sectors, &progress), 1);
    EXPECT_EQ(progress, 100.0);

    Bytes card = ReadSectors(player, 0, written + 1);
    auto sector = [&](uint32_t n) {
      return Bytes(card.begin() + n * 512, card.begin() + (n + 1) * 512);
    };
    EXPECT_EQ(sector(0), ExpectedMbr(l));
    EXPECT_EQ(sector(1), ExpectedBootSector(l));
    Bytes head(512, 0);
    head[0] = 0xF8;
    head[1] = head[2] = 0xFF;
    if (l.fat16) head[3] = 0xFF;
    // Every FAT sector is zero except the first of each copy. That one starts with media byte F8
    // and FF bytes, with one more FF for FAT16.
    for (uint32_t n = 2; n < written; ++n) {
      bool isHead = n == 2 || n == l.fatSectors + 2;
      ASSERT_EQ(sector(n), isHead ? head : Bytes(512, 0)) << "sector " << n;
    }
    // The first data sector must keep its 0xAA fill.
    EXPECT_EQ(sector(written), Bytes(512, 0xAA)) << "data area not written";

    // Single-block writes only, in the documented order.
    std::vector<uint32_t> order = {0, 1};
    for (uint32_t n = 2; n <= 2 * l.fatSectors + 1; ++n) order.push_back(n);
    // The head sector of each FAT copy is written a second time, after all FAT sectors have been
    // zeroed.
    order.push_back(2);
    order.push_back(l.fatSectors + 2);
    for (uint32_t n = 2 * l.fatSectors + 2; n <= 2 * l.fatSectors + 17; ++n) order.push_back(n);
    EXPECT_EQ(WrittenBlocks(player), order);
    // Opcode 9 with 15-byte packets would be multi-block writes, and there must be none.
    EXPECT_TRUE(Commands(player, kMmc, 9, 15).empty());
  }
}

TEST(ConformCardFormat, SizesWithoutRoomAreRefused) {
  TempPlayer player(CardPlayer(32768, 32));
  CreateCard(player, 32768, 4);
  Connection c;
  ASSERT_TRUE(c.ok());
  for (uint32_t sectors : {0u, 1u, 2097332u}) {
    double progress = 0.0;
    // Each size is refused before any write reaches the card.
    EXPECT_EQ(VlynMMCFormat(0, sectors, &progress), 0) << sectors;
  }
  EXPECT_TRUE(WrittenBlocks(player).empty());
  // The image keeps its 0xAA fill.
  EXPECT_EQ(ReadSectors(player, 0, 1), Bytes(512, 0xAA));
}

TEST(ConformCardFormat, CardRefusingWritesStopsAtTheFirst) {
  TempPlayer player(PlayerConfig(4));  // no card
  Connection c;
  ASSERT_TRUE(c.ok());
  double progress = 0.0;
  EXPECT_EQ(VlynMMCFormat(0, 32768, &progress), 0);
  // Progress is 100 even on failure, and only the first single-block write was tried.
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(WrittenBlocks(player).size(), 1u);
}

struct EraseCase {
  // erased is the number of sectors from block 0 that the call must zero.
  uint32_t sectors, eraseUnit, erased;
};

TEST(ConformCardErase, FileSystemSectorsByCardSize) {
  const EraseCase cases[] = {
      {32768, 32, 64}, {2048, 20, 32},  {32768, 0, 64},   {1000, 16, 48},    {8192, 16, 48},
      {10240, 16, 64}, {67584, 16, 96}, {131072, 16, 96}, {133120, 16, 128}, {2048, 32, 32},
  };
  for (const EraseCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.sectors) + " sectors, erase unit " + std::to_string(k.eraseUnit));
    TempPlayer player(CardPlayer(k.sectors, k.eraseUnit));
    CreateCard(player, k.sectors, k.erased + 8);
    Connection c;
    ASSERT_TRUE(c.ok());
    double progress = 0.0;
    ASSERT_EQ(VlynMMCEraseFileSystemSectors(0, k.sectors, &progress), 1);
    EXPECT_EQ(progress, 100.0);
    // First the erase unit is asked for.
    auto detects = Commands(player, kMmc, 0, 6);
    // Exactly one detect packet is sent, to get the erase unit.
    ASSERT_EQ(detects.size(), 1u);
    std::vector<Erase> erases = Erases(player);
    // Whole erase units are erased by command, and an erase unit of 0 means no erase commands at
    // all.
    uint32_t commands = k.eraseUnit ? k.erased / k.eraseUnit : 0;
    ASSERT_EQ(erases.size(), commands);
    for (uint32_t i = 0; i < commands; ++i) {
      EXPECT_EQ(erases[i].first, i * k.eraseUnit);
      EXPECT_EQ(erases[i].last, (i + 1) * k.eraseUnit - 1);
    }
    std::vector<uint32_t> leftovers;
    for (uint32_t b = commands * k.eraseUnit; b < k.erased; ++b) leftovers.push_back(b);
    // The remainder past the last whole unit is cleared by single-block writes, in ascending
    // order.
    EXPECT_EQ(WrittenBlocks(player), leftovers);
    EXPECT_EQ(ReadSectors(player, 0, k.erased), Bytes(size_t(k.erased) * 512, 0));
    // The sector just after the cleared range keeps its fill.
    EXPECT_EQ(ReadSectors(player, k.erased, 1), Bytes(512, 0xAA));
  }
}

TEST(ConformCardErase, AllBlocks) {
  // For 1,000 sectors with unit 32, 31 erases cover blocks 0-991 and 8 blocks are written singly.
  // With unit 0, all 100 blocks are written.
  for (EraseCase k : {EraseCase{1000, 32, 1000}, EraseCase{100, 0, 100}}) {
    SCOPED_TRACE(k.eraseUnit);
    TempPlayer player(CardPlayer(k.sectors, k.eraseUnit));
    CreateCard(player, k.sectors, k.sectors);
    Connection c;
    ASSERT_TRUE(c.ok());
    double progress = 0.0;
    ASSERT_EQ(VlynMMCEraseAllBlocks(0, k.sectors, &progress), 1);
    EXPECT_EQ(progress, 100.0);
    uint32_t commands = k.eraseUnit ? k.sectors / k.eraseUnit : 0;
    std::vector<Erase> erases = Erases(player);
    ASSERT_EQ(erases.size(), commands);
    if (commands) {
      EXPECT_EQ(erases.back().last, commands * k.eraseUnit - 1);
    }
    EXPECT_EQ(WrittenBlocks(player).size(), k.sectors - commands * k.eraseUnit);
    EXPECT_EQ(ReadSectors(player, 0, k.sectors), Bytes(size_t(k.sectors) * 512, 0));
  }
}

TEST(ConformCardErase, WholeCardOfWorkedSize) {
  TempPlayer player(CardPlayer(250880, 32));
  CreateCard(player, 250880, 2);
  Connection c;
  ASSERT_TRUE(c.ok());
  double progress = 0.0;
  ASSERT_EQ(VlynMMCEraseAllBlocks(0, 250880, &progress), 1);
  EXPECT_EQ(progress, 100.0);
  std::vector<Erase> erases = Erases(player);
  // 250,880 / 32 = 7,840 with no remainder, so there are no single-block writes. The last erase
  // covers 250,848-250,879.
  ASSERT_EQ(erases.size(), 7840u);
  EXPECT_EQ(erases.back().first, 250848u);
  EXPECT_EQ(erases.back().last, 250879u);
  EXPECT_TRUE(WrittenBlocks(player).empty());
  EXPECT_EQ(ReadSectors(player, 0, 2), Bytes(1024, 0));
}

TEST(ConformCardErase, NullProgressIsSkipped) {
  TempPlayer player(CardPlayer(2048, 32));
  Connection c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, 2048, nullptr), 1);
  EXPECT_EQ(VlynMMCEraseAllBlocks(0, 2048, nullptr), 1);
  EXPECT_EQ(VlynMMCFormat(0, 2048, nullptr), 1);
  // The format runs last, so sector 0 ends up holding its MBR.
  EXPECT_EQ(ReadSectors(player, 0, 1), ExpectedMbr(ExpectedLayout(2048)));
}

TEST(ConformCardErase, FileSystemSectorsWithoutACard) {
  TempPlayer player(PlayerConfig(4));
  Connection c;
  ASSERT_TRUE(c.ok());
  double progress = 0.0;
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, 32768, &progress), 0);
  EXPECT_EQ(progress, 100.0);
  std::vector<Erase> erases = Erases(player);
  // Detect fails without a card, so the default erase unit of 32 is used. The first erase fails
  // and nothing follows.
  ASSERT_EQ(erases.size(), 1u) << "stops at the first failed command";
  EXPECT_EQ(erases[0].last, 31u) << "the default erase unit of 32";
}

TEST(ConformCardErase, FailingEraseStopsWithProgressAt100) {
  TempPlayer player(PlayerConfig(4));  // no card: every command answers status 5
  Connection c;
  ASSERT_TRUE(c.ok());
  double progress = 0.0;
  EXPECT_EQ(VlynMMCEraseAllBlocks(0, 1000, &progress), 0);
  EXPECT_EQ(progress, 100.0);
  // Only one erase command is sent before the call gives up.
  EXPECT_EQ(Erases(player).size(), 1u);
}

}  // namespace
}  // namespace conform
