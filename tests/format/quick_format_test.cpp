// The quick format on the emulated player: the NAND passes (first-zone erase,
// layout writer with read-back and retirement) and the card passes, phases and
// statuses, and the formatted drives against fsck.fat and mtools.
#include "vlyn/format/quick_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fat_check.h"
#include "flash_drive_image.h"
#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/card/card_layout.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/ecc.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/format/layout.h"
#include "vlyn/format/layout_writer.h"
#include "vlyn/frame/media_slots.h"
#include "vlyn/frame/packet.h"
#include "vlyn_emu/inspect.h"

namespace vlyn {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One hash per flash block of flash.img.
std::vector<size_t> BlockHashes(const fs::path& image, uint32_t pagesPerBlock) {
  // Returns no hashes when the image can't be opened or mapped; otherwise one hash per whole
  // block, each page taken as 528 bytes (512 data bytes plus the 16-byte spare area that RawPage
  // and ExpectRetired read from offset 512).
  std::vector<size_t> hashes;
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return hashes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* base = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return hashes;
  const size_t blockBytes = size_t(pagesPerBlock) * 528;
  const char* bytes = static_cast<const char*>(base);
  // The loop stops before any trailing bytes shorter than a block, so a partial block at the end
  // gets no hash.
  for (size_t at = 0; at + blockBytes <= size_t(size); at += blockBytes) {
    // std::hash over a string_view hashes the bytes themselves, so equal hashes before and after a
    // format mean the block's bytes were left as they were.
    hashes.push_back(std::hash<std::string_view>()(std::string_view(bytes + at, blockBytes)));
  }
  ::munmap(base, size_t(size));
  return hashes;
}

// A player with NAND flash of one type, opened for the test's run.
class NandPlayer {
 public:
  // Builds the player's config and then opens the driver; opened_ records whether the open worked,
  // and each test asserts opened() before touching the flash.
  explicit NandPlayer(uint32_t type, json faults = json(), json extra = json::object())
      : type_(type), player_(Config(type, std::move(faults), std::move(extra))) {
    // A nonzero return from VlynOpenDriver counts as opened here.
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
  }
  // Closing in the destructor keeps one test's open driver from leaking into the next test.
  ~NandPlayer() { close(); }
  bool opened() const { return opened_; }
  void close() {
    // opened_ guards the call, so close() can run from a test and again from the destructor
    // without a second VlynCloseDriver.
    if (opened_) VlynCloseDriver();
    opened_ = false;
  }
  const test::TempPlayer& player() const { return player_; }
  // The geometry row is looked up by the flash type index given to the constructor.
  const FlashGeometry& row() const { return flashGeometryTable[type_]; }
  fs::path flashImage() const { return player_.file("flash.img"); }

  // Marks the last `count` blocks of the flash as system blocks.
  void writeSystemBlocks(uint32_t count) {
    // Attaches drive 0 to the type before any write. Blocks are counted down from the end: count 2
    // fills blockCount - 1 and blockCount - 2, every page of each.
    FlashDrive* flash = DriveFor(0);
    ASSERT_TRUE(Succeeded(flash->attach(type_)));
    // The buffer holds one whole block of 512-byte page data, every byte 0x3C, despite its name.
    std::vector<uint8_t> zeros(row().pagesPerBlock * 512, 0x3C);
    for (uint32_t i = 1; i <= count; ++i) {
      ASSERT_TRUE(Succeeded(flash->writePages(row().blockCount - i, 0, row().pagesPerBlock,
                                              zeros.data(), PageForm::System(3, nullptr))));
    }
  }

  // The block-status scan, as a host runs it before the quick format.
  void buildMap() {
    unsigned long types[1] = {type_};
    // Scans drive 0 only (drive index 0, a one-entry type array), then checks that the scan left a
    // block map that the quick format can use.
    ASSERT_EQ(VlynBuildBlockStatus(types, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
    ASSERT_NE(DriveWithMap(0, type_), nullptr);
  }

  PROGRAM_MEDIA_STATUS quickFormat(int useRegistryReserve) {
    unsigned long types[1] = {type_};
    // Formats drive 0 with the same one-entry type array; useRegistryReserve is passed through
    // unchanged.
    return VlynQuickFormatKest(types, 0, useRegistryReserve, nullptr, nullptr);
  }

  USER_DATA userData() const {
    // The record starts zeroed and is filled only when userdata.bin has exactly its size, so a
    // missing or short file reads as formatStatus 0.
    USER_DATA record{};
    const auto bytes = player_.readFile("userdata.bin");
    if (bytes.size() == sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }

  // NAND write and erase packets in trace.log.
  size_t flashCommands() const {
    size_t count = 0;
    // rfind(prefix, 0) == 0 is a prefix test; only lines that begin with one of the three packet
    // prefixes count, so an empty trace gives 0.
    for (const auto& line : emu::inspect::traceLines(player_.dir())) {
      if (line.rfind("W 15 0001", 0) == 0 || line.rfind("W 15 0401", 0) == 0 ||
          line.rfind("W 21 0101", 0) == 0) {
        ++count;
      }
    }
    return count;
  }

 private:
  // The extra settings form the base, and flashType and trace then overwrite any keys of the same
  // name. Tracing is always on, because flashCommands and the erase test read trace.log.
  static json Config(uint32_t type, json faults, json extra) {
    json config = extra;
    config["flashType"] = type;
    config["trace"] = true;
    // A default json() is null, so players built without faults get no faults key at all.
    if (!faults.is_null()) config["faults"] = std::move(faults);
    return config;
  }
  uint32_t type_;
  test::TempPlayer player_;
  bool opened_ = false;
};

// Assembles the data drive from flash.img and checks it with the tools; the
// partition entry must hold `expectedSize`.
void ExpectToolsAccept(const NandPlayer& nand, uint32_t type, uint32_t expectedSize) {
  const DataDriveLayout& layout = dataDriveLayoutTable[type];
  const fs::path drive = nand.player().dir() / "drive.img";
  // The assembled image spans the hidden sectors in front of the partition plus the partition
  // itself, counted in 512-byte sectors.
  const uint64_t total = uint64_t(layout.hiddenSectors) + expectedSize;
  // AssembleDataDrive reports errors as text; an empty string means the image was built.
  ASSERT_EQ(test::AssembleDataDrive(nand.flashImage(), nand.row().pagesPerBlock,
                                    nand.row().blockCount, total, drive),
            "");
  std::vector<uint8_t> mbr(512);
  {
    std::FILE* f = std::fopen(drive.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(mbr.data(), 1, 512, f), 512u);
    std::fclose(f);
  }
  // Bytes 454 and 458 are the start sector and the sector count of the first MBR partition entry,
  // which begins at byte 446.
  EXPECT_EQ(Get32(mbr.data() + 454), layout.hiddenSectors);
  EXPECT_EQ(Get32(mbr.data() + 458), expectedSize);
  // The FAT volume begins after the hidden sectors, so the tools are pointed at that byte offset.
  const uint64_t offset = uint64_t(layout.hiddenSectors) * 512;
  EXPECT_EQ(test::FatTypeOf(drive, offset), layout.fatBits == 16 ? "FAT16" : "FAT12");
  EXPECT_EQ(test::CheckFatVolume(drive, offset), "");
  // The image is deleted so the next call in the same test assembles a fresh one.
  fs::remove(drive);
}

// --- The assembly helper reads what the library writes ---

TEST(AssembleDataDrive, DecodesEveryBlockAddressFieldAndRejectsBadOnes) {
  // Every block address from 0 to 1023 must survive encoding, split into low and high bytes, and
  // decoding.
  for (uint32_t block = 0; block < 1024; ++block) {
    const uint16_t field = EncodeBlockAddress(block);
    EXPECT_EQ(test::DecodeBlockAddressField(field & 0xFF, field >> 8), block);
    // One flipped bit breaks the parity.
    EXPECT_FALSE(test::DecodeBlockAddressField((field & 0xFF), (field >> 8) ^ 0x01));
  }
  EXPECT_FALSE(test::DecodeBlockAddressField(0x00, 0x00));  // the CIS page and cleared pages
  EXPECT_FALSE(test::DecodeBlockAddressField(0xFF, 0xFF));  // erased pages
}

// --- The formatted flash against the tools, every mode ---

struct ToolCase {
  uint32_t type;
  // Number of blocks at the end of the flash written as system blocks before the format.
  uint32_t systemBlocks;
  // Reservation, in KiB, that the second of the three runs sets up.
  uint32_t reservedKilobytes;
};

class FlashQuickFormat : public ::testing::TestWithParam<ToolCase> {};

// Three formats run in a row on the same flash: reserve mode without a reservation, reserve mode
// with the case's reservation, and non-reserve mode with 4096 KiB. After each one, the blocks are
// compared with the state the previous run left.
TEST_P(FlashQuickFormat, BothModesGiveADriveTheToolsAcceptAndTouchNothingElse) {
  if (!test::FatToolsAvailable()) GTEST_SKIP() << "fsck.fat or mtools not installed";
  const ToolCase& c = GetParam();
  NandPlayer nand(c.type);
  ASSERT_TRUE(nand.opened());
  nand.writeSystemBlocks(c.systemBlocks);
  // Pages hold 512 bytes, so two pages make one KiB; 32 pages per block gives 16 KiB.
  const uint32_t perBlockKiB = nand.row().pagesPerBlock / 2;
  struct Run {
    int reserve;
    std::optional<uint32_t> kilobytes;
  };
  // The flash as the previous run left it (nothing between two runs writes).
  std::vector<size_t> before = BlockHashes(nand.flashImage(), nand.row().pagesPerBlock);
  for (const Run run : {Run{1, std::nullopt}, Run{1, c.reservedKilobytes}, Run{0, 4096}}) {
    SCOPED_TRACE("reserve " + std::to_string(run.reserve) + " KiB " +
                 std::to_string(run.kilobytes.value_or(0)));
    nand.player().setReservedKilobytes(run.kilobytes);
    nand.buildMap();
    // Rounds the reservation up to whole blocks: 3000 KiB on 16 KiB blocks is (3000 + 15) / 16 =
    // 188 blocks. No reservation gives 0.
    const uint32_t reservedBlocks =
        run.kilobytes ? (*run.kilobytes + perBlockKiB - 1) / perBlockKiB : 0;
    uint32_t size = 0;
    // The library's own size rule gives the partition size that ExpectToolsAccept then looks for
    // in the MBR.
    ASSERT_TRUE(
        DataDrivePartitionSize(c.type, run.reserve != 0, reservedBlocks, c.systemBlocks, &size));
    // The CIS block found by the scan is saved, so the format can be checked for keeping the CIS
    // in the same place.
    const uint32_t cis = DriveFor(0)->cisBlock;

    EXPECT_EQ(nand.quickFormat(run.reserve), PROGRAM_MEDIA_OK);
    FlashDrive* flash = DriveFor(0);
    EXPECT_EQ(flash->cisBlock, cis);
    std::set<uint32_t> dataBlocks;
    for (uint32_t b = 0; b < nand.row().blockCount; ++b) {
      if (flash->map()[b] == BLOCK_DATA) dataBlocks.insert(b);
    }
    // Sectors 0 through lastLayoutSector fill this many blocks: a last sector from 64 to 95 on
    // 32-page blocks gives 3, which matches the three data blocks in the type-4 fault tests below.
    const uint32_t logicalBlocks =
        dataDriveLayoutTable[c.type].lastLayoutSector / nand.row().pagesPerBlock + 1;
    EXPECT_EQ(dataBlocks.size(), logicalBlocks);

    const auto after = BlockHashes(nand.flashImage(), nand.row().pagesPerBlock);
    ASSERT_EQ(before.size(), after.size());
    // Only the CIS block and data blocks below 1024 may differ from the previous run; a changed
    // system block, or a data block at 1024 or above, fails the test.
    for (uint32_t b = 0; b < before.size(); ++b) {
      if (before[b] == after[b]) continue;
      EXPECT_TRUE(b == cis || (b < 1024 && dataBlocks.count(b) != 0))
          << "block " << b << " changed";
    }
    ExpectToolsAccept(nand, c.type, size);
    EXPECT_EQ(nand.userData().formatStatus, 1u);
    // The state after this run becomes the baseline for the next run.
    before = after;
  }
}

// Each case is named after its flash type, such as Type11.
INSTANTIATE_TEST_SUITE_P(Types, FlashQuickFormat,
                         ::testing::Values(ToolCase{0, 2, 0}, ToolCase{2, 3, 512},
                                           ToolCase{3, 3, 1024}, ToolCase{4, 4, 2048},
                                           ToolCase{11, 5, 8192}, ToolCase{24, 2, 16384},
                                           ToolCase{34, 15, 3000}, ToolCase{35, 40, 65536}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

// --- Faults in the first zone ---

// Raw page `page` of `block` in flash.img.
std::vector<uint8_t> RawPage(const NandPlayer& nand, uint32_t block, uint32_t page) {
  // Pages are counted across the whole flash, so block b page p is page b * pagesPerBlock + p; a
  // page that can't be read gives an empty vector.
  const auto raw =
      emu::inspect::readPage(nand.player().dir(), block * nand.row().pagesPerBlock + page);
  return raw ? std::vector<uint8_t>(raw->begin(), raw->end()) : std::vector<uint8_t>();
}

void ExpectRetired(const NandPlayer& nand, uint32_t block) {
  // A retired block must be marked unusable in the map, and every one of its pages must have all
  // 16 spare bytes cleared on the flash.
  EXPECT_EQ(DriveFor(0)->map()[block], BLOCK_UNUSABLE) << block;
  for (uint32_t page = 0; page < nand.row().pagesPerBlock; ++page) {
    const auto raw = RawPage(nand, block, page);
    // An ASSERT here only leaves this helper, so a missing page ends the check for this block
    // alone.
    ASSERT_EQ(raw.size(), 528u);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 512, raw.end()), std::vector<uint8_t>(16, 0))
        << "block " << block << " page " << page;
  }
}

TEST(QuickFormatFaults, BlockThatDoesNotReadBackIsRetiredAndItsLogicalBlockWrittenAgain) {
  // A program failure is injected on block 2 of a type-4 flash.
  NandPlayer nand(4, json{{"programFail", {2}}});
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  ASSERT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_OK);
  const uint8_t* map = DriveFor(0)->map();
  // Block 0 the CIS block, logical block 0 in block 1, logical block 1 failed
  // in block 2 and went to block 3, logical block 2 in block 4.
  EXPECT_EQ(map[0], BLOCK_CIS);
  EXPECT_EQ(map[1], BLOCK_DATA);
  EXPECT_EQ(map[3], BLOCK_DATA);
  EXPECT_EQ(map[4], BLOCK_DATA);
  EXPECT_EQ(map[5], BLOCK_FREE);
  ExpectRetired(nand, 2);
  const auto logical1 = RawPage(nand, 3, 0);
  // Spare bytes 6 and 7 (bytes 518 and 519 of the raw page) hold the block address field, low byte
  // first.
  EXPECT_EQ(test::DecodeBlockAddressField(logical1[512 + 6], logical1[512 + 7]), 1u);
  EXPECT_EQ(nand.userData().formatStatus, 1u);
  if (test::FatToolsAvailable()) ExpectToolsAccept(nand, 4, 31959);
}

TEST(QuickFormatFaults, FirstZoneBlockThatDoesNotEraseIsRetiredOnTheFlash) {
  NandPlayer nand(4, json{{"eraseFail", {5}}});
  ASSERT_TRUE(nand.opened());
  // An old copy of logical block 0 in block 5 that can no longer be erased.
  ASSERT_TRUE(Succeeded(DriveFor(0)->attach(4)));
  std::vector<uint8_t> stale(512, 0x77);
  for (uint32_t page = 0; page < 32; ++page) {
    ASSERT_TRUE(Succeeded(DriveFor(0)->writeDataPage(5, page, stale.data(), 0)));
  }
  nand.buildMap();
  // The scan still reports block 5 as free, so only the failed erase during the format can lead to
  // its retirement.
  ASSERT_EQ(DriveFor(0)->map()[5], BLOCK_FREE);
  ASSERT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_OK);
  ExpectRetired(nand, 5);
  // No reader finds two copies of logical block 0.
  if (test::FatToolsAvailable()) ExpectToolsAccept(nand, 4, 31959);
}

TEST(QuickFormatFaults, CisBlockThatDoesNotEraseFailsTheFormat) {
  // The only injected fault is an erase failure on block 0, which the scan then takes as the CIS
  // block.
  NandPlayer nand(4, json{{"eraseFail", {0}}});
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  ASSERT_EQ(DriveFor(0)->map()[0], BLOCK_CIS);
  EXPECT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_FORMAT_FAILED);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
  unsigned long phase = 0;
  double progress = 0;
  // Phase 7 is still reported although the format failed.
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 7u);
}

TEST(QuickFormatFaults, CisBlockIsTheFirstFreeBlockBehindBadAndSystemBlocks) {
  NandPlayer nand(4);
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  // The map is changed in memory after the scan. The format goes by this map, so blocks 0 and 1
  // are skipped without anything being written to them.
  uint8_t* map = DriveFor(0)->map();
  map[0] = BLOCK_UNUSABLE;
  map[1] = BLOCK_SYSTEM;
  const auto before = BlockHashes(nand.flashImage(), 32);
  ASSERT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_OK);
  EXPECT_EQ(DriveFor(0)->cisBlock, 2u);
  EXPECT_EQ(map[2], BLOCK_CIS);
  for (uint32_t b = 3; b <= 5; ++b) EXPECT_EQ(map[b], BLOCK_DATA) << b;
  EXPECT_EQ(map[6], BLOCK_FREE);
  const auto after = BlockHashes(nand.flashImage(), 32);
  // Blocks 0 and 1 must keep their bytes on the flash.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  const auto cisPage = RawPage(nand, 2, 0);
  uint8_t expected[512];
  BuildCisPage(expected);
  // Only the 512 data bytes of the CIS page are compared with BuildCisPage; the spare area is
  // checked separately below.
  EXPECT_EQ(std::memcmp(cisPage.data(), expected, 512), 0);
  EXPECT_EQ(cisPage[512 + 6], 0);  // no logical block
  EXPECT_EQ(cisPage[512 + 7], 0);
  const auto first = RawPage(nand, 3, 0);
  EXPECT_EQ(test::DecodeBlockAddressField(first[512 + 6], first[512 + 7]), 0u);
}

TEST(QuickFormatFaults, BlockThatCanNeitherBeProgrammedNorErasedFailsTheFormat) {
  // The first zone is used up, so the first logical block goes to block 1024,
  // which neither takes its data nor erases.
  NandPlayer nand(5, json{{"programFail", {1024}}, {"eraseFail", {1024}}});
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  uint8_t* map = DriveFor(0)->map();
  // Every first-zone block after block 0 is marked unusable, so block 1024 is the only candidate
  // left for the first logical block.
  for (uint32_t b = 1; b < 1024; ++b) map[b] = BLOCK_UNUSABLE;
  ASSERT_EQ(map[1024], BLOCK_FREE);
  EXPECT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_FORMAT_FAILED);
  // Block 1024 stays marked as data, and block 1025 stays free, so the format stopped at the first
  // failure.
  EXPECT_EQ(map[1024], BLOCK_DATA);  // taken before the retirement failed
  EXPECT_EQ(map[1025], BLOCK_FREE);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
}

TEST(QuickFormatFaults, TooFewFreeBlocksFailsWithTheTakenBlocksMarked) {
  NandPlayer nand(4);
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  uint8_t* map = DriveFor(0)->map();
  // Only blocks 1 and 2 are left for the three logical blocks of type 4, with block 0 as the CIS
  // block.
  for (uint32_t b = 3; b < 1024; ++b) map[b] = BLOCK_UNUSABLE;  // blocks 1 and 2 free
  EXPECT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_FORMAT_FAILED);
  // Both blocks were taken before the format ran out of free blocks, and they stay marked as data
  // after the failure.
  EXPECT_EQ(map[1], BLOCK_DATA);
  EXPECT_EQ(map[2], BLOCK_DATA);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
}

// --- Formats refused before anything is written ---

struct RefusedCase {
  const char* name;
  uint32_t type;
  int reserve;
  std::optional<uint32_t> kilobytes;
  // Only values from 0 to 3 are handled; any other value leaves the map as the scan built it.
  int mapSetup;  // 0: built map, 1: no map, 2: map without CIS or free block, 3: partial map
};

class QuickFormatRefused : public ::testing::TestWithParam<RefusedCase> {};

// Each refused case must return FORMAT_FAILED with no NAND write or erase packet in the trace, the
// image unchanged and no format status recorded.
TEST_P(QuickFormatRefused, Gives4AndWritesNothing) {
  const RefusedCase& c = GetParam();
  NandPlayer nand(c.type);
  ASSERT_TRUE(nand.opened());
  nand.player().setReservedKilobytes(c.kilobytes);
  if (c.mapSetup != 1) nand.buildMap();
  FlashDrive* flash = DriveFor(0);
  // Releasing drops the map that the scan would have built, since this case skips buildMap.
  if (c.mapSetup == 1) flash->release();
  // Every entry becomes unusable, so the map has neither a CIS block nor a free block.
  if (c.mapSetup == 2) std::memset(flash->map(), BLOCK_UNUSABLE, flash->mapBytes());
  if (c.mapSetup == 3) flash->setMapState(MapState::kPartial);
  const auto before = BlockHashes(nand.flashImage(), nand.row().pagesPerBlock);
  EXPECT_EQ(nand.quickFormat(c.reserve), PROGRAM_MEDIA_FORMAT_FAILED);
  EXPECT_EQ(nand.flashCommands(), 0u);
  EXPECT_EQ(BlockHashes(nand.flashImage(), nand.row().pagesPerBlock), before);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickFormatRefused,
    ::testing::Values(RefusedCase{"NoMap", 4, 1, std::nullopt, 1},
                      RefusedCase{"PartialMap", 4, 1, std::nullopt, 3},
                      RefusedCase{"NoCisOrFreeBlock", 4, 1, std::nullopt, 2},
                      // 999 blocks of 16 KiB: the whole reserve-mode base and more.
                      RefusedCase{"ReservationAtBase", 4, 1, 15984, 0},
                      RefusedCase{"ReservationHuge", 3, 1, 4000000, 0},
                      // 913 blocks: 4,084 clusters left on a FAT16 row.
                      RefusedCase{"Fat16WithFewClusters", 8, 1, 14608, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Statuses, phases and the media branches ---

TEST(QuickFormatStatus, UnknownFlashTypeGives8WithoutAnyReport) {
  NandPlayer nand(4);
  ASSERT_TRUE(nand.opened());
  // Phase 3 and progress 42 are set first, so the checks below can show that the calls leave them
  // unchanged.
  VlynSetPhase(3, 0, nullptr);
  VlynSetProgress(42);
  unsigned long types[1] = {36};
  // Type 36 is outside the known types in this test, so the call returns NO_FLASH before anything
  // else.
  EXPECT_EQ(VlynQuickFormatKest(types, 0, 1, nullptr, nullptr), PROGRAM_MEDIA_NO_FLASH);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 3u);
  EXPECT_EQ(progress, 42.0);
  // A null type array is refused in the same way.
  EXPECT_EQ(VlynQuickFormatKest(nullptr, 0, 1, nullptr, nullptr), PROGRAM_MEDIA_NO_FLASH);
  // Drive 1 has no flash; its entry is not read.
  unsigned long one[1] = {4};
  EXPECT_EQ(VlynQuickFormatKest(one, 1, 1, nullptr, nullptr), PROGRAM_MEDIA_NO_FLASH);
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 3u);
}

TEST(QuickFormatStatus, DeviceVersionFailureGives3) {
  // A null deviceVersion in the player config makes the format return SCAN_FAILED before any flash
  // command is sent.
  NandPlayer nand(4, json(), json{{"deviceVersion", nullptr}});
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  EXPECT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_SCAN_FAILED);
  EXPECT_EQ(nand.flashCommands(), 0u);
}

TEST(QuickFormatStatus, SuccessEndsInPhase7At100AndUsesTheRecordedFlashType) {
  NandPlayer nand(3);
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  // Entry 20 only has to be a known type; the format then uses type 3, which the scan recorded.
  unsigned long types[1] = {20};  // differs from the scanned type: only guards unknown flash
  EXPECT_EQ(VlynQuickFormatKest(types, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 7u);
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(nand.userData().formatStatus, 1u);
  EXPECT_EQ(nand.userData().blocked, 1u);
}

TEST(QuickFormatStatus, FormatStatusThatCannotBeRecordedGives4AfterAGoodFormat) {
  // The injected control failure hits only the step that records the format status: the format
  // itself runs to phase 7 and 100, and the drive still passes the tools.
  NandPlayer nand(4, json{{"controlFail", {0x222004}}});
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  EXPECT_EQ(nand.quickFormat(1), PROGRAM_MEDIA_FORMAT_FAILED);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 7u);
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
  if (test::FatToolsAvailable()) ExpectToolsAccept(nand, 4, 31959);
}

// The first-zone erase of an 8-page flash of 512 blocks stops at block 511.
TEST(QuickFormatStatus, FirstZoneOfFlashType2EndsAtBlock511) {
  NandPlayer nand(2);
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  ASSERT_EQ(FirstZoneBlocks(2), 512u);
  const uint8_t* map = DriveFor(0)->map();
  ASSERT_EQ(map[511], BLOCK_FREE);
  // EraseFirstZone is called directly here, outside a full quick format, and its erase packets are
  // then read back from the trace.
  VlynSetPhase(8, 0, nullptr);
  ASSERT_TRUE(EraseFirstZone(0));
  std::set<uint32_t> erased;
  for (const auto& line : emu::inspect::traceLines(nand.player().dir())) {
    if (line.rfind("W 15 0401", 0) != 0) continue;
    std::vector<uint8_t> packet;
    // Decodes hex pairs from character 5 onward, which skips the "W 15 " prefix, into packet
    // bytes.
    for (size_t i = 5; i + 1 < line.size(); i += 2) {
      packet.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    // The 32-bit field at packet byte 3 is divided by 512 bytes per page and 8 pages per block to
    // give the block number.
    erased.insert(Get32(packet.data() + 3) / 512 / 8);
  }
  EXPECT_EQ(erased.size(), 511u);  // blocks 1-511; block 0 is the CIS block
  EXPECT_EQ(*erased.begin(), 1u);
  EXPECT_EQ(*erased.rbegin(), 511u);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  // Progress is the 511 erased blocks out of the 512 zone blocks, 511 * 100 / 512 = 99.8046875.
  EXPECT_NEAR(progress, 511 * 100.0 / 512, 1e-9);
}

TEST(QuickFormatMedia, NeitherNandNorCardGives4AndRecordsNoFormat) {
  NandPlayer nand(4);
  ASSERT_TRUE(nand.opened());
  nand.buildMap();
  // Slot type 3 is treated as neither NAND nor card, and a null slot is refused the same way;
  // neither touches the flash.
  const MediaSlot other{3, 0, 0};
  EXPECT_EQ(QuickFormatDrive(&other, 0, 1, nullptr), PROGRAM_MEDIA_FORMAT_FAILED);
  EXPECT_EQ(QuickFormatDrive(nullptr, 0, 1, nullptr), PROGRAM_MEDIA_FORMAT_FAILED);
  EXPECT_EQ(nand.flashCommands(), 0u);
  EXPECT_EQ(nand.userData().formatStatus, 0u);
}

TEST(QuickFormatMedia, CardIsErasedAndFormatted) {
  NandPlayer nand(4, json(), json{{"card", {{"sectors", 250880}, {"eraseUnit", 32}}}});
  ASSERT_TRUE(nand.opened());
  const MediaSlot card{MEDIA_MMC, 0, 0};
  // The format reads the card size from cardSectors, so it is set to match the emulated card.
  cardSectors[0] = 250880;
  EXPECT_EQ(QuickFormatDrive(&card, 0, 1, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(nand.userData().formatStatus, 1u);
  unsigned long phase = 0;
  double progress = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 7u);
  EXPECT_EQ(progress, 100.0);
  if (test::FatToolsAvailable()) {
    // The card's FAT volume starts one sector into card.img, at byte 512.
    EXPECT_EQ(test::FatTypeOf(nand.player().file("card.img"), 512), "FAT16");
    EXPECT_EQ(test::CheckFatVolume(nand.player().file("card.img"), 512), "");
  }
}

TEST(QuickFormatMedia, CardTooSmallOrTooLargeGives4AndWritesNothing) {
  NandPlayer nand(4, json(), json{{"card", {{"sectors", 4096}, {"eraseUnit", 32}}}});
  ASSERT_TRUE(nand.opened());
  const MediaSlot card{MEDIA_MMC, 0, 0};
  // Each size is refused, from zero up to 2097332 sectors, with no card write in the trace,
  // checked by the two prefixes below.
  for (uint32_t sectors : {0u, 1u, 40u, 2097332u}) {
    cardSectors[0] = sectors;
    EXPECT_EQ(QuickFormatDrive(&card, 0, 1, nullptr), PROGRAM_MEDIA_FORMAT_FAILED) << sectors;
  }
  for (const auto& line : emu::inspect::traceLines(nand.player().dir())) {
    EXPECT_NE(line.rfind("W 12 0802", 0), 0u) << line;
    EXPECT_NE(line.rfind("W 18 0a02", 0), 0u) << line;
  }
  EXPECT_EQ(nand.userData().formatStatus, 0u);
  // cardSectors is shared state, so it is reset to keep the last size from reaching later tests.
  cardSectors[0] = 0;
}

}  // namespace
}  // namespace vlyn
