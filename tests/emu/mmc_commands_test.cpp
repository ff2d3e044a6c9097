// MMC card commands: answers, data phases, what reaches card.img, and a
// player without a card.
#include "emu_test_util.h"

namespace vlyn::emu::test {
namespace {

using nlohmann::json;

// Direction byte carried at offset 2 of every head. Going by the accepted and refused cases below,
// CID, OCR, CSD and block reads carry kIn, writes and erase carry kOut, and detect and status
// carry 0.
constexpr uint8_t kIn = 0x80;
constexpr uint8_t kOut = 0x40;
// Card size in 512-byte sectors, matching kCard. The image is therefore 2048 * 512 = 1048576
// bytes.
constexpr uint32_t kSectors = 2048;

// Zero-filled packet with the opcode at byte 0, the value 2 at byte 1, the direction at byte 2 and
// the card number at byte 3. The 6-byte default is the only length detect, status, CID and OCR
// accept.
Bytes Head(uint8_t opcode, uint8_t dir, uint32_t length = 6, uint8_t card = 0) {
  return Packet(length, {{0, 1, opcode}, {1, 1, 2}, {2, 1, dir}, {3, 1, card}});
}
// Opcode 6 is the block read and gets kIn; any other opcode gets kOut. Bytes 6-9 hold the byte
// address sector * 512, little-endian: sector 5 gives 2560, which is 00 0A 00 00.
Bytes Block(uint8_t opcode, uint32_t sector, uint8_t card = 0) {
  Bytes p = Head(opcode, opcode == 6 ? kIn : kOut, 12, card);
  for (int i = 0; i < 4; ++i) p[6 + i] = static_cast<uint8_t>((sector * 512) >> (8 * i));
  return p;
}
// The block count sits in bytes 12-13, little-endian, so only its low 16 bits reach the packet.
// Opcode 7 reads and gets kIn.
Bytes Multiple(uint8_t opcode, uint32_t sector, uint32_t count) {
  Bytes p = Head(opcode, opcode == 7 ? kIn : kOut, 15);
  for (int i = 0; i < 4; ++i) p[6 + i] = static_cast<uint8_t>((sector * 512) >> (8 * i));
  p[12] = static_cast<uint8_t>(count);
  p[13] = static_cast<uint8_t>(count >> 8);
  return p;
}
// Takes byte addresses rather than sectors, so tests can build addresses that are not a multiple
// of 512. The first address goes in bytes 6-9 and the last in bytes 12-15.
Bytes EraseRange(uint32_t firstAddress, uint32_t lastAddress) {
  Bytes p = Head(10, kOut, 18);
  for (int i = 0; i < 4; ++i) {
    p[6 + i] = static_cast<uint8_t>(firstAddress >> (8 * i));
    p[12 + i] = static_cast<uint8_t>(lastAddress >> (8 * i));
  }
  return p;
}
// A 16-byte CSD fills bytes 6-21 and leaves bytes 22-23 zero. The refusal cases require those two
// bytes to be zero.
Bytes ProgramCsd(const Bytes& csd) {
  Bytes p = Head(5, kOut, 24);
  std::copy(csd.begin(), csd.end(), p.begin() + 6);
  return p;
}
// Returns a copy with one byte replaced; at() throws if the offset is outside the packet.
Bytes With(Bytes packet, uint32_t offset, uint8_t value) {
  packet.at(offset) = value;
  return packet;
}

const json kCard = {{"card", {{"sectors", kSectors}, {"eraseUnit", 16}, {"attribute", 3}}}};

class EmuCard : public PlayerFixture {
 protected:
  // Returns nullopt if either the command or the answer transfer falls short, so one ASSERT_TRUE
  // covers both stages.
  std::optional<Bytes> Ask(const Bytes& packet, uint32_t readLength = 64) {
    if (!Send(device(), packet)) return std::nullopt;
    return Receive(device(), readLength);
  }
};

TEST_F(EmuCard, RegistersAndDetect) {
  open(kCard);
  auto detect = Ask(Head(0, 0));
  ASSERT_TRUE(detect);
  EXPECT_EQ((*detect)[0], 0);
  // Sector count as a 32-bit value at offset 3; the attribute is at byte 9 and the erase unit at
  // byte 12. Everything from byte 15 to the end of the 64-byte answer is zero.
  EXPECT_EQ(Get32(*detect, 3), kSectors);
  EXPECT_EQ((*detect)[9], 3);
  EXPECT_EQ((*detect)[12], 16);
  EXPECT_EQ(Bytes(detect->begin() + 15, detect->end()), Bytes(49, 0));

  auto status = Ask(Head(1, 0));
  ASSERT_TRUE(status);
  EXPECT_EQ(Bytes(status->begin() + 2, status->end()), Bytes(62, 0));

  for (uint8_t opcode : {2, 3, 4}) {
    auto answer = Ask(Head(opcode, kIn));
    ASSERT_TRUE(answer) << int(opcode);
    EXPECT_EQ((*answer)[0], 0) << int(opcode);
  }

  // A programmed CSD is what later reads (and later opens) deliver.
  const Bytes csd = Pattern(16, 0x40);
  auto programmed = Ask(ProgramCsd(csd));
  ASSERT_TRUE(programmed);
  EXPECT_EQ((*programmed)[0], 0);
  // Only the handle is reopened under the same player, so the programmed CSD must outlast the
  // handle that wrote it.
  reopen();
  auto read = Ask(Head(4, kIn));
  ASSERT_TRUE(read);
  // The CSD register comes back in answer bytes 3-18.
  EXPECT_EQ(Bytes(read->begin() + 3, read->begin() + 19), csd);
}

TEST_F(EmuCard, BlocksReachTheImageAndReadBack) {
  open(kCard);
  const Bytes one = Pattern(512, 1), three = Pattern(3 * 512, 2);
  ASSERT_TRUE(Send(device(), Block(8, 5)));
  ASSERT_TRUE(Send(device(), one));
  // Writes the last three sectors (2045-2047) to show that a run ending exactly at the card's end
  // is accepted.
  ASSERT_TRUE(Send(device(), Multiple(9, kSectors - 3, 3)));
  ASSERT_TRUE(Send(device(), three));
  EXPECT_EQ(Ask(Block(6, 5), 512), one);
  EXPECT_EQ(Ask(Multiple(7, kSectors - 3, 3), 3 * 512), three);

  // The card image starts all zero, so only the two written ranges differ from zero.
  Bytes expected(size_t{kSectors} * 512, 0);
  std::copy(one.begin(), one.end(), expected.begin() + 5 * 512);
  std::copy(three.begin(), three.end(), expected.end() - 3 * 512);
  EXPECT_TRUE(player().readFile("card.img") == expected);

  // Erase of blocks 4-6 (byte addresses of the first and last block).
  auto erased = Ask(EraseRange(4 * 512, 6 * 512));
  ASSERT_TRUE(erased);
  EXPECT_EQ((*erased)[0], 0);
  // The range is inclusive: first 2048 and last 3072 cover blocks 4, 5 and 6, which are bytes 2048
  // up to 3584. This also clears the sector-5 data written above.
  std::fill(expected.begin() + 4 * 512, expected.begin() + 7 * 512, 0);
  EXPECT_TRUE(player().readFile("card.img") == expected);
  // A one-block erase at the very last sector is still in range.
  EXPECT_TRUE(Ask(EraseRange((kSectors - 1) * 512, (kSectors - 1) * 512)));
}

TEST_F(EmuCard, DataPhasesMustHaveTheExactLength) {
  open(kCard);
  ASSERT_TRUE(Send(device(), Block(6, 0)));
  // A one-block read answers exactly 512 bytes. Asking for 576 fails, as does asking for 512 after
  // a two-block head.
  EXPECT_EQ(Receive(device(), 576), std::nullopt);
  ASSERT_TRUE(Send(device(), Multiple(7, 0, 2)));
  EXPECT_EQ(Receive(device(), 512), std::nullopt);
  ASSERT_TRUE(Send(device(), Block(8, 0)));
  EXPECT_FALSE(Send(device(), Bytes(511, 1)));
  ASSERT_TRUE(Send(device(), Multiple(9, 0, 2)));
  EXPECT_FALSE(Send(device(), Bytes(512, 1)));
  // Refused data phases write nothing, so the image stays all zero.
  EXPECT_EQ(player().readFile("card.img"), Bytes(size_t{kSectors} * 512, 0));
}

TEST_F(EmuCard, MalformedPacketsAreRefused) {
  open(kCard);
  const std::pair<const char*, Bytes> cases[] = {
      {"detect with a flag", Head(0, kIn)},
      {"status with a flag", Head(1, kOut)},
      {"CID without its flag", Head(2, 0)},
      {"OCR with the out flag", Head(3, kOut)},
      {"CSD 7 bytes", Head(4, kIn, 7)},
      {"detect 5 bytes", Head(0, 0, 5)},
      {"head byte 4", With(Head(0, 0), 4, 1)},
      {"head byte 5", With(Head(2, kIn), 5, 1)},
      {"program CSD 23 bytes", Head(5, kOut, 23)},
      {"program CSD with the in flag", With(ProgramCsd(Bytes(16, 1)), 2, kIn)},
      {"program CSD byte 22", With(ProgramCsd(Bytes(16, 1)), 22, 1)},
      {"program CSD byte 23", With(ProgramCsd(Bytes(16, 1)), 23, 1)},
      {"read block 15 bytes", Head(6, kIn, 15)},
      {"read block with the out flag", With(Block(6, 0), 2, kOut)},
      {"read block byte 10", With(Block(6, 0), 10, 1)},
      {"read block byte 11", With(Block(6, 0), 11, 1)},
      {"read block not a block address", With(Block(6, 1), 6, 1)},
      {"read block past the end", Block(6, kSectors)},
      {"write block past the end", Block(8, kSectors)},
      {"write block with the in flag", With(Block(8, 0), 2, kIn)},
      {"read multiple no blocks", Multiple(7, 0, 0)},
      {"read multiple past the end", Multiple(7, kSectors - 2, 3)},
      {"read multiple byte 14", With(Multiple(7, 0, 1), 14, 1)},
      {"write multiple no blocks", Multiple(9, 0, 0)},
      {"write multiple past the end", Multiple(9, kSectors - 1, 2)},
      {"write multiple 12 bytes", Head(9, kOut, 12)},
      {"erase ends before it starts", EraseRange(10 * 512, 9 * 512)},
      {"erase last block past the end", EraseRange(0, kSectors * 512)},
      {"erase first not a block address", EraseRange(100, 1024)},
      {"erase last not a block address", EraseRange(0, 1000)},
      {"erase byte 16", With(EraseRange(0, 512), 16, 1)},
      {"erase byte 17", With(EraseRange(0, 512), 17, 1)},
      {"erase 15 bytes", Head(10, kOut, 15)},
      {"unknown card opcode", Head(11, 0)},
  };
  // Each refused packet must also leave no answer pending, which the 64-byte read afterwards
  // confirms.
  for (const auto& [what, packet] : cases) {
    EXPECT_FALSE(Send(device(), packet)) << what;
    EXPECT_EQ(Receive(device(), 64), std::nullopt) << what;
  }
}

TEST_F(EmuCard, WithoutACardEveryCommandAnswersNoCard) {
  // Runs twice: once with no card configured, and once with card 0 configured while every packet
  // addresses card 1.
  for (const bool otherCardNumber : {false, true}) {
    open(otherCardNumber ? kCard : json::object());
    const uint8_t card = otherCardNumber ? 1 : 0;
    SCOPED_TRACE(otherCardNumber ? "card 1" : "no card");
    auto detect = Ask(With(Head(0, 0), 3, card));
    ASSERT_TRUE(detect);
    EXPECT_NE((*detect)[0], 0);
    // A missing card reports a nonzero status and a sector count of 0.
    EXPECT_EQ(Get32(*detect, 3), 0u);
    auto status = Ask(With(Head(1, 0), 3, card));
    ASSERT_TRUE(status);
    // Only the low 16 bits of the 24-bit status value are checked for being nonzero.
    EXPECT_NE(Get24(*status, 0) & 0xFFFF, 0u);
    for (const Bytes& packet :
         {Head(2, kIn), Head(3, kIn), Head(4, kIn), ProgramCsd(Bytes(16, 0)), EraseRange(0, 512)}) {
      auto answer = Ask(With(packet, 3, card));
      ASSERT_TRUE(answer);
      EXPECT_NE((*answer)[0], 0);
    }
    // Data phases fail after an accepted packet.
    EXPECT_TRUE(Send(device(), Block(6, 0, card)));
    EXPECT_EQ(Receive(device(), 512), std::nullopt);
    EXPECT_TRUE(Send(device(), Block(8, 0, card)));
    EXPECT_FALSE(Send(device(), Bytes(512, 1)));
    // Without a card there is no card image; card 0's image was not touched.
    if (otherCardNumber) {
      const Bytes image = player().readFile("card.img");
      EXPECT_FALSE(image.empty());
      // The image of card 0 exists but is all zero, so no card-1 command wrote to it.
      EXPECT_EQ(image, Bytes(image.size(), 0));
    } else {
      // With no card configured, no card.img is created at all.
      EXPECT_FALSE(std::filesystem::exists(player().file("card.img")));
    }
  }
}

}  // namespace
}  // namespace vlyn::emu::test
