// Card format and erase: the layout by card size, the commands on the wire,
// progress, failures, and the written file system against fsck.fat and mtools.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fat_check.h"
#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/card/card_layout.h"
#include "vlyn/frame/packet.h"
#include "vlyn_emu/inspect.h"

namespace vlyn {
namespace {

namespace inspect = emu::inspect;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// --- Layout by card size ---

struct PlanCase {
  // Each case gives a card size in sectors and whether PlanCardFormat accepts it; fat16,
  // volumeSectors and fatSectors are checked only for accepted sizes, so refused cases leave them
  // at zero.
  uint64_t sectors;
  bool ok;
  bool fat16 = false;
  uint32_t volumeSectors = 0;
  uint32_t fatSectors = 0;
};

class CardPlan : public ::testing::TestWithParam<PlanCase> {};

// The ASSERT stops a refused size before any layout field is read; every accepted case expects the
// partition to cover all sectors but one, e.g. 125440 gives 125439.
TEST_P(CardPlan, LayoutForSize) {
  const PlanCase& c = GetParam();
  CardFormatLayout layout{};
  ASSERT_EQ(PlanCardFormat(c.sectors, &layout), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(layout.fat16, c.fat16);
  EXPECT_EQ(layout.partitionSectors, uint32_t(c.sectors - 1));
  EXPECT_EQ(layout.volumeSectors, c.volumeSectors);
  EXPECT_EQ(layout.fatSectors, c.fatSectors);
}

// Each case is named by its size through std::to_string, so every size in the list must be
// distinct.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CardPlan,
    ::testing::Values(
        // The worked sizes keep their FAT sizes.
        PlanCase{125440, true, false, 125439, 12}, PlanCase{250880, true, true, 250879, 31},
        // One entry short with the estimate: the next FAT size.
        PlanCase{65537, true, false, 65536, 7}, PlanCase{65536, true, false, 65535, 7},
        PlanCase{32768, true, false, 32767, 4},
        // FAT12 volumes declare at most 4,084 clusters' worth of sectors.
        PlanCase{130761, true, false, 130760, 12}, PlanCase{130762, true, false, 130760, 12},
        PlanCase{130800, true, false, 130760, 12}, PlanCase{131072, true, false, 130760, 12},
        PlanCase{131073, true, false, 130760, 12}, PlanCase{131074, true, true, 131073, 17},
        PlanCase{1000000, true, true, 999999, 123},
        // The smallest card with one cluster, and the largest FAT16 volume.
        PlanCase{52, true, false, 51, 1}, PlanCase{2097331, true, true, 2097330, 257},
        // Refused: no room for a cluster, more than 65,524 clusters, 4 GiB.
        PlanCase{0, false, false, 0, 0}, PlanCase{1, false, false, 0, 0},
        PlanCase{2, false, false, 0, 0}, PlanCase{51, false, false, 0, 0},
        PlanCase{2097332, false, false, 0, 0}, PlanCase{8388608, false, false, 0, 0},
        PlanCase{uint64_t(1) << 32, false, false, 0, 0}),
    [](const auto& info) { return std::to_string(info.param.sectors); });

TEST(CardPlan, EveryAcceptedSizeHoldsItsClustersAndReadsAsItsType) {
  // The step grows with the size, sectors / 7 + 13: 52, 72, 95 and on, so a few dozen sizes cover
  // the range from the smallest accepted card to beyond the largest FAT16 volume.
  for (uint64_t sectors = 52; sectors < 2200000; sectors += sectors / 7 + 13) {
    CardFormatLayout layout{};
    if (!PlanCardFormat(sectors, &layout)) {
      // Below 2097331 a refusal fails the test, since 52 is the smallest accepted size.
      EXPECT_GT(sectors, 2097331u);
      continue;
    }
    const uint64_t clusters =
        (layout.volumeSectors - CardOverheadSectors(layout.fatSectors)) / CARD_SECTORS_PER_CLUSTER;
    // A FAT16 entry takes 2 bytes, 256 per 512-byte sector; a FAT12 entry takes 12 bits, so 12 FAT
    // sectors hold 12 * 4096 / 12 = 4096 entries.
    const uint64_t entries =
        layout.fat16 ? layout.fatSectors * 256ull : layout.fatSectors * 4096ull / 12;
    // Two more entries than clusters, since FAT reserves its first two entries.
    EXPECT_GE(entries, clusters + 2) << sectors;
    // FAT12 is chosen exactly when the volume has at most 4084 clusters.
    EXPECT_EQ(layout.fat16, clusters > 4084) << sectors;
    EXPECT_GE(clusters, 1u) << sectors;
  }
}

// Each group brackets one step of the file-system area, e.g. 10239 sectors still gives 48 and
// 10240 gives 64.
TEST(CardLayout, FileSystemAreaBySize) {
  EXPECT_EQ(CardFileSystemSectors(2048), 32u);
  for (uint64_t s : {0ull, 2047ull, 4096ull, 10239ull}) EXPECT_EQ(CardFileSystemSectors(s), 48u);
  for (uint64_t s : {10240ull, 32768ull, 67583ull}) EXPECT_EQ(CardFileSystemSectors(s), 64u);
  for (uint64_t s : {67584ull, 131072ull, 133119ull}) EXPECT_EQ(CardFileSystemSectors(s), 96u);
  for (uint64_t s : {133120ull, 2097152ull, 8388608ull, 1ull << 33})
    EXPECT_EQ(CardFileSystemSectors(s), 128u);
}

// --- On the emulated player ---

class CardPlayer {
 public:
  // Opens the driver against a fresh emulated player and counts the trace lines already present,
  // so newWrites reports only what the test itself causes.
  explicit CardPlayer(uint32_t sectors, uint32_t eraseUnit = 32, json faults = json())
      : player_(Config(sectors, eraseUnit, std::move(faults))) {
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
    seen_ = inspect::traceLines(player_.dir()).size();
  }
  ~CardPlayer() { close(); }
  bool opened() const { return opened_; }
  // Idempotent; tests call it early to run later calls with no connection, and the destructor then
  // does nothing.
  void close() {
    if (opened_) VlynCloseDriver();
    opened_ = false;
  }
  const test::TempPlayer& player() const { return player_; }
  // The packets written since the last call (data phases included).
  std::vector<std::string> newWrites() {
    const auto lines = inspect::traceLines(player_.dir());
    std::vector<std::string> writes;
    for (size_t i = seen_; i < lines.size(); ++i) {
      if (lines[i].rfind("W ", 0) == 0) writes.push_back(lines[i]);
    }
    seen_ = lines.size();
    return writes;
  }
  // An unreadable range yields empty Bytes, so comparisons fail instead of dereferencing nothing.
  Bytes sectors(uint32_t first, uint32_t count) const {
    auto s = inspect::readCardSectors(player_.dir(), first, count);
    return s ? *s : Bytes();
  }

 private:
  static json Config(uint32_t sectors, uint32_t eraseUnit, json faults) {
    json config = {{"trace", true}, {"card", {{"sectors", sectors}, {"eraseUnit", eraseUnit}}}};
    if (!faults.is_null()) config["faults"] = std::move(faults);
    return config;
  }
  test::TempPlayer player_;
  bool opened_ = false;
  size_t seen_ = 0;
};

// Lowercase, two digits per byte, e.g. bytes 0x0A, 0x02 give "0a02", the form the trace uses.
std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Block numbers become byte addresses at offsets 6 and 12, e.g. ErasePacket(32, 63) carries 16384
// and 32256; the leading bytes give the "W 18 0a02" prefix that Erases filters on.
std::string ErasePacket(uint32_t first, uint32_t last) {
  Bytes p(18, 0);
  p[0] = 10;
  p[1] = 2;
  p[2] = 0x40;
  Put32(p.data() + 6, first * 512);
  Put32(p.data() + 12, last * 512);
  return "W 18 " + Hex(p);
}

// Same scheme with a 12-byte packet; its hex starts "080240", the prefix WrittenBlocks looks for.
std::string WritePacket(uint32_t block) {
  Bytes p(12, 0);
  p[0] = 8;
  p[1] = 2;
  p[2] = 0x40;
  Put32(p.data() + 6, block * 512);
  return "W 12 " + Hex(p);
}

// The blocks written with single-block writes, in order.
std::vector<uint32_t> WrittenBlocks(const std::vector<std::string>& writes) {
  std::vector<uint32_t> blocks;
  for (const auto& w : writes) {
    if (w.rfind("W 12 080240", 0) == 0) {
      // The address sits at packet offset 6, i.e. 12 hex digits after the 5-character "W 12 "
      // prefix; its 8 digits are 4 bytes that Get32 reads back as Put32 wrote them, then divided
      // by 512, e.g. 7168 gives block 14.
      const std::string address = w.substr(5 + 12, 8);
      Bytes b;
      for (size_t i = 0; i < 8; i += 2)
        b.push_back(uint8_t(std::stoul(address.substr(i, 2), nullptr, 16)));
      blocks.push_back(Get32(b.data()) / 512);
    }
  }
  return blocks;
}

std::vector<std::string> Erases(const std::vector<std::string>& writes) {
  std::vector<std::string> erases;
  for (const auto& w : writes) {
    if (w.rfind("W 18 0a02", 0) == 0) erases.push_back(w);
  }
  return erases;
}

// At 32768 sectors the file-system area is 64 sectors, so an erase unit of 32 gives exactly two
// erase commands and no zero writes; progress starts at 7 to show it is overwritten.
TEST(CardErase, FileSystemSectorsOf16MiBCardInTwoEraseCommands) {
  CardPlayer card(32768, 32);
  ASSERT_TRUE(card.opened());
  double progress = 7.0;
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, 32768, &progress), 1);
  EXPECT_EQ(progress, 100.0);
  const auto writes = card.newWrites();
  EXPECT_EQ(Erases(writes), (std::vector<std::string>{ErasePacket(0, 31), ErasePacket(32, 63)}));
  EXPECT_TRUE(WrittenBlocks(writes).empty());
}

// The area of a 2048-sector card is 32 sectors; one full unit of 20 is erased and the 12 leftover
// blocks 20 to 31 are written, leaving all 32 sectors zero.
TEST(CardErase, LeftoverBlocksAreWrittenWithZeros) {
  CardPlayer card(2048, 20);
  ASSERT_TRUE(card.opened());
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, 2048, nullptr), 1);
  const auto writes = card.newWrites();
  EXPECT_EQ(Erases(writes), (std::vector<std::string>{ErasePacket(0, 19)}));
  std::vector<uint32_t> leftover;
  for (uint32_t b = 20; b < 32; ++b) leftover.push_back(b);
  EXPECT_EQ(WrittenBlocks(writes), leftover);
  EXPECT_EQ(card.sectors(0, 32), Bytes(32 * 512, 0));
}

// With no erase unit nothing is erased by command; each of the 3000 blocks gets its own write, the
// last being 2999.
TEST(CardErase, EraseUnitZeroWritesEveryBlock) {
  CardPlayer card(3000, 0);
  ASSERT_TRUE(card.opened());
  double progress = 0;
  EXPECT_EQ(VlynMMCEraseAllBlocks(0, 3000, &progress), 1);
  EXPECT_EQ(progress, 100.0);
  const auto writes = card.newWrites();
  EXPECT_TRUE(Erases(writes).empty());
  EXPECT_EQ(WrittenBlocks(writes).size(), 3000u);
  EXPECT_EQ(WrittenBlocks(writes).back(), 2999u);
}

// 250880 / 32 = 7840 erase commands, the last covering 250848 to 250879.
TEST(CardErase, WholeCardInEraseUnits) {
  CardPlayer card(250880, 32);
  ASSERT_TRUE(card.opened());
  double progress = 0;
  EXPECT_EQ(VlynMMCEraseAllBlocks(0, 250880, &progress), 1);
  EXPECT_EQ(progress, 100.0);
  const auto writes = card.newWrites();
  const auto erases = Erases(writes);
  ASSERT_EQ(erases.size(), 7840u);
  EXPECT_EQ(erases.front(), ErasePacket(0, 31));
  EXPECT_EQ(erases.back(), ErasePacket(250848, 250879));
  EXPECT_TRUE(WrittenBlocks(writes).empty());
}

// Closing the driver first makes the first command fail; the call returns 0 yet still reports 100.
TEST(CardErase, FailedEraseStopsAndStillEndsAt100) {
  CardPlayer card(250880, 32);
  ASSERT_TRUE(card.opened());
  card.close();
  double progress = 3.0;
  // No connection: the first erase command fails.
  EXPECT_EQ(VlynMMCEraseAllBlocks(0, 250880, &progress), 0);
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, 250880, nullptr), 0);
}

TEST(CardFormat, WritesTheLayoutBlockByBlockInOrder) {
  CardPlayer card(125440);
  ASSERT_TRUE(card.opened());
  double progress = 0;
  EXPECT_EQ(VlynMMCFormat(0, 125440, &progress), 1);
  EXPECT_EQ(progress, 100.0);
  // Blocks 2 to 25 are 24 blocks, twice the 12 FAT sectors this size plans; blocks 2 and 14,
  // twelve apart, are written a second time before 26 to 41.
  std::vector<uint32_t> expected = {0, 1};
  for (uint32_t b = 2; b <= 25; ++b) expected.push_back(b);
  expected.push_back(2);
  expected.push_back(14);
  for (uint32_t b = 26; b <= 41; ++b) expected.push_back(b);
  EXPECT_EQ(WrittenBlocks(card.newWrites()), expected);  // 2F + 20 writes

  const Bytes mbr = card.sectors(0, 1);
  // The first partition entry: active flag, type byte, start at sector 1 and 125439 sectors, then
  // the 0x55 signature byte.
  EXPECT_EQ(mbr[0x1BE], 0x80);
  EXPECT_EQ(mbr[0x1C2], 0x01);
  EXPECT_EQ(Get32(mbr.data() + 0x1C6), 1u);
  EXPECT_EQ(Get32(mbr.data() + 0x1CA), 125439u);
  EXPECT_EQ(mbr[0x1FE], 0x55);
  const Bytes boot = card.sectors(1, 1);
  // Standard boot-sector fields: 512 bytes per sector, 32 sectors per cluster, 1 reserved sector,
  // 2 FATs and 256 root entries.
  const Bytes head = {0xEB, 0x00, 0x90, ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                      ' ',  0,    2,    32,  1,   0,   2,   0,   1};
  EXPECT_EQ(Bytes(boot.begin(), boot.begin() + head.size()), head);
  // The 16-bit sector count is zero, so the 32-bit count at 0x20 carries the size; the FAT size
  // matches the planned 12 sectors.
  EXPECT_EQ(Get16(boot.data() + 0x13), 0u);
  EXPECT_EQ(Get32(boot.data() + 0x20), 125439u);
  EXPECT_EQ(Get16(boot.data() + 0x16), 12u);
  EXPECT_EQ(boot[0x26], 0x29);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data() + 0x2B), 19),
            "           FAT12   ");
  EXPECT_EQ(card.sectors(2, 1)[3], 0x00);
  EXPECT_EQ(card.sectors(14, 1)[0], 0xF8);
}

// The player's card stays 4096 sectors; only the size passed to VlynMMCFormat is refused, and it
// must write nothing yet still report 100.
TEST(CardFormat, RefusedSizesWriteNothing) {
  for (uint32_t sectors : {0u, 1u, 51u, 2097332u}) {
    CardPlayer card(4096);
    ASSERT_TRUE(card.opened());
    double progress = 0;
    EXPECT_EQ(VlynMMCFormat(0, sectors, &progress), 0) << sectors;
    EXPECT_EQ(progress, 100.0);
    EXPECT_TRUE(card.newWrites().empty()) << sectors;
  }
}

TEST(CardFormat, CardThatRefusesWritesFailsAfterTheFirstWrite) {
  // The player is gone from the second transfer on: the format's first
  // packet goes out, its data phase fails.
  CardPlayer card(125440, 32, json{{"unplugAt", 2}});
  ASSERT_TRUE(card.opened());
  double progress = 0;
  EXPECT_EQ(VlynMMCFormat(0, 125440, &progress), 0);
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(card.newWrites(), std::vector<std::string>{WritePacket(0)});
}

// --- The written file system against fsck.fat and mtools ---

class CardFileSystem : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CardFileSystem, ToolsAcceptTheFormattedCard) {
  if (!test::FatToolsAvailable()) GTEST_SKIP() << "fsck.fat or mtools not installed";
  const uint32_t sectors = GetParam();
  CardPlayer card(sectors);
  ASSERT_TRUE(card.opened());
  // Something to erase first: old contents in the file-system area.
  Bytes junk(512, 0x5A);
  // 140 junk blocks cover the file-system area at every tested size, since that area is at most
  // 128 sectors.
  for (uint32_t b = 0; b < 140; ++b) ASSERT_EQ(VlynMMCWriteBlock(0, b, junk.data()), 1);
  EXPECT_EQ(VlynMMCEraseFileSystemSectors(0, sectors, nullptr), 1);
  EXPECT_EQ(VlynMMCFormat(0, sectors, nullptr), 1);
  card.close();

  CardFormatLayout layout{};
  ASSERT_TRUE(PlanCardFormat(sectors, &layout));
  const auto image = card.player().file("card.img");
  // The tools must see the FAT type the plan chose, and CheckFatVolume returns an empty string
  // when it finds nothing to report.
  EXPECT_EQ(test::FatTypeOf(image, 512), layout.fat16 ? "FAT16" : "FAT12");
  EXPECT_EQ(test::CheckFatVolume(image, 512), "");
}

// The sizes straddle the FAT12 limit between 131073 and 131074 seen in the plan cases.
INSTANTIATE_TEST_SUITE_P(Sizes, CardFileSystem,
                         ::testing::Values(32768u, 65536u, 65537u, 125440u, 130800u, 131072u,
                                           131073u, 131074u, 250880u, 1000000u));

}  // namespace
}  // namespace vlyn
