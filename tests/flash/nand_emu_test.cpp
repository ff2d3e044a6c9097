// The flash calls against the emulated player: the page images that land in
// flash.img, the packets in trace.log, and the size query.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ecc_reference.h"
#include "temp_player.h"
#include "test_bytes.h"
#include "vlyn.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/ecc.h"
#include "vlyn/flash/flash_sizes.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/device_queries.h"
#include "vlyn_emu/inspect.h"

namespace vlyn {
namespace {

namespace inspect = emu::inspect;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// Produces lowercase hex of at most the first 64 bytes, so {0x0A, 0xF3} gives "0af3". The "W 528 "
// and "W 16896 " comparisons below only work because the trace lines carry the same shortened
// prefix.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size() && i < 64; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// Copies only the first length bytes, so whatever lies in the packet buffer past its length plays
// no part in comparisons.
Bytes Of(const NandPacket& p) {
  return Bytes(p.bytes, p.bytes + p.length);
}

using vlyn::test::Pattern;

// Builds the 528-byte page a data write should leave: the 512 data bytes, then a spare of 0xFF at
// bytes 0-5, the field low byte first at 6-7 and again at 11-12, the ECC of the upper 256 bytes at
// 8-10 and of the lower 256 at 13-15. With field 0xCF17, bytes 6-7 are 0x17, 0xCF.
Bytes DataPageImage(const uint8_t* data, uint16_t field) {
  Bytes page(data, data + 512);
  uint8_t low[3], high[3];
  test::ReferenceEcc256(data, low);
  test::ReferenceEcc256(data + 256, high);
  const uint8_t f0 = uint8_t(field), f1 = uint8_t(field >> 8);
  const Bytes spare = {0xFF,    0xFF,    0xFF,    0xFF, 0xFF, 0xFF,   f0,     f1,
                       high[0], high[1], high[2], f0,   f1,   low[0], low[1], low[2]};
  page.insert(page.end(), spare.begin(), spare.end());
  return page;
}

// A player with trace on, opened in normal mode (which reads the DCC version),
// and drive 0 prepared as the block scan leaves it.
class EmulatedFlash {
 public:
  // Buffers are made only for a type inside the table. The staging buffer is filled with 0xA5,
  // which is neither erased 0xFF nor cleared 0x00, so leftover staging bytes cannot pass for
  // either.
  EmulatedFlash(uint32_t flashType, uint32_t dcc, json extra = json::object())
      : player_(Config(flashType, dcc, std::move(extra))), type_(flashType) {
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
    if (flashType < FLASH_TYPE_COUNT && CreateDriveBuffers(0, flashType)) {
      FlashStateFor(0)->flashType = flashType;
      std::memset(FlashStateFor(0)->staging(), 0xA5, FlashStateFor(0)->stagingBytes());
    }
  }
  // Tears down in reverse order: drive 0's buffers first, then the connection.
  ~EmulatedFlash() {
    ReleaseDriveBuffers(0);
    VlynCloseDriver();
  }
  bool opened() const { return opened_; }
  const test::TempPlayer& player() const { return player_; }
  const FlashGeometry& row() const { return flashGeometryTable[type_]; }

  // Returns an empty vector when the page can't be read, so a comparison against a 528-byte image
  // fails instead of dereferencing nothing.
  Bytes page(uint32_t number) const {
    auto p = inspect::readPage(player_.dir(), number);
    return p ? Bytes(p->begin(), p->end()) : Bytes();
  }
  // The trace lines written since the last call.
  std::vector<std::string> newTrace() {
    auto lines = inspect::traceLines(player_.dir());
    // std::min keeps the start iterator inside the vector if the log holds fewer lines than were
    // seen before; the result is then empty.
    std::vector<std::string> fresh(lines.begin() + std::min(seen_, lines.size()), lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  // extra is merged last, so a test's keys such as faults, badBlocks or flashAnswer are added to
  // the defaults or replace them.
  static json Config(uint32_t flashType, uint32_t dcc, json extra) {
    json config = {{"flashType", flashType}, {"dccVersion", dcc}, {"trace", true}};
    config.update(extra);
    return config;
  }
  test::TempPlayer player_;
  uint32_t type_;
  bool opened_ = false;
  size_t seen_ = 0;
};

// The parameter is the DCC version that the player reports.
class NandOnPlayer : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NandOnPlayer, WritePageLandsWithEccAndBlockAddress) {
  EmulatedFlash flash(11, GetParam());
  ASSERT_TRUE(flash.opened());
  EXPECT_EQ(dccVersion, GetParam());
  flash.newTrace();
  const Bytes data = Pattern(512, 1);
  // Page 3 of block 5 on a 32-page row is page 163, at byte address 163 * 512 = 83456.
  const uint32_t page = 5 * 32 + 3;
  // The expected image ties logical block 999 to the spare field 0xCF17.
  ASSERT_EQ(NandWritePage(data.data(), page * 512, 528, 512, 999, 0), 1);
  EXPECT_EQ(flash.page(page), DataPageImage(data.data(), 0xCF17));

  const auto trace = flash.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "W 15 " + Hex(Of(MakeWritePagePacket(page * 512, 528, 0))));
  EXPECT_EQ(trace[1], "W 528 " + Hex(DataPageImage(data.data(), 0xCF17)));
  // After "W 15 ", characters 9-10 hold the packet's third byte. It is 0x40 when the DCC version
  // is above 0x100 and 0 otherwise.
  EXPECT_EQ(std::stoul(trace[0].substr(9, 2), nullptr, 16), GetParam() > 0x100 ? 0x40u : 0u);

  // Read back: one page, 9 units, the data bytes copied out.
  Bytes back(512, 0);
  ASSERT_EQ(NandReadPages(back.data(), 1, page * 512, 528, 512, 0), 1);
  EXPECT_EQ(back, data);
  const auto readTrace = flash.newTrace();
  ASSERT_EQ(readTrace.size(), 2u);
  EXPECT_EQ(readTrace[0], "W 21 " + Hex(Of(MakeReadPagesPacket(page * 512, 528, 1, 0))));
  EXPECT_EQ(readTrace[1].substr(0, 6), "R 576 ");
}

TEST_P(NandOnPlayer, WritePagesInEveryFormAndReadTheBlockBack) {
  EmulatedFlash flash(11, GetParam());
  ASSERT_TRUE(flash.opened());
  BinaryFilesInformation files{};
  files.fileCount = 2;
  files.fileLetter[0] = 'P';
  files.fileLetter[1] = 'K';
  const uint32_t ppb = 32;
  const Bytes data = Pattern(ppb * 512, 3);

  // Block 10: system form with the code of 'K'.
  flash.newTrace();
  // The files record lists 'P' and 'K', and the write uses the file code of 'K', so that letter
  // must end up in page 1's marking.
  ASSERT_EQ(NandWritePages(data.data(), ppb, 10 * ppb * 512, 528, 512, 0, 1,
                           FileCodeFromLetter('K'), 0, 0, &files),
            1);
  auto trace = flash.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "W 21 " + Hex(Of(MakeWritePagesPacket(10 * ppb * 512, 528, ppb, 0))));
  // The whole block goes out in one transfer of 32 pages * 528 = 16896 bytes.
  EXPECT_EQ(trace[1].substr(0, 8), "W 16896 ");
  // In system form each page keeps its 512 data bytes and no ECC. The spare is 0xFF except for
  // zeroed bytes 4-5; page 0 adds 0x51 0x5A and page 1 adds 'M' and 'K' at bytes 6-7.
  for (uint32_t i = 0; i < ppb; ++i) {
    const Bytes image = flash.page(10 * ppb + i);
    ASSERT_EQ(image.size(), 528u);
    EXPECT_TRUE(std::equal(data.begin() + i * 512, data.begin() + (i + 1) * 512, image.begin()));
    Bytes spare = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    if (i == 0) spare[6] = 0x51, spare[7] = 0x5A;
    if (i == 1) spare[6] = 0x4D, spare[7] = 'K';
    spare.resize(16, 0xFF);
    EXPECT_EQ(Bytes(image.begin() + 512, image.end()), spare) << "page " << i;
  }
  EXPECT_EQ(inspect::blockTag(flash.player().dir(), 10),
            (inspect::BlockTag{0x00, 0x00, 0x51, 0x5A}));

  // Block 11: data form for logical block 0; block 12: cleared form.
  ASSERT_EQ(NandWritePages(data.data(), ppb, 11 * ppb * 512, 528, 512, 0, 0, 0, 0, 0, nullptr), 1);
  const Bytes zeros(ppb * 512, 0);
  // In cleared form every byte of each page is 0, the spare included.
  ASSERT_EQ(NandWritePages(zeros.data(), ppb, 12 * ppb * 512, 528, 512, 0, 0, 0, 1, 0, nullptr), 1);
  for (uint32_t i = 0; i < ppb; ++i) {
    EXPECT_EQ(flash.page(11 * ppb + i), DataPageImage(data.data() + i * 512, 0x0110)) << i;
    EXPECT_EQ(flash.page(12 * ppb + i), Bytes(528, 0)) << i;
  }

  // The whole block read back through the staging buffer.
  Bytes back(ppb * 512, 0);
  ASSERT_EQ(NandReadPages(back.data(), ppb, 11 * ppb * 512, 528, 512, 0), 1);
  EXPECT_EQ(back, data);
  // With a null destination the pages stay only in the staging buffer. Offset 528 + 512 + 7 is
  // spare byte 7 of page 1, where the marking's letter sits.
  ASSERT_EQ(NandReadPages(nullptr, ppb, 10 * ppb * 512, 528, 512, 0), 1);
  EXPECT_EQ(FlashStateFor(0)->staging()[528 + 512 + 7], 'K');
}

TEST_P(NandOnPlayer, MarkerPageAndErase) {
  EmulatedFlash flash(11, GetParam(), {{"faults", {{"eraseFail", {7}}}}});
  ASSERT_TRUE(flash.opened());
  // The marker page of block 20 has all-0xFF data and a spare with bytes 4-5 zeroed and 0x0102
  // stored low byte first at 6-7.
  ASSERT_EQ(NandWriteMarkerPage(20 * 32 * 512, 528, 512, 0x0102, 0), 1);
  Bytes image(512, 0xFF);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF, 0xFF, 0xFF})
    image.push_back(b);
  EXPECT_EQ(flash.page(20 * 32), image);

  flash.newTrace();
  uint32_t status = 99;
  uint8_t answerByte = 0;
  // Status 0 means the erase took effect, so page 0 returns to all 0xFF.
  ASSERT_EQ(NandEraseBlock(20 * 32 * 512, 32, 0, &status, &answerByte), 1);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(flash.page(20 * 32), Bytes(528, 0xFF));
  const auto trace = flash.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "W 15 " + Hex(Of(MakeEraseBlockPacket(20 * 32 * 512, 32, 0))));

  // An erase the flash refuses: a status, but the transfers went through.
  ASSERT_EQ(NandWriteMarkerPage(7 * 32 * 512, 528, 512, 0x0304, 0), 1);
  ASSERT_EQ(NandEraseBlock(7 * 32 * 512, 32, 0, &status, &answerByte), 1);
  EXPECT_NE(status, 0u);
  Bytes marker = image;
  marker[512 + 6] = 0x04;
  marker[512 + 7] = 0x03;
  // The refused erase leaves block 7's marker in place, with 0x0304 stored low byte first.
  EXPECT_EQ(flash.page(7 * 32), marker);
}

TEST_P(NandOnPlayer, BlockTagsOf256Blocks) {
  EmulatedFlash flash(11, GetParam(), {{"badBlocks", {3, 300}}});
  ASSERT_TRUE(flash.opened());
  // Writing 0x5A51 low byte first places the 0x51 0x5A system magic at spare bytes 6-7 of block
  // 258.
  ASSERT_EQ(NandWriteMarkerPage(258 * 32 * 512, 528, 512, 0x5A51, 0), 1);
  // Each block takes a 6-byte entry, so 256 blocks need 1536 bytes. The 0xEE prefill shows up
  // wherever the read wrote nothing.
  Bytes tags(1536, 0xEE);
  flash.newTrace();
  ASSERT_EQ(NandReadBlockTags(tags.data(), 256, 256 * 32 * 512, 528, 32, 512, 0), 1);
  const auto trace = flash.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "W 24 " + Hex(Of(MakeReadTagsPacket(256 * 32 * 512, 528, 256, 32 * 512, 0))));
  EXPECT_EQ(trace[1].substr(0, 7), "R 1536 ");
  // Only the first 4 bytes of each entry are compared with the block's tag; bytes 4-5 are not
  // checked.
  for (uint32_t j = 0; j < 256; ++j) {
    const auto tag = inspect::blockTag(flash.player().dir(), 256 + j);
    ASSERT_TRUE(tag);
    EXPECT_EQ(Bytes(tags.begin() + 6 * j, tags.begin() + 6 * j + 4),
              Bytes(tag->begin(), tag->end()))
        << "block " << 256 + j;
  }
  // Block 300 is entry 300 - 256 = 44, and its byte 1 is the block status.
  EXPECT_EQ(tags[6 * 44 + 1], 0x00);  // block 300 is bad
  // Bytes 12-15 are entry 2, block 258, which holds the magic written above.
  EXPECT_EQ(Bytes(tags.begin() + 12, tags.begin() + 16), (Bytes{0x00, 0x00, 0x51, 0x5A}));
}

TEST_P(NandOnPlayer, EightPageRowWritesHalfPages) {
  EmulatedFlash flash(1, GetParam());
  ASSERT_TRUE(flash.opened());
  const Bytes data = Pattern(512, 9);
  // Page 2 of block 3 on an 8-page row is page 26.
  const uint32_t page = 3 * 8 + 2;
  flash.newTrace();
  // On this row one page goes out as two 264-byte writes, the second at byte address + 256.
  ASSERT_EQ(NandWritePage(data.data(), page * 512, 528, 512, 5, 0), 1);
  const auto trace = flash.newTrace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0], "W 15 " + Hex(Of(MakeWritePagePacket(page * 512, 264, 0))));
  EXPECT_EQ(trace[2], "W 15 " + Hex(Of(MakeWritePagePacket(page * 512 + 256, 264, 0))));
  EXPECT_EQ(trace[1].substr(0, 6), "W 264 ");

  // Only the upper half's ECC is stored, at spare bytes 13-15, and the field appears once at 6-7.
  // Bytes 8-12 stay 0xFF, unlike the 32-page layout.
  uint8_t ecc[3];
  test::ReferenceEcc256(data.data() + 256, ecc);
  const uint16_t field = EncodeBlockAddress(5);
  Bytes expected = data;
  const Bytes spare = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   uint8_t(field), uint8_t(field >> 8),
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, ecc[0], ecc[1],         ecc[2]};
  expected.insert(expected.end(), spare.begin(), spare.end());
  EXPECT_EQ(flash.page(page), expected);

  // Marker pages do not exist on these rows.
  EXPECT_EQ(NandWriteMarkerPage(page * 512, 528, 512, 1, 0), 1);
  // The call reports success yet sends nothing to the player.
  EXPECT_TRUE(flash.newTrace().empty());
}

// With 0x100 the packets are plain; with 0x210 the third packet byte is flagged. The test names
// follow the same split.
INSTANTIATE_TEST_SUITE_P(DccVersions, NandOnPlayer, ::testing::Values(0x100u, 0x210u),
                         [](const auto& info) { return info.param > 0x100 ? "Flagged" : "Plain"; });

TEST(FlashSizesOnPlayer, IdentifiesTheConfiguredRow) {
  // Each configured type must come back unchanged from the size query on the player.
  for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 11u, 12u, 35u}) {
    EmulatedFlash flash(type, 0x210);
    ASSERT_TRUE(flash.opened());
    unsigned long found = 99, failed = 99;
    EXPECT_EQ(VlynGetFlashSizes(&found, &failed), ACCESS_DEVICE_OK) << type;
    EXPECT_EQ(found, type);
    EXPECT_EQ(failed, 0u);
  }
}

TEST(FlashSizesOnPlayer, AnswersOverridden) {
  struct Case {
    std::vector<int> answer;
    unsigned long type;
  };
  // A non-zero status byte gives 36 even with a known device code such as 0xEC 0x75, while the
  // call itself still reports OK and failed 0.
  const Case cases[] = {
      {{0, 0, 0, 0xEC, 0x75, 0}, 5}, {{0, 0, 0, 0x98, 0x79, 0}, 11}, {{0, 0, 0, 0xEC, 0x99, 0}, 36},
      {{0, 0, 0, 0, 0x02, 0}, 3},    {{0, 0, 0, 0, 0x30, 0}, 15},    {{0, 0, 0, 0, 0x06, 0}, 36},
      {{0, 0, 0, 0, 0x84, 0}, 36},   {{1, 0, 0, 0xEC, 0x75, 0}, 36}, {{0, 0, 0x80, 0, 0x80, 0}, 36},
  };
  // 0x101 is the smallest version above 0x100, so it already takes the flagged form.
  for (uint32_t dcc : {0x100u, 0x101u}) {
    for (const Case& c : cases) {
      EmulatedFlash flash(11, dcc, {{"flashAnswer", c.answer}});
      ASSERT_TRUE(flash.opened());
      flash.newTrace();
      unsigned long found = 99, failed = 99;
      EXPECT_EQ(VlynGetFlashSizes(&found, &failed), ACCESS_DEVICE_OK);
      EXPECT_EQ(found, c.type) << json(c.answer).dump();
      EXPECT_EQ(failed, 0u);
      const auto trace = flash.newTrace();
      ASSERT_GE(trace.size(), 2u);
      // The first packet is 6 bytes, and its third byte is 0x80 for a DCC version above 0x100 and
      // 0x00 otherwise.
      EXPECT_EQ(trace[0], dcc > 0x100 ? "W 6 060180000000" : "W 6 060100000000");
    }
  }
}

TEST(FlashSizesOnPlayer, UnansweredQueryFails) {
  // The configured timeout leaves the size query without an answer.
  EmulatedFlash flash(11, 0x210, {{"faults", {{"timeoutAt", {3}}}}});
  ASSERT_TRUE(flash.opened());
  unsigned long found = 17, failed = 0;
  EXPECT_EQ(VlynGetFlashSizes(&found, &failed), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(failed, 1u);
  // When the query fails, found keeps the caller's value.
  EXPECT_EQ(found, 17u);
}

}  // namespace
}  // namespace vlyn

namespace vlyn {
namespace {

TEST(FlashSizesOnPlayer, CardSlotAgainstTheEmulatedCard) {
  const MediaSlot card{MEDIA_MMC, 0, 0};
  {
    // The card has 40 * 2048 sectors, which is 40 MiB.
    test::TempPlayer player(
        json{{"card", {{"sectors", 40 * 2048}, {"eraseUnit", 32}, {"attribute", 0}}}});
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
    unsigned long type = 99, failed = 99;
    EXPECT_EQ(GetFlashSizesFor(card, &type, &failed), ACCESS_DEVICE_OK);
    EXPECT_EQ(type, 7u);  // 40 MiB: the 64 MiB class
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(cardSectors[0], 40u * 2048);
    VlynCloseDriver();
  }
  {
    test::TempPlayer player;  // no card
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
    unsigned long type = 99, failed = 0;
    EXPECT_EQ(GetFlashSizesFor(card, &type, &failed), ACCESS_DEVICE_FAILED);
    EXPECT_EQ(failed, 1u);
    // A failed card query resets the stored sector count to 0.
    EXPECT_EQ(cardSectors[0], 0u);
    VlynCloseDriver();
  }
}

}  // namespace
}  // namespace vlyn
