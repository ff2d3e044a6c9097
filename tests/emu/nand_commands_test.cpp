// NAND commands: packet forms, the direction byte, data phases, and what
// reaches flash.img.
#include <filesystem>
#include <numeric>

#include "emu_test_util.h"
#include "vlyn/flash/flash_sizes.h"
#include "vlyn/flash/geometry.h"

namespace vlyn::emu::test {
namespace {

using nlohmann::json;

// A page is 528 bytes: 512 data bytes followed by 16 spare bytes, the layout
// HalfPagesOnAnEightPageFlash checks.
constexpr uint32_t kPage = 528;
constexpr uint8_t kIn = 0x80;
constexpr uint8_t kOut = 0x40;

// Rounds a byte count up to 64-byte units. For example, 528 gives 9 units (576 bytes), and 3 * 528
// = 1584 gives 25 units (1600 bytes).
uint32_t Units(uint32_t bytes) {
  return (bytes + 63) / 64;
}

// 15-byte head with opcode 0. The flash address goes in bytes 3-6 and the data length in bytes
// 9-10. Addresses step 512 per page, so page p is at p * 512 even though the page holds 528 bytes.
Bytes WritePage(uint32_t address, uint32_t length, uint8_t dir = kOut) {
  return Packet(15, {{0, 1, 0x00}, {1, 1, 1}, {2, 1, dir}, {3, 4, address}, {9, 2, length}});
}
// 21-byte head holding the address, the stride (bytes 9-10), a 3-byte page count (bytes 12-14) and
// a 3-byte unit count (bytes 15-17). Units defaults to Units(stride * count); tests override units
// or stride to build refused packets.
Bytes Pages(uint8_t opcode, uint32_t address, uint32_t count, uint8_t dir,
            std::optional<uint32_t> units = std::nullopt, uint32_t stride = kPage) {
  return Packet(21, {{0, 1, opcode},
                     {1, 1, 1},
                     {2, 1, dir},
                     {3, 4, address},
                     {9, 2, stride},
                     {12, 3, count},
                     {15, 3, units.value_or(Units(stride * count))}});
}
Bytes WritePages(uint32_t address, uint32_t count, uint8_t dir = kOut) {
  return Pages(0x01, address, count, dir);
}
Bytes ReadPages(uint32_t address, uint32_t count, uint8_t dir = kIn) {
  return Pages(0x03, address, count, dir);
}
// The pages-per-block field in bytes 9-10 must match the flash type's geometry (16 on flashType 3,
// per the refusals).
Bytes Erase(uint32_t address, uint32_t pagesPerBlock, uint8_t dir = kOut) {
  return Packet(15, {{0, 1, 0x04}, {1, 1, 1}, {2, 1, dir}, {3, 4, address}, {9, 2, pagesPerBlock}});
}
Bytes QueryType(uint8_t dir = kIn) {
  return Packet(6, {{0, 1, 0x06}, {1, 1, 1}, {2, 1, dir}});
}
// Each block's tag takes 6 bytes, so units defaults to Units(6 * count). For example, 256 blocks
// give 1536 bytes, exactly 24 units. blockBytes in bytes 15-17 must equal pages per block * 512.
Bytes ReadTags(uint32_t address, uint32_t count, uint32_t blockBytes, uint8_t dir = kIn,
               std::optional<uint32_t> units = std::nullopt, uint32_t stride = kPage) {
  return Packet(24, {{0, 1, 0x0C},
                     {1, 1, 1},
                     {2, 1, dir},
                     {3, 4, address},
                     {9, 2, stride},
                     {12, 3, count},
                     {15, 3, blockBytes},
                     {18, 3, units.value_or(Units(6 * count))}});
}

class EmuNand : public PlayerFixture {
 protected:
  // Sends `packet` and reads its answer of `readLength` bytes.
  std::optional<Bytes> Ask(const Bytes& packet, uint32_t readLength = 64) {
    if (!Send(device(), packet)) return std::nullopt;
    return Receive(device(), readLength);
  }
  Bytes FlashImage() const { return player().readFile("flash.img"); }
  // Slices by whole 528-byte pages. Image offsets advance 528 per page, while packet addresses
  // advance 512.
  Bytes ImagePages(const Bytes& image, uint32_t page, uint32_t count) const {
    return Bytes(image.begin() + size_t{page} * kPage,
                 image.begin() + size_t{page + count} * kPage);
  }
};

TEST_F(EmuNand, DirectionByteFollowsTheFirmwareDccVersion) {
  struct Case {
    json config;
    bool flagged;
  };
  // When infoEntries is given, the first type-1 entry decides and its absence means no flags,
  // whatever dccVersion says. Without entries, dccVersion decides: 0x101 and 0x210 expect flags,
  // while 0x100 and 0 do not.
  const Case cases[] = {
      {{{"dccVersion", 0x100}}, false},
      {{{"dccVersion", 0x101}}, true},
      {{{"dccVersion", 0}}, false},
      {json::object(), true},                                           // 0x210
      {{{"dccVersion", 0x100}, {"infoEntries", {{1, 0x101}}}}, true},   // what the answer says
      {{{"dccVersion", 0x210}, {"infoEntries", {{0, 0x300}}}}, false},  // no type-1 entry
      {{{"dccVersion", 0x210}, {"infoEntries", {{1, 0x80}, {1, 0x300}}}}, false},  // the first
  };
  for (const Case& c : cases) {
    json config = c.config;
    // Every case uses flashType 0, so the addresses and the 8 pages per block used below are
    // valid.
    config["flashType"] = 0;
    open(config);
    const uint8_t in = c.flagged ? kIn : 0, out = c.flagged ? kOut : 0;
    const uint8_t wrongIn = c.flagged ? 0 : kIn, wrongOut = c.flagged ? 0 : kOut;
    SCOPED_TRACE(config.dump());
    // Every command with the wrong direction byte is refused...
    EXPECT_FALSE(Send(device(), QueryType(wrongIn)));
    EXPECT_FALSE(Send(device(), ReadPages(0, 1, wrongIn)));
    EXPECT_FALSE(Send(device(), ReadTags(0, 1, 8 * 512, wrongIn)));
    EXPECT_FALSE(Send(device(), Erase(0, 8, wrongOut)));
    EXPECT_FALSE(Send(device(), WritePage(0, kPage, wrongOut)));
    EXPECT_FALSE(Send(device(), WritePages(0, 1, wrongOut)));
    // A direction byte that is neither the right value nor zero is refused too.
    EXPECT_FALSE(Send(device(), QueryType(c.flagged ? kOut : 0x01)));
    // ...and with the right one accepted.
    EXPECT_TRUE(Ask(QueryType(in)));
    // A one-page read answers Units(528) * 64 = 576 bytes.
    EXPECT_TRUE(Ask(ReadPages(0, 1, in), 576));
    EXPECT_TRUE(Ask(ReadTags(0, 1, 8 * 512, in)));
    EXPECT_TRUE(Ask(Erase(0, 8, out)));
    // Writes need their data phase of exactly the announced length before the next head is sent.
    EXPECT_TRUE(Send(device(), WritePage(0, kPage, out)));
    EXPECT_TRUE(Send(device(), Bytes(kPage, 0xFF)));
    EXPECT_TRUE(Send(device(), WritePages(0, 1, out)));
    EXPECT_TRUE(Send(device(), Bytes(kPage, 0xFF)));
  }
}

TEST_F(EmuNand, TypeQueryIdentifiesTheConfiguredRow) {
  for (uint32_t row = 0; row < FLASH_TYPE_COUNT; ++row) {
    open({{"flashType", row}});
    auto answer = Ask(QueryType());
    ASSERT_TRUE(answer) << row;
    EXPECT_EQ(Bytes(answer->begin() + 6, answer->end()), Bytes(58, 0));
    // The library identifies the row from the answer; the 8-page rows cannot be
    // told from theirs.
    uint32_t answerOk = 0;
    uint32_t flashType = 0;
    DecodeFlashTypeAnswer(answer->data(), &answerOk, &flashType);
    EXPECT_EQ(answerOk, 1u) << row;
    // Rows 0-2 decode as FLASH_TYPE_UNKNOWN; every other row decodes back to itself.
    EXPECT_EQ(flashType, row <= 2 ? FLASH_TYPE_UNKNOWN : row) << row;
  }
  // Opening the player made the last row's image, erased, in its full size.
  const FlashGeometry& last = flashGeometryTable[FLASH_TYPE_COUNT - 1];
  EXPECT_EQ(std::filesystem::file_size(player().file("flash.img")),
            uint64_t(last.blockCount) * last.pagesPerBlock * 528);

  // A configured flashAnswer is returned verbatim as the first 6 answer bytes.
  open({{"flashType", 4}, {"flashAnswer", {1, 0, 0, 0xEC, 0x75, 9}}});
  auto answer = Ask(QueryType());
  ASSERT_TRUE(answer);
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 6), (Bytes{1, 0, 0, 0xEC, 0x75, 9}));
}

TEST_F(EmuNand, WrittenPagesReachTheImageAndReadBack) {
  open({{"flashType", 3}});  // 16 pages per block, 1024 blocks
  // Page 37 is block 2, page 5, at address 37 * 512 = 18944.
  const uint32_t page = 2 * 16 + 5;
  const Bytes one = Pattern(kPage, 1);
  ASSERT_TRUE(Send(device(), WritePage(page * 512, kPage)));
  ASSERT_TRUE(Send(device(), one));

  // Page 112 is the first page of block 7.
  const uint32_t first = 7 * 16;
  const Bytes three = Pattern(3 * kPage, 2);
  ASSERT_TRUE(Send(device(), WritePages(first * 512, 3)));
  ASSERT_TRUE(Send(device(), three));

  // Reads answer the pages, then zeros up to the whole 64-byte units.
  auto read = Ask(ReadPages(page * 512, 1), 576);
  ASSERT_TRUE(read);
  EXPECT_EQ(Bytes(read->begin(), read->begin() + kPage), one);
  EXPECT_EQ(Bytes(read->begin() + kPage, read->end()), Bytes(576 - kPage, 0));
  // Three pages are 1584 bytes, padded to 1600.
  read = Ask(ReadPages(first * 512, 3), Units(3 * kPage) * 64);
  ASSERT_TRUE(read);
  EXPECT_EQ(Bytes(read->begin(), read->begin() + 3 * kPage), three);
  // A whole block in one read.
  read = Ask(ReadPages(first * 512, 16), 16 * kPage);
  ASSERT_TRUE(read);

  // flash.img holds exactly these bytes and is erased everywhere else.
  Bytes expected(size_t{16 * 1024} * kPage, 0xFF);
  std::copy(one.begin(), one.end(), expected.begin() + size_t{page} * kPage);
  std::copy(three.begin(), three.end(), expected.begin() + size_t{first} * kPage);
  EXPECT_TRUE(FlashImage() == expected);
}

TEST_F(EmuNand, LastPageOfTheFlashIsReachable) {
  open({{"flashType", 0}});  // 256 blocks of 8 pages
  // Page 2047 is the last page of block 255. The two-page write from 2046 ends exactly at the
  // flash's end.
  const uint32_t last = 256 * 8 - 1;
  ASSERT_TRUE(Send(device(), WritePage(last * 512, kPage)));
  ASSERT_TRUE(Send(device(), Pattern(kPage, 3)));
  ASSERT_TRUE(Send(device(), WritePages((last - 1) * 512, 2)));
  ASSERT_TRUE(Send(device(), Bytes(2 * kPage, 0xFF)));
  auto read = Ask(ReadPages(last * 512, 1), 576);
  ASSERT_TRUE(read);
  // The read still returns pattern 3 after the all-0xFF write over it, so that write left the
  // page's earlier bytes in place.
  EXPECT_EQ(Bytes(read->begin(), read->begin() + kPage), Pattern(kPage, 3));
}

TEST_F(EmuNand, HalfPagesOnAnEightPageFlash) {
  open({{"flashType", 0}});
  // Page 26 is block 3, page 2.
  const uint32_t page = 3 * 8 + 2;
  const Bytes first = Pattern(264, 10), second = Pattern(264, 20);
  ASSERT_TRUE(Send(device(), WritePage(page * 512, 264)));
  ASSERT_TRUE(Send(device(), first));
  // The second half is addressed at page * 512 + 256.
  ASSERT_TRUE(Send(device(), WritePage(page * 512 + 256, 264)));
  ASSERT_TRUE(Send(device(), second));
  // First half: data 0-255 and spare 0-7; second half: data 256-511 and spare 8-15.
  Bytes expected(kPage);
  std::copy(first.begin(), first.begin() + 256, expected.begin());
  std::copy(second.begin(), second.begin() + 256, expected.begin() + 256);
  std::copy(first.begin() + 256, first.end(), expected.begin() + 512);
  std::copy(second.begin() + 256, second.end(), expected.begin() + 520);
  EXPECT_EQ(ImagePages(FlashImage(), page, 1), expected);
  // Whole pages are still accepted on these rows.
  ASSERT_TRUE(Send(device(), WritePage((page + 1) * 512, kPage)));
  ASSERT_TRUE(Send(device(), Bytes(kPage, 0)));

  // Flashes with larger blocks take only whole pages.
  open({{"flashType", 3}});
  EXPECT_FALSE(Send(device(), WritePage(page * 512, 264)));
  EXPECT_FALSE(Send(device(), WritePage(page * 512 + 256, 264)));
}

TEST_F(EmuNand, EraseAnswersStatusAndRestoresTheBlock) {
  // The eraseFail fault makes erasing block 9 fail; block 4 erases normally.
  open({{"flashType", 0}, {"faults", {{"eraseFail", {9}}}}});
  for (uint32_t block : {4u, 9u}) {
    ASSERT_TRUE(Send(device(), WritePages(block * 8 * 512, 8)));
    ASSERT_TRUE(Send(device(), Bytes(8 * kPage, 0x00)));
  }
  auto ok = Ask(Erase(4 * 8 * 512, 8));
  ASSERT_TRUE(ok);
  EXPECT_EQ(Get24(*ok, 0), 0u);
  // Byte 3 of a successful erase answer is 0xC0, checked as given.
  EXPECT_EQ((*ok)[3], 0xC0);
  auto failed = Ask(Erase(9 * 8 * 512, 8));
  ASSERT_TRUE(failed);
  EXPECT_NE(Get24(*failed, 0), 0u);
  EXPECT_EQ(Bytes(failed->begin() + 6, failed->end()), Bytes(58, 0));

  const Bytes image = FlashImage();
  EXPECT_EQ(ImagePages(image, 4 * 8, 8), Bytes(8 * kPage, 0xFF));
  // The failed erase leaves block 9 holding the zeros written above.
  EXPECT_EQ(ImagePages(image, 9 * 8, 8), Bytes(8 * kPage, 0x00));
}

TEST_F(EmuNand, TagsCarryTheFirstPageSpareBytes) {
  // Block 2 is configured as bad, so its tag differs from an erased block's.
  open({{"flashType", 0}, {"badBlocks", {2}}});
  Bytes page = Bytes(kPage, 0xFF);
  for (int i = 0; i < 16; ++i) page[512 + i] = static_cast<uint8_t>(0x30 + i);
  ASSERT_TRUE(Send(device(), WritePage(1 * 8 * 512, kPage)));
  ASSERT_TRUE(Send(device(), page));

  // 256 blocks * 6 bytes = 1536 = 24 units, with no padding.
  auto tags = Ask(ReadTags(0, 256, 8 * 512, kIn), 1536);
  ASSERT_TRUE(tags);
  EXPECT_EQ(Bytes(tags->begin(), tags->begin() + 6), Bytes(6, 0xFF));
  // Block 1's tag bytes 0-3 are spare bytes 4-7 of its first page (0x34-0x37). Tag bytes 4-5 are
  // not checked.
  EXPECT_EQ(Bytes(tags->begin() + 6, tags->begin() + 10), (Bytes{0x34, 0x35, 0x36, 0x37}));
  // The tag of bad block 2, compared as given.
  EXPECT_EQ(Bytes(tags->begin() + 12, tags->begin() + 16), (Bytes{0xFF, 0x00, 0xFF, 0xFF}));

  // Blocks past the end answer 0xFF; the rest of the units are zero.
  tags = Ask(ReadTags(250 * 8 * 512, 20, 8 * 512, kIn), 128);
  ASSERT_TRUE(tags);
  EXPECT_EQ(Bytes(tags->begin(), tags->begin() + 120), Bytes(120, 0xFF));
  EXPECT_EQ(Bytes(tags->begin() + 120, tags->end()), Bytes(8, 0));
}

// Packets the firmware refuses, on flashType 3 (16 pages per block, 1024 blocks).
struct Rejection {
  const char* what;
  Bytes packet;
};

Bytes With(Bytes packet, uint32_t offset, uint8_t value) {
  packet.at(offset) = value;
  return packet;
}

TEST_F(EmuNand, MalformedPacketsAreRefused) {
  open({{"flashType", 3}});
  // One block is 16 pages * 512 = 8192 address bytes.
  constexpr uint32_t kBlock = 16 * 512;       // flash address step of one block
  // 1024 * 8192 = 8388608, the first address past the flash.
  constexpr uint32_t kEnd = 1024 * 16 * 512;  // first address past the flash
  // The "units" cases differ from Units(...) by one or a few units. "Runs past the end" starts at
  // the last page (kEnd - 512) with two pages.
  const Rejection cases[] = {
      {"write page: short",
       [] {
         Bytes p = WritePage(0, kPage);
         p.pop_back();
         return p;
       }()},
      {"write page: long",
       [] {
         Bytes p = WritePage(0, kPage);
         p.push_back(0);
         return p;
       }()},
      {"write page: byte 7", With(WritePage(0, kPage), 7, 1)},
      {"write page: byte 8", With(WritePage(0, kPage), 8, 1)},
      {"write page: byte 11", With(WritePage(0, kPage), 11, 1)},
      {"write page: drive 1", With(WritePage(0, kPage), 12, 1)},
      {"write page: byte 14", With(WritePage(0, kPage), 14, 1)},
      {"write page: not a page address", WritePage(100, kPage)},
      {"write page: half a page address", WritePage(256, kPage)},
      {"write page: past the end", WritePage(kEnd, kPage)},
      {"write page: 512 bytes", WritePage(0, 512)},
      {"write page: 529 bytes", WritePage(0, 529)},
      {"write page: half page", WritePage(0, 264)},
      {"write pages: stride 512", Pages(0x01, 0, 2, kOut, std::nullopt, 512)},
      {"write pages: no pages", WritePages(0, 0)},
      {"write pages: more than a block", WritePages(0, 17)},
      {"write pages: units one short", Pages(0x01, 0, 2, kOut, Units(2 * kPage) - 1)},
      {"write pages: units one over", Pages(0x01, 0, 2, kOut, Units(2 * kPage) + 1)},
      {"write pages: runs past the end", WritePages(kEnd - 512, 2)},
      {"write pages: not a page address", WritePages(kBlock + 4, 1)},
      {"write pages: drive 1", With(WritePages(0, 1), 18, 1)},
      {"write pages: byte 20", With(WritePages(0, 1), 20, 1)},
      {"write pages: byte 11", With(WritePages(0, 1), 11, 1)},
      {"read pages: stride 512", Pages(0x03, 0, 2, kIn, std::nullopt, 512)},
      {"read pages: no pages", ReadPages(0, 0)},
      {"read pages: more than a block", ReadPages(0, 17)},
      {"read pages: units wrong", Pages(0x03, 0, 1, kIn, 8)},
      {"read pages: past the end", ReadPages(kEnd, 1)},
      {"read pages: byte 7", With(ReadPages(0, 1), 7, 1)},
      {"erase: not a block address", Erase(kBlock + 512, 16)},
      {"erase: pages per block wrong", Erase(kBlock, 32)},
      {"erase: past the end", Erase(kEnd, 16)},
      {"erase: drive 1", With(Erase(kBlock, 16), 12, 1)},
      {"erase: byte 13", With(Erase(kBlock, 16), 13, 1)},
      {"erase: 21 bytes", Packet(21, {{0, 1, 4}, {1, 1, 1}, {2, 1, kOut}, {9, 2, 16}})},
      {"query: 5 bytes", Bytes{0x06, 1, kIn, 0, 0}},
      {"query: 7 bytes", Bytes{0x06, 1, kIn, 0, 0, 0, 0}},
      {"query: drive 1", With(QueryType(), 3, 1)},
      {"query: byte 5", With(QueryType(), 5, 1)},
      {"tags: stride 512", ReadTags(0, 256, kBlock, kIn, std::nullopt, 512)},
      {"tags: block size wrong", ReadTags(0, 256, 32 * 512)},
      {"tags: units wrong", ReadTags(0, 256, kBlock, kIn, 25)},
      {"tags: no blocks", ReadTags(0, 0, kBlock)},
      {"tags: first block past the end", ReadTags(kEnd, 1, kBlock)},
      {"tags: not a block address", ReadTags(512, 1, kBlock)},
      {"tags: drive 1", With(ReadTags(0, 1, kBlock), 21, 1)},
      {"tags: byte 23", With(ReadTags(0, 1, kBlock), 23, 1)},
      {"unknown NAND opcode", Packet(15, {{0, 1, 0x02}, {1, 1, 1}, {2, 1, kOut}})},
  };
  for (const Rejection& c : cases) {
    EXPECT_FALSE(Send(device(), c.packet)) << c.what;
    // Nothing is left pending.
    EXPECT_EQ(Receive(device(), 64), std::nullopt) << c.what;
  }
  // Passes whether flash.img was never created or exists still fully erased.
  EXPECT_FALSE(std::filesystem::exists(player().file("flash.img")) &&
               FlashImage() != Bytes(size_t{16 * 1024} * kPage, 0xFF));
}

TEST_F(EmuNand, DataPhasesMustHaveTheAnnouncedLength) {
  open({{"flashType", 0}});
  // A 0-length data phase is refused as well.
  for (uint32_t length : {527u, 529u, 264u, 0u}) {
    ASSERT_TRUE(Send(device(), WritePage(0, kPage)));
    EXPECT_FALSE(Send(device(), Bytes(length, 0x00))) << length;
  }
  // The padded 1600-byte length is refused: writes take exactly 1584 bytes, even though reads
  // answer padded units.
  for (uint32_t length : {3 * kPage - 1, 3 * kPage + 1, Units(3 * kPage) * 64}) {
    ASSERT_TRUE(Send(device(), WritePages(8 * 512, 3)));
    EXPECT_FALSE(Send(device(), Bytes(length, 0x00))) << length;
  }
  ASSERT_TRUE(Send(device(), WritePage(0, 264)));
  EXPECT_FALSE(Send(device(), Bytes(kPage, 0x00)));
  // A refused data phase is not taken as data, and it ends the command.
  EXPECT_EQ(FlashImage(), Bytes(size_t{256 * 8} * kPage, 0xFF));
  // The earlier refusal ended the write, so a correct-length phase with no head pending is refused
  // too.
  EXPECT_FALSE(Send(device(), Bytes(kPage, 0x00)));

  // Reads must ask for exactly the announced units.
  for (uint32_t length : {528u, 512u, 640u}) {
    ASSERT_TRUE(Send(device(), ReadPages(0, 1)));
    EXPECT_EQ(Receive(device(), length), std::nullopt) << length;
  }
  // A read while a data phase is due fails and drops the command.
  ASSERT_TRUE(Send(device(), WritePage(0, kPage)));
  // Reading while a write's data is due fails and drops the write, so the data sent next is
  // refused.
  EXPECT_EQ(Receive(device(), 576), std::nullopt);
  EXPECT_FALSE(Send(device(), Bytes(kPage, 0x00)));
}

// flash.img cut short while the player is open: every command that would touch
// the missing part fails its transfer; the process lives on (the image is
// mapped, and touching a mapped page past the end of a file is fatal).
TEST_F(EmuNand, ImageCutShortFailsTheTransfers) {
  open({{"flashType", 0}});  // 8 pages per block, 256 blocks
  const uint32_t blockBytes = 8 * 512;
  // Confirms the handle works before the image is cut.
  ASSERT_TRUE(Ask(ReadTags(0, 1, blockBytes)));
  // 4096 bytes is less than one 8-page block (4224 bytes), so block 255 lies entirely past the
  // cut.
  std::filesystem::resize_file(player().file("flash.img"), 4096);

  EXPECT_FALSE(Ask(ReadPages(255 * blockBytes, 8), 8 * kPage));
  EXPECT_FALSE(Ask(ReadTags(0, 256, blockBytes)));
  EXPECT_FALSE(Ask(Erase(255 * blockBytes, 8)));
  // The head is accepted, since only the data phase touches the image.
  ASSERT_TRUE(Send(device(), WritePages(255 * blockBytes, 1)));
  EXPECT_FALSE(Send(device(), Pattern(kPage, 1)));  // the data phase fails
  ASSERT_TRUE(Send(device(), WritePage(255 * blockBytes, kPage)));
  EXPECT_FALSE(Send(device(), Pattern(kPage, 2)));
  EXPECT_EQ(std::filesystem::file_size(player().file("flash.img")), 4096u);  // not grown back

  // A reopen makes a fresh image, keeping the short one aside.
  reopen();
  // The fresh image is full size, so block 255 reads again.
  EXPECT_TRUE(Ask(ReadPages(255 * blockBytes, 8), 8 * kPage));
}

}  // namespace
}  // namespace vlyn::emu::test
