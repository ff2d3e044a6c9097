/*
 * Checks the read-only inspect functions against a temporary player directory. They cover the
 * flash geometry derived from player.json, raw page and block-tag reads from flash.img, card
 * sectors, and the lines of trace.log. Each image is first written through the real NandFlash or
 * MmcCard model and closed by leaving its scope, then read back through inspect, so the model and
 * inspect must agree on the file layout. Flash reads on a directory with no image fail and leave
 * no flash.img behind.
 */
#include "vlyn_emu/inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "hostile_files.h"
#include "media_test_util.h"
#include "mmc_card.h"
#include "nand_flash.h"
#include "temp_player.h"

namespace vlyn::emu {
namespace {

using test::Pattern;
using test::TempPlayer;

TEST(InspectTest, FlashLayoutFollowsPlayerJson) {
  TempPlayer player;
  auto layout = inspect::flashLayout(player.dir());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->flashType, 11u);
  EXPECT_EQ(layout->pagesPerBlock, 32u);
  EXPECT_EQ(layout->blockCount, 8192u);

  // Changing only flashType changes the block count: type 12 gives 9126 blocks where the default
  // type 11 gave 8192.
  player.configure({{"flashType", 12}});
  layout = inspect::flashLayout(player.dir());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->blockCount, 9126u);

  // Numbers in C notation, as the player reads them.
  for (const auto& [text, type] : {std::pair{"3", 3u}, std::pair{"0x5", 5u}}) {
    // A string value is parsed as a C number, so "0x5" gives type 5, while " 3" with a leading
    // space is rejected below.
    player.configure({{"flashType", text}});
    layout = inspect::flashLayout(player.dir());
    ASSERT_TRUE(layout) << text;
    EXPECT_EQ(layout->flashType, type);
  }

  for (const auto& bad : {nlohmann::json{{"flashType", 36}}, nlohmann::json{{"flashType", -1}},
                          nlohmann::json{{"flashType", " 3"}},
                          nlohmann::json{{"flashType", " -18446744073709551611"}},
                          nlohmann::json{{"flashType", 3}, {"power", "x"}}}) {
    // Any of these values makes flashLayout fail instead of falling back to defaults, including a
    // bad value in a field other than flashType.
    player.configure(bad);
    EXPECT_FALSE(inspect::flashLayout(player.dir())) << bad.dump();
  }
  std::ofstream(player.file("player.json")) << "{ not json";
  EXPECT_FALSE(inspect::flashLayout(player.dir()));
  // Nothing the player would not read either.
  ASSERT_TRUE(test::MakeLink(player.file("player.json"), "/dev/zero"));
  EXPECT_FALSE(inspect::flashLayout(player.dir()));
  std::filesystem::remove(player.file("player.json"));
  // Only a missing file yields the defaults; a file that is present but unreadable or malformed
  // fails.
  EXPECT_TRUE(inspect::flashLayout(player.dir()));  // missing: the defaults
  EXPECT_FALSE(std::filesystem::exists(player.file("player.json")));
}

TEST(InspectTest, ReadsPagesAndTagsWithoutCreatingAnything) {
  TempPlayer player(nlohmann::json{{"flashType", 0}});  // 8 pages per block, 256 blocks
  // Before any image exists, both reads fail and neither one creates flash.img.
  EXPECT_FALSE(inspect::readPage(player.dir(), 0));
  EXPECT_FALSE(inspect::blockTag(player.dir(), 0));
  EXPECT_FALSE(std::filesystem::exists(player.file("flash.img")));

  auto page = Pattern(528, 4);
  {
    // Block 7 is made a factory bad block; the object is closed at the end of the braces so
    // inspect reads the file on its own.
    NandFlash flash(player.file("flash.img"), 8, 256, {7}, {}, {});
    // With 8 pages per block, page 5 * 8 + 2 = 42 is page 2 of block 5; 528 bytes fill its data
    // and spare areas.
    ASSERT_TRUE(flash.program(5 * 8 + 2, 0, page.data(), 528));
    const uint8_t tag[] = {0x00, 0x00, 0x51, 0x5A};
    // The tag is written at offset 516 of the first page of block 9, so blockTag reads those four
    // bytes.
    ASSERT_TRUE(flash.program(9 * 8, 516, tag, 4));
  }

  auto raw = inspect::readPage(player.dir(), 5 * 8 + 2);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), raw->begin()));
  auto same = inspect::readBlockPage(player.dir(), 5, 2);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *raw);
  // Pages 41 to 43 come back as one buffer, so page 42 starts at byte 528.
  auto pages = inspect::readPages(player.dir(), 5 * 8 + 1, 3);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 3u * 528);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), pages->begin() + 528));

  EXPECT_EQ(inspect::blockTag(player.dir(), 9), (inspect::BlockTag{0x00, 0x00, 0x51, 0x5A}));
  // Bad block 7 reads as FF 00 FF FF: its marker byte 517 is the second of the four tag bytes at
  // 516.
  EXPECT_EQ(inspect::blockTag(player.dir(), 7), (inspect::BlockTag{0xFF, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(inspect::blockTag(player.dir(), 0), (inspect::BlockTag{0xFF, 0xFF, 0xFF, 0xFF}));
  // With an explicit geometry: block 9 of 16-page blocks starts at page 144.
  EXPECT_EQ(inspect::blockTag(player.dir(), 4, 16), (inspect::BlockTag{0xFF, 0xFF, 0xFF, 0xFF}));

  // Past the end of the image, or of the geometry.
  EXPECT_FALSE(inspect::readPage(player.dir(), 8 * 256));
  // Page 2047 plus 2 pages runs one page past the 2048-page image.
  EXPECT_FALSE(inspect::readPages(player.dir(), 8 * 256 - 1, 2));
  // The sum of start and count wraps in 32 bits, and the read must still fail.
  EXPECT_FALSE(inspect::readPages(player.dir(), 0xFFFFFFFFu, 0xFFFFFFFFu));
  // Page index 8 is past the last page (7) of an 8-page block.
  EXPECT_FALSE(inspect::readBlockPage(player.dir(), 0, 8));
  EXPECT_FALSE(inspect::blockTag(player.dir(), 256));
}

TEST(InspectTest, ReadsCardSectorsAndTraceLines) {
  TempPlayer player;
  // With no card image and no trace.log, card reads fail and traceLines gives an empty list.
  EXPECT_FALSE(inspect::readCardSectors(player.dir(), 0, 1));
  EXPECT_TRUE(inspect::traceLines(player.dir()).empty());

  auto data = Pattern(2 * 512, 6);
  {
    // A 64-sector card; the two sectors written are its last two, 62 and 63.
    MmcCard card(player.dir(), 64, 32, 0);
    ASSERT_TRUE(card.write(62, 2, data.data()));
  }
  EXPECT_EQ(inspect::readCardSectors(player.dir(), 62, 2), data);
  EXPECT_EQ(inspect::readCardSectors(player.dir(), 0, 1), std::vector<uint8_t>(512, 0));
  // Sectors 63 and 64 run one past the end of the 64-sector card.
  EXPECT_FALSE(inspect::readCardSectors(player.dir(), 63, 2));

  std::ofstream(player.file("trace.log"), std::ios::binary)
      << "OPEN KRMT770r0\nW 6 060100000000\nIOCTL 0x222018 ok\nCLOSE\n";
  // Lines are split at each newline with the newline dropped, and the final newline adds no empty
  // entry.
  EXPECT_EQ(inspect::traceLines(player.dir()),
            (std::vector<std::string>{"OPEN KRMT770r0", "W 6 060100000000", "IOCTL 0x222018 ok",
                                      "CLOSE"}));
}

}  // namespace
}  // namespace vlyn::emu
