// The card calls against the emulated player, with and without a card: data
// in card.img, packets in trace.log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_player.h"
#include "test_bytes.h"
#include "vlyn.h"
#include "vlyn_emu/inspect.h"

namespace vlyn {
namespace {

namespace inspect = emu::inspect;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

class EmulatedCard {
 public:
  // Each test gets its own temporary player with tracing on and one open driver connection, which
  // the destructor closes. The constructor calls newTrace so the packets sent while opening are
  // skipped and the first slice starts at the first card command.
  explicit EmulatedCard(json card) : player_(Config(std::move(card))) {
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
    newTrace();
  }
  ~EmulatedCard() { VlynCloseDriver(); }
  bool opened() const { return opened_; }
  const test::TempPlayer& player() const { return player_; }
  // Returns only the trace lines added since the last call, by remembering how many lines have
  // been seen. The std::min keeps the start iterator in range even when fewer lines exist now than
  // were seen before.
  std::vector<std::string> newTrace() {
    auto lines = inspect::traceLines(player_.dir());
    std::vector<std::string> fresh(lines.begin() + std::min(seen_, lines.size()), lines.end());
    seen_ = lines.size();
    return fresh;
  }
  // Reads sectors straight from the player's card image. A range that cannot be read comes back as
  // an empty vector, and that never equals the non-empty data the tests expect.
  Bytes sectors(uint32_t first, uint32_t count) const {
    auto s = inspect::readCardSectors(player_.dir(), first, count);
    return s ? *s : Bytes();
  }

 private:
  // A null card leaves out the "card" key. That is how NoCard gets a player with no media while
  // tracing stays on.
  static json Config(json card) {
    json config = {{"trace", true}};
    if (!card.is_null()) config["card"] = std::move(card);
    return config;
  }
  test::TempPlayer player_;
  bool opened_ = false;
  size_t seen_ = 0;
};

using vlyn::test::Pattern;

TEST(CardOnPlayer, DetectAndRegisters) {
  EmulatedCard card({{"sectors", 20000}, {"eraseUnit", 16}, {"attribute", 3}});
  ASSERT_TRUE(card.opened());
  unsigned long sectors = 0;
  unsigned char status = 9, attribute = 0, eraseUnit = 0;
  ASSERT_EQ(VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit), 1);
  EXPECT_EQ(sectors, 20000u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(attribute, 3);
  EXPECT_EQ(eraseUnit, 16);
  auto trace = card.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  // A trace line is the direction, the length, and the hex of the bytes. Here that is opcode 0,
  // the constant 2, direction 0, unit 0 and two zeros, the six-byte header layout that
  // mmc_wire_test checks.
  EXPECT_EQ(trace[0], "W 6 000200000000");
  // Only the prefix is compared, because the detect answer is always read as one 64-byte unit
  // whatever it holds.
  EXPECT_EQ(trace[1].substr(0, 5), "R 64 ");

  unsigned short word = 0xFFFF;
  EXPECT_EQ(VlynMMCReadStatus(0, &word), 1);
  MMC_CID cid{};
  EXPECT_EQ(VlynMMCReadCID(0, &cid, &status), 1);
  EXPECT_EQ(status, 0);
  unsigned long ocr = 0;
  EXPECT_EQ(VlynMMCReadOCR(0, &ocr, &status), 1);
  EXPECT_NE(ocr, 0u);

  // CSD programmed and read back.
  MMC_CSD csd{};
  ASSERT_EQ(VlynMMCReadCSD(0, &csd, &status), 1);
  MMC_CSD changed = csd;
  // Flipping bits in one CSD byte makes the read-back prove that the program reached the card, not
  // just that the old register was returned.
  changed.data[14] ^= 0x30;
  ASSERT_EQ(VlynMMCProgramCSD(0, &changed, &status), 1);
  EXPECT_EQ(status, 0);
  MMC_CSD again{};
  ASSERT_EQ(VlynMMCReadCSD(0, &again, nullptr), 1);
  EXPECT_EQ(Bytes(again.data, again.data + 16), Bytes(changed.data, changed.data + 16));
}

TEST(CardOnPlayer, BlocksAndErase) {
  EmulatedCard card({{"sectors", 4096}, {"eraseUnit", 32}, {"attribute", 0}});
  ASSERT_TRUE(card.opened());
  const Bytes one = Pattern(512, 1);
  ASSERT_EQ(VlynMMCWriteBlock(0, 7, const_cast<uint8_t*>(one.data())), 1);
  EXPECT_EQ(card.sectors(7, 1), one);
  auto trace = card.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  // Opcode 8 with direction 0x40 carries the byte address 7 x 512 = 3,584 = 0x0E00 as
  // little-endian 00 0e 00 00, then two zero bytes. The 512 data bytes follow as a separate write,
  // the second trace line.
  EXPECT_EQ(trace[0], "W 12 080240000000000e00000000");
  EXPECT_EQ(trace[1].substr(0, 6), "W 512 ");

  Bytes many = Pattern(40 * 512, 2);
  ASSERT_EQ(VlynMMCWriteMultipleBlock(0, 100, 40, many.data()), 1);
  EXPECT_EQ(card.sectors(100, 40), many);
  trace = card.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  // The address is 100 x 512 = 51,200 = 0xC800, then two zero bytes, then the count 40 = 0x28 as
  // three bytes 28 00 00. All 20,480 data bytes go out as the single second write.
  EXPECT_EQ(trace[0], "W 15 09024000000000c800000000280000");

  Bytes back(40 * 512, 0);
  ASSERT_EQ(VlynMMCReadMultipleBlock(0, 100, 40, back.data()), 1);
  EXPECT_EQ(back, many);
  Bytes single(512, 0);
  ASSERT_EQ(VlynMMCReadBlock(0, 7, single.data()), 1);
  EXPECT_EQ(single, one);
  // Drops the read traffic so the erase trace below holds only the erase.
  card.newTrace();

  // Blocks 100-131: byte addresses 51,200 and 67,072.
  unsigned char status = 9;
  ASSERT_EQ(VlynMMCErase(0, 100, 32, &status), 1);
  EXPECT_EQ(status, 0);
  trace = card.newTrace();
  ASSERT_EQ(trace.size(), 2u);
  // The last address 00 06 01 00 is 0x010600 = 67,072 = 131 x 512. It is the start of the last
  // erased block, not one past the range.
  EXPECT_EQ(trace[0], "W 18 0a024000000000c800000000000601000000");
  EXPECT_EQ(card.sectors(100, 32), Bytes(32 * 512, 0));
  // Blocks 132-139 from the earlier 40-block write must survive, showing that the erase stops at
  // exactly count blocks.
  EXPECT_EQ(card.sectors(132, 8), Bytes(many.begin() + 32 * 512, many.end()));
}

TEST(CardOnPlayer, EarlyReturnsAndRefusedAddressesSendNothing) {
  EmulatedCard card({{"sectors", 4096}, {"eraseUnit", 32}, {"attribute", 0}});
  ASSERT_TRUE(card.opened());
  Bytes buffer(2 * 512, 0x77);
  unsigned char status = 9;
  // A count of 0 returns success without sending anything.
  EXPECT_EQ(VlynMMCErase(0, 1, 0, &status), 1);
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, 1, 0, buffer.data()), 1);
  EXPECT_EQ(VlynMMCWriteMultipleBlock(0, 1, 0, buffer.data()), 1);
  // A null buffer or CSD is a failure even though nothing is sent.
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, 1, 1, nullptr), 0);
  EXPECT_EQ(VlynMMCReadBlock(0, 1, nullptr), 0);
  EXPECT_EQ(VlynMMCWriteBlock(0, 1, nullptr), 0);
  EXPECT_EQ(VlynMMCProgramCSD(0, nullptr, &status), 0);
  // Block 8,388,608 would be byte address 0 after wrapping: the start of the card.
  EXPECT_EQ(VlynMMCWriteBlock(0, 8388608, buffer.data()), 0);
  // 8,388,607 + 2 ends past the last addressable block, so the whole request is refused, not just
  // its tail.
  EXPECT_EQ(VlynMMCWriteMultipleBlock(0, 8388607, 2, buffer.data()), 0);
  EXPECT_EQ(VlynMMCErase(0, 8388600, 9, &status), 0);
  // The refused erase leaves status as it was passed in.
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(card.newTrace().empty());
  const auto first = inspect::readCardSectors(card.player().dir(), 0, 1);
  // The card's first sector is either absent from the image or still zero, so the out-of-range
  // writes did not wrap onto it.
  EXPECT_TRUE(!first || *first == Bytes(512, 0));
}

TEST(CardOnPlayer, NoCard) {
  EmulatedCard card(nullptr);
  ASSERT_TRUE(card.opened());
  unsigned long sectors = 77;
  unsigned char status = 0, attribute = 9, eraseUnit = 9;
  // With no card every call fails with a nonzero status. Detect still fills in defaults: 0
  // sectors, attribute 0, erase unit 32.
  EXPECT_EQ(VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit), 0);
  EXPECT_NE(status, 0);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(attribute, 0);
  EXPECT_EQ(eraseUnit, 32);

  MMC_CID cid{};
  status = 0;
  EXPECT_EQ(VlynMMCReadCID(0, &cid, &status), 0);
  EXPECT_NE(status, 0);
  unsigned long ocr = 5;
  status = 0;
  EXPECT_EQ(VlynMMCReadOCR(0, &ocr, &status), 0);
  EXPECT_NE(status, 0);
  // A failed OCR read leaves the caller's value untouched.
  EXPECT_EQ(ocr, 5u);
  MMC_CSD csd{};
  status = 0;
  EXPECT_EQ(VlynMMCReadCSD(0, &csd, &status), 0);
  EXPECT_NE(status, 0);
  status = 0;
  EXPECT_EQ(VlynMMCProgramCSD(0, &csd, &status), 0);
  EXPECT_NE(status, 0);
  status = 0;
  EXPECT_EQ(VlynMMCErase(0, 0, 1, &status), 0);
  EXPECT_NE(status, 0);
  Bytes buffer(512);
  EXPECT_EQ(VlynMMCReadBlock(0, 0, buffer.data()), 0);
  EXPECT_EQ(VlynMMCWriteBlock(0, 0, buffer.data()), 0);
}

TEST(CardOnPlayer, WithoutConnection) {
  test::TempPlayer player(json{{"card", {{"sectors", 100}, {"eraseUnit", 8}, {"attribute", 0}}}});
  unsigned long sectors = 77;
  unsigned char status = 9, eraseUnit = 0;
  // No driver is open here, so no answer is read and status is set to 0, not left at 9. The other
  // outputs get the same defaults as with no card, and a null attribute pointer is accepted.
  EXPECT_EQ(VlynMMCDetectMedia(0, &sectors, &status, nullptr, &eraseUnit), 0);
  EXPECT_EQ(status, 0);  // no answer was read
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(eraseUnit, 32);
}

}  // namespace
}  // namespace vlyn
