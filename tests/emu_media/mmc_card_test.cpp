/*
 * Tests MmcCard, the emulated card stored as card.img in a player directory. The tests cover
 * zero-filled creation, byte-exact persistence, inclusive-range erase, and address errors that
 * leave the image untouched. They also decode the CSD, CID and OCR registers the card reports and
 * check a programmed CSD kept in card-csd.bin. Bits and Crc7 decode and verify the 16-byte
 * registers independently of the card's code. An image of another size is replaced, and the old
 * one is kept aside.
 */
#include "mmc_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "media_test_util.h"
#include "temp_player.h"

namespace vlyn::emu {
namespace {

using test::FileBytes;
using test::Pattern;
using test::TempPlayer;

constexpr uint32_t kSector = MmcCard::kSectorBytes;

// Bits hi..lo of a 128-bit register sent most significant byte first.
uint32_t Bits(const std::array<uint8_t, 16>& reg, int hi, int lo) {
  // Bit numbers count from the least significant bit of the whole register, and byte 0 holds bits
  // 127..120. So bit 127 is bit 7 of reg[0] and bit 0 is bit 0 of reg[15].
  uint32_t value = 0;
  for (int bit = hi; bit >= lo; --bit) value = value << 1 | ((reg[15 - bit / 8] >> (bit % 8)) & 1);
  return value;
}

// The 7-bit CRC with polynomial x^7 + x^3 + 1 (0x09), fed one bit at a time, most significant
// first. The result is 0..127, and a register carries it shifted left with the end bit 1.
uint8_t Crc7(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      crc = static_cast<uint8_t>(crc << 1);
      if (((data[i] >> bit) ^ (crc >> 7)) & 1) crc ^= 0x09;
      crc &= 0x7F;
    }
  }
  return crc;
}

class MmcCardTest : public ::testing::Test {
 protected:
  // Each call opens a new object on the same card.img, with an erase unit of 32.
  std::unique_ptr<MmcCard> open(uint32_t sectors = 256) const {
    return std::make_unique<MmcCard>(player_.dir(), sectors, 32, 0);
  }
  std::vector<uint8_t> read(const MmcCard& card, uint32_t first, uint32_t count) const {
    // On a failed read the expectation fails and the buffer returned is the zero-filled one.
    std::vector<uint8_t> bytes(size_t{count} * kSector);
    EXPECT_TRUE(card.read(first, count, bytes.data()));
    return bytes;
  }

  TempPlayer player_;
};

TEST_F(MmcCardTest, CreatedZeroFilledAndWritesPersistAsExactBytes) {
  auto data = Pattern(3 * kSector, 5);
  {
    auto card = open();
    EXPECT_EQ(card->sectors(), 256u);
    EXPECT_EQ(card->eraseUnit(), 32);
    // A new card's file already holds all 256 sectors, as zeros.
    EXPECT_EQ(FileBytes(player_.file("card.img")), std::vector<uint8_t>(256 * kSector, 0));
    ASSERT_TRUE(card->write(10, 3, data.data()));
    ASSERT_TRUE(card->write(255, 1, data.data()));
    EXPECT_EQ(read(*card, 10, 3), data);
  }
  std::vector<uint8_t> expected(256 * kSector, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 10 * kSector);
  std::copy(data.begin(), data.begin() + kSector, expected.begin() + 255 * kSector);
  EXPECT_EQ(FileBytes(player_.file("card.img")), expected);

  // A new object reads the same data and leaves the file byte for byte as it was.
  auto reopened = open();
  EXPECT_EQ(read(*reopened, 10, 3), data);
  EXPECT_EQ(FileBytes(player_.file("card.img")), expected);
}

TEST_F(MmcCardTest, EraseZeroesExactlyTheRange) {
  auto card = open();
  auto data = Pattern(256 * kSector, 9);
  ASSERT_TRUE(card->write(0, 256, data.data()));
  // Both ends are inclusive: 100..131 is 32 sectors, one erase unit.
  ASSERT_TRUE(card->erase(100, 131));
  auto all = read(*card, 0, 256);
  for (uint32_t s = 0; s < 256; ++s) {
    bool erased = s >= 100 && s <= 131;
    auto from = all.begin() + s * kSector;
    if (erased) {
      EXPECT_TRUE(std::all_of(from, from + kSector, [](uint8_t b) { return b == 0; })) << s;
    } else {
      EXPECT_TRUE(std::equal(from, from + kSector, data.begin() + s * kSector)) << s;
    }
  }
  // Written again after the erase, the sectors hold the new data (no AND rule).
  ASSERT_TRUE(card->write(100, 1, data.data() + 5 * kSector));
  EXPECT_TRUE(std::equal(data.begin() + 5 * kSector, data.begin() + 6 * kSector,
                         read(*card, 100, 1).begin()));
  // A range of one sector, the last one, is accepted.
  ASSERT_TRUE(card->erase(255, 255));
  EXPECT_EQ(read(*card, 255, 1), std::vector<uint8_t>(kSector, 0));
}

TEST_F(MmcCardTest, RangesOutsideTheCardFailWithAddressErrorAndChangeNothing) {
  auto card = open();
  EXPECT_EQ(card->status(), MmcCard::kStatusReady);
  auto before = FileBytes(player_.file("card.img"));
  std::vector<uint8_t> buffer(2 * kSector, 0x5A);
  struct Case {
    uint32_t first, count;
  };
  // 255 + 2 runs one past the end, 256 is the first sector past it, and 0xFFFFFFFF + count wraps
  // in 32 bits, yet each must fail.
  const Case cases[] = {{255, 2}, {256, 1}, {0xFFFFFFFFu, 2}, {0xFFFFFFFFu, 1}};
  for (const Case& c : cases) {
    EXPECT_FALSE(card->write(c.first, c.count, buffer.data())) << c.first;
    EXPECT_EQ(card->status(), MmcCard::kStatusReady | MmcCard::kStatusAddressError);
    std::vector<uint8_t> out(size_t{c.count} * kSector, 0x77);
    EXPECT_FALSE(card->read(c.first, c.count, out.data()));
    // A failed read zero-fills the caller's buffer.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
  }
  // Erases fail when first is after last or when the range leaves the card, and they set no bytes.
  EXPECT_FALSE(card->erase(10, 9));
  EXPECT_FALSE(card->erase(0, 256));
  EXPECT_FALSE(card->erase(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(FileBytes(player_.file("card.img")), before);

  // The next good command clears the error.
  EXPECT_TRUE(card->read(0, 1, buffer.data()));
  EXPECT_EQ(card->status(), MmcCard::kStatusReady);
}

TEST_F(MmcCardTest, RegistersDescribeTheCard) {
  // The capacity the CSD states is the card's size when the version-1 fields can
  // express it (powers of two up to 4 GiB), else the largest one below it.
  for (uint32_t sectors : {256u, 65536u, 1000000u, 2097152u, 8388608u}) {
    TempPlayer dir;
    MmcCard card(dir.dir(), sectors, 32, 0);
    auto csd = card.csd();
    // Capacity = (C_SIZE + 1) << (C_SIZE_MULT + 2 + READ_BL_LEN), from bits 73..62, 49..47 and
    // 83..80.
    uint64_t bytes = uint64_t{Bits(csd, 73, 62) + 1} << (Bits(csd, 49, 47) + 2 + Bits(csd, 83, 80));
    const uint64_t size = uint64_t{sectors} * kSector;
    if ((sectors & (sectors - 1)) == 0) {
      EXPECT_EQ(bytes, size) << sectors;
    } else {
      EXPECT_LE(bytes, size) << sectors;
      // For 1000000 sectors the stated size may fall short of 512000000 bytes by less than 250000.
      EXPECT_LT(size - bytes, size / 2048) << sectors;
    }
    EXPECT_EQ(Bits(csd, 127, 126), 1u);
    // (ERASE_GRP_SIZE + 1) * (ERASE_GRP_MULT + 1) must match the erase unit of 32 passed to the
    // card.
    EXPECT_EQ((Bits(csd, 46, 42) + 1) * (Bits(csd, 41, 37) + 1), 32u);
    EXPECT_EQ(Bits(csd, 25, 22), 9u);  // 512-byte writes
    // The last byte is the CRC of bytes 0..14 shifted left, with the end bit 1.
    EXPECT_EQ(csd[15], Crc7(csd.data(), 15) << 1 | 1);
  }
  auto card = open();
  auto cid = card->cid();
  EXPECT_EQ(cid[15], Crc7(cid.data(), 15) << 1 | 1);
  EXPECT_EQ(card->cid(), cid);
  // Bit 31 of the OCR must be set.
  EXPECT_NE(card->ocr() & 0x80000000u, 0u);  // powered up
}

TEST_F(MmcCardTest, ProgrammedCsdPersistsInThePlayerDirectory) {
  auto card = open();
  auto original = card->csd();
  auto programmed = original;
  programmed[14] |= 0x10;  // temporary write protection
  // Programming the register also writes all 16 bytes to card-csd.bin.
  ASSERT_TRUE(card->programCsd(programmed.data()));
  EXPECT_EQ(card->csd(), programmed);
  EXPECT_EQ(FileBytes(player_.file("card-csd.bin")),
            std::vector<uint8_t>(programmed.begin(), programmed.end()));

  // A later card object on the directory reads it back; another player does not.
  auto reopened = open();
  EXPECT_EQ(reopened->csd(), programmed);
  TempPlayer other;
  EXPECT_EQ(MmcCard(other.dir(), 256, 32, 0).csd(), original);
  // A damaged register file is ignored in favour of the computed register.
  test::WriteBytes(player_.file("card-csd.bin"), {1, 2, 3});
  // The same object now reports the computed register, so csd() consults the file at call time.
  EXPECT_EQ(reopened->csd(), original);
}

TEST_F(MmcCardTest, ImageOfAnotherSizeIsKeptAsideAndReplaced) {
  auto data = Pattern(kSector, 2);
  {
    auto card = open(16);
    ASSERT_TRUE(card->write(3, 1, data.data()));
  }
  auto old = FileBytes(player_.file("card.img"));
  // Opening with 32 sectors over a 16-sector image moves it to card.img.old and creates a new
  // zero-filled image.
  auto bigger = open(32);
  EXPECT_EQ(FileBytes(player_.file("card.img.old")), old);
  EXPECT_EQ(FileBytes(player_.file("card.img")), std::vector<uint8_t>(32 * kSector, 0));

  // A card of no sectors exists but holds nothing.
  TempPlayer empty;
  MmcCard none(empty.dir(), 0, 32, 0);
  uint8_t sector[kSector];
  // Even sector 0 is out of range for a card of no sectors.
  EXPECT_FALSE(none.read(0, 1, sector));
  // A zero-count read touches no sector and succeeds.
  EXPECT_TRUE(none.read(0, 0, sector));
}

}  // namespace
}  // namespace vlyn::emu
