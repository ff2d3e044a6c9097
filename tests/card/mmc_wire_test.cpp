// The card calls on the wire: exact packets, answers, optional outputs, early
// returns that send nothing, and block numbers beyond 32-bit byte addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wire_log.h"
#include "vlyn.h"
#include "vlyn/card/mmc.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;

// One FakeConnection serves the whole suite. SetUp clears the log before each test, so event
// indexes start at 0 and no queued answer or failTransfer carries over from an earlier test.
class MmcWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { connection = new test::FakeConnection(); }
  static void TearDownTestSuite() {
    delete connection;
    connection = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(connection->opened);
    log().clear();
  }
  static test::WireLog& log() { return *connection->log; }
  // Uses at(), so a packet that was never sent throws and the test fails, instead of reading out
  // of range.
  static const Bytes& sent(size_t i) { return log().events.at(i).bytes; }
  static test::FakeConnection* connection;
};

test::FakeConnection* MmcWire::connection = nullptr;

TEST_F(MmcWire, HeadDirectionByOpcode) {
  // This is the direction byte for opcodes 0-10 as used below. It is 0 for detect and status, 0x80
  // for the CID, OCR, CSD and block reads, and 0x40 for the CSD program, block writes and erase.
  const uint8_t expected[11] = {0, 0, 0x80, 0x80, 0x80, 0x40, 0x80, 0x80, 0x40, 0x40, 0x40};
  for (uint8_t op = 0; op < 11; ++op) {
    const MmcPacket p = MakeMmcPacket(op, 3);
    // The header is six bytes: opcode, the constant 2, direction, unit, and two zeros.
    EXPECT_EQ(Bytes(p.bytes, p.bytes + p.length), (Bytes{op, 2, expected[op], 3, 0, 0})) << int(op);
  }
}

TEST_F(MmcWire, DetectMedia) {
  Bytes answer(15, 0);
  // Answer byte 0 is the card status. The sector count sits little-endian in bytes 3-6, where
  // 0x000F4240 = 1,000,000.
  answer[3] = 0x40, answer[4] = 0x42, answer[5] = 0x0F, answer[6] = 0x00;  // 1,000,000 sectors
  // The attribute comes from byte 9 and the erase unit from byte 12.
  answer[9] = 0x07;
  answer[12] = 0x10;
  log().answers.push_back(answer);
  unsigned long sectors = 0;
  unsigned char status = 9, attribute = 0, eraseUnit = 0;
  ASSERT_EQ(VlynMMCDetectMedia(1, &sectors, &status, &attribute, &eraseUnit), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(sent(0), (Bytes{0, 2, 0, 1, 0, 0}));
  // The 15-byte answer is fetched by a single 64-byte read.
  EXPECT_EQ(log().events[1].length, 64u);  // a short answer comes as one unit
  EXPECT_EQ(sectors, 1000000u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(attribute, 7);
  EXPECT_EQ(eraseUnit, 0x10);

  log().answers.push_back(answer);  // every output may be null
  EXPECT_EQ(VlynMMCDetectMedia(1, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(MmcWire, DetectMediaWithoutCard) {
  Bytes answer(15, 0xEE);
  // A nonzero first byte is the card status. The call fails, reports 5, and sets defaults instead
  // of copying the 0xEE fill.
  answer[0] = 5;
  log().answers.push_back(answer);
  unsigned long sectors = 77;
  unsigned char status = 0, attribute = 9, eraseUnit = 9;
  EXPECT_EQ(VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit), 0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(attribute, 0);
  EXPECT_EQ(eraseUnit, 32);

  // A failed packet write: defaults, status stays 0, nothing read.
  log().clear();
  // failTransfer counts logged events from 1, so 1 makes the packet write itself fail.
  log().failTransfer = 1;
  status = 9, sectors = 77;
  EXPECT_EQ(VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit), 0);
  // Only the write was logged, so no read follows a failed write.
  EXPECT_EQ(log().events.size(), 1u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(eraseUnit, 32);
}

TEST_F(MmcWire, ReadStatus) {
  // The status word is bytes 0-1 little-endian, 0x34 0x12 giving 0x1234. The third byte is
  // ignored.
  log().answers.push_back({0x34, 0x12, 0xFF});
  unsigned short status = 0;
  ASSERT_EQ(VlynMMCReadStatus(2, &status), 1);
  EXPECT_EQ(sent(0), (Bytes{1, 2, 0, 2, 0, 0}));
  EXPECT_EQ(status, 0x1234);
  log().answers.push_back({0x01, 0x00, 0x00});  // no status byte check
  EXPECT_EQ(VlynMMCReadStatus(2, nullptr), 1);
  log().clear();
  // Transfer 2 is the answer read, and its failure makes the call return 0.
  log().failTransfer = 2;
  EXPECT_EQ(VlynMMCReadStatus(2, &status), 0);
}

TEST_F(MmcWire, Registers) {
  Bytes cidAnswer(21);
  // Distinct ascending bytes make any offset mistake visible. Byte 0 is reset to the success
  // status.
  for (size_t i = 0; i < cidAnswer.size(); ++i) cidAnswer[i] = uint8_t(0x30 + i);
  cidAnswer[0] = 0;
  log().answers.push_back(cidAnswer);
  MMC_CID cid{};
  unsigned char status = 9;
  ASSERT_EQ(VlynMMCReadCID(0, &cid, &status), 1);
  EXPECT_EQ(sent(0), (Bytes{2, 2, 0x80, 0, 0, 0}));
  // The CID takes 18 bytes, answer bytes 3-20.
  EXPECT_EQ(Bytes(cid.data, cid.data + 18), Bytes(cidAnswer.begin() + 3, cidAnswer.end()));
  EXPECT_EQ(status, 0);

  log().clear();
  // The OCR is bytes 3-6 read little-endian: 00 80 FF 80 gives 0x80FF8000. The 0xAA bytes on
  // either side must not leak in.
  log().answers.push_back({0, 0xAA, 0xAA, 0x00, 0x80, 0xFF, 0x80, 0xAA, 0xAA});
  unsigned long ocr = 0;
  ASSERT_EQ(VlynMMCReadOCR(0, &ocr, &status), 1);
  EXPECT_EQ(sent(0), (Bytes{3, 2, 0x80, 0, 0, 0}));
  EXPECT_EQ(ocr, 0x80FF8000u);

  log().clear();
  Bytes csdAnswer(21);
  for (size_t i = 0; i < csdAnswer.size(); ++i) csdAnswer[i] = uint8_t(0x90 + i);
  csdAnswer[0] = 0;
  log().answers.push_back(csdAnswer);
  MMC_CSD csd{};
  ASSERT_EQ(VlynMMCReadCSD(0, &csd, nullptr), 1);
  EXPECT_EQ(sent(0), (Bytes{4, 2, 0x80, 0, 0, 0}));
  // The CSD takes 16 bytes, answer bytes 3-18, and bytes 19-20 are ignored.
  EXPECT_EQ(Bytes(csd.data, csd.data + 16), Bytes(csdAnswer.begin() + 3, csdAnswer.begin() + 19));

  // A card status byte other than 0: failure, reported, nothing copied.
  for (int op = 0; op < 3; ++op) {
    Bytes bad(21, 0x5A);
    bad[0] = 0x21;
    log().answers.push_back(bad);
    status = 0;
    MMC_CID cid2{};
    MMC_CSD csd2{};
    unsigned long ocr2 = 1;
    int result = op == 0   ? VlynMMCReadCID(0, &cid2, &status)
                 : op == 1 ? VlynMMCReadOCR(0, &ocr2, &status)
                           : VlynMMCReadCSD(0, &csd2, &status);
    EXPECT_EQ(result, 0) << op;
    EXPECT_EQ(status, 0x21) << op;
    // On a bad status the outputs are left as zero-initialized, or 1 for the OCR.
    EXPECT_EQ(cid2.data[0], 0);
    EXPECT_EQ(csd2.data[0], 0);
    EXPECT_EQ(ocr2, 1u);
  }
}

TEST_F(MmcWire, ProgramCsd) {
  MMC_CSD csd;
  for (int i = 0; i < 16; ++i) csd.data[i] = uint8_t(0xC0 + i);
  log().answers.push_back({0, 0, 0});
  unsigned char status = 9;
  ASSERT_EQ(VlynMMCProgramCSD(4, &csd, &status), 1);
  Bytes expected = {5, 2, 0x40, 4, 0, 0};
  expected.insert(expected.end(), csd.data, csd.data + 16);
  expected.push_back(0);
  expected.push_back(0);
  // The program packet is one 24-byte write: the header with direction 0x40 and unit 4, the 16 CSD
  // bytes, and two zero bytes. Answer byte 0 is the card status.
  EXPECT_EQ(sent(0), expected);
  EXPECT_EQ(status, 0);

  log().answers.push_back({3, 0, 0});
  EXPECT_EQ(VlynMMCProgramCSD(4, &csd, &status), 0);
  EXPECT_EQ(status, 3);

  log().clear();
  status = 9;
  // A null CSD returns 0 before any transfer and leaves status as passed.
  EXPECT_EQ(VlynMMCProgramCSD(4, nullptr, &status), 0);
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(log().events.empty());
}

TEST_F(MmcWire, SingleBlocks) {
  Bytes data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ 0x5C);
  log().answers.push_back(data);
  Bytes in(512, 0);
  ASSERT_EQ(VlynMMCReadBlock(1, 0x12345, in.data()), 1);
  // 0x12345 x 512 = 0x02468A00
  EXPECT_EQ(sent(0), (Bytes{6, 2, 0x80, 1, 0, 0, 0x00, 0x8A, 0x46, 0x02, 0, 0}));
  EXPECT_EQ(log().events[1].length, 512u);
  EXPECT_EQ(in, data);

  log().clear();
  ASSERT_EQ(VlynMMCWriteBlock(1, 3, data.data()), 1);
  // Block 3 gives byte address 3 x 512 = 1,536 = 0x0600.
  EXPECT_EQ(sent(0), (Bytes{8, 2, 0x40, 1, 0, 0, 0x00, 0x06, 0x00, 0x00, 0, 0}));
  EXPECT_TRUE(log().events[1].write);
  // The block data is a separate 512-byte write after the packet.
  EXPECT_EQ(sent(1), data);

  log().clear();
  log().failTransfer = 1;
  EXPECT_EQ(VlynMMCWriteBlock(1, 3, data.data()), 0);
  // When the packet write fails, the data write is never attempted.
  EXPECT_EQ(log().events.size(), 1u);
  log().clear();
  log().failTransfer = 2;
  EXPECT_EQ(VlynMMCReadBlock(1, 3, in.data()), 0);
}

TEST_F(MmcWire, MultipleBlocks) {
  Bytes data(3 * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
  log().answers.push_back(data);
  Bytes in(3 * 512, 0);
  ASSERT_EQ(VlynMMCReadMultipleBlock(0, 100, 3, in.data()), 1);
  // 100 x 512 = 51200 = 0xC800
  EXPECT_EQ(sent(0), (Bytes{7, 2, 0x80, 0, 0, 0, 0x00, 0xC8, 0x00, 0x00, 0, 0, 3, 0, 0}));
  // All three blocks arrive in one 1,536-byte read.
  EXPECT_EQ(log().events[1].length, 1536u);
  EXPECT_EQ(in, data);

  log().clear();
  ASSERT_EQ(VlynMMCWriteMultipleBlock(0, 100, 3, data.data()), 1);
  EXPECT_EQ(sent(0), (Bytes{9, 2, 0x40, 0, 0, 0, 0x00, 0xC8, 0x00, 0x00, 0, 0, 3, 0, 0}));
  EXPECT_EQ(sent(1), data);
}

TEST_F(MmcWire, Erase) {
  log().answers.push_back({0, 0, 0});
  unsigned char status = 9;
  ASSERT_EQ(VlynMMCErase(0, 100, 32, &status), 1);
  // 51,200 and 131 x 512 = 67,072
  EXPECT_EQ(sent(0), (Bytes{10, 2, 0x40, 0, 0, 0, 0x00, 0xC8, 0x00, 0x00, 0, 0, 0x00, 0x06, 0x01,
                            0x00, 0, 0}));
  EXPECT_EQ(status, 0);
  log().answers.push_back({0x11, 0, 0});
  // The second erase is event 2, after event 0, the first packet, and event 1, the first answer
  // read.
  EXPECT_EQ(VlynMMCErase(0, 100, 1, &status), 0);
  EXPECT_EQ(status, 0x11);
  // count 1: first and last are the same block
  EXPECT_EQ(Bytes(sent(2).begin() + 6, sent(2).begin() + 16),
            (Bytes{0x00, 0xC8, 0x00, 0x00, 0, 0, 0x00, 0xC8, 0x00, 0x00}));
}

TEST_F(MmcWire, EarlyReturnsSendNothing) {
  Bytes buffer(512);
  unsigned char status = 9;
  EXPECT_EQ(VlynMMCErase(0, 5, 0, &status), 1);
  EXPECT_EQ(status, 9);
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, 5, 0, buffer.data()), 1);
  EXPECT_EQ(VlynMMCWriteMultipleBlock(0, 5, 0, buffer.data()), 1);
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, 5, 1, nullptr), 0);
  // With a null buffer the call fails even when the count is 0, so the null check comes before the
  // zero-count shortcut.
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, 5, 0, nullptr), 0);
  EXPECT_EQ(VlynMMCWriteMultipleBlock(0, 5, 1, nullptr), 0);
  EXPECT_EQ(VlynMMCReadBlock(0, 5, nullptr), 0);
  EXPECT_EQ(VlynMMCWriteBlock(0, 5, nullptr), 0);
  EXPECT_TRUE(log().events.empty());
}

// Byte addresses are 32 bits wide: block 8,388,608 (4 GiB) and up would wrap
// onto the start of the card. Such requests are refused before any traffic.
TEST_F(MmcWire, BlocksBeyondThirtyTwoBitAddressesAreRefused) {
  // 8,388,608 x 512 = 2^32, the first block whose byte address no longer fits in 32 bits.
  constexpr unsigned long kLimit = 8388608;
  // Large enough for 65,535 blocks, the biggest count used below.
  std::vector<uint8_t> buffer(65535u * 512u);
  unsigned char status = 9;
  EXPECT_EQ(VlynMMCReadBlock(0, kLimit, buffer.data()), 0);
  EXPECT_EQ(VlynMMCWriteBlock(0, kLimit, buffer.data()), 0);
  EXPECT_EQ(VlynMMCReadBlock(0, 0xFFFFFFFFul, buffer.data()), 0);
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, kLimit, 1, buffer.data()), 0);
  EXPECT_EQ(VlynMMCWriteMultipleBlock(0, kLimit - 1, 2, buffer.data()), 0);
  // 8,388,608 - 65,534 + 65,535 - 1 = 8,388,608, so the last block is exactly the first
  // unaddressable one.
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, kLimit - 65534, 65535, buffer.data()), 0);
  EXPECT_EQ(VlynMMCErase(0, kLimit, 1, &status), 0);
  // The last block is 8,388,598 + 11 - 1 = 8,388,608, one too far, while a count of 10 below stays
  // in range.
  EXPECT_EQ(VlynMMCErase(0, kLimit - 10, 11, &status), 0);
  // Counts near 2^32 would overflow first + count in 32 bits and wrap to a small total. They must
  // still be refused.
  EXPECT_EQ(VlynMMCErase(0, 1, 0xFFFFFFFFul, &status), 0);
  EXPECT_EQ(VlynMMCErase(0, 2, static_cast<unsigned long>(-1), &status), 0);
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(log().events.empty());

  // The last addressable block still goes out, with address 0xFFFFFE00.
  log().answers.push_back(Bytes(512, 1));
  EXPECT_EQ(VlynMMCReadBlock(0, kLimit - 1, buffer.data()), 1);
  EXPECT_EQ(Bytes(sent(0).begin() + 6, sent(0).begin() + 10), (Bytes{0x00, 0xFE, 0xFF, 0xFF}));
  log().clear();
  log().answers.push_back({0, 0, 0});
  EXPECT_EQ(VlynMMCErase(0, kLimit - 10, 10, &status), 1);
  // In the erase packet, the last address sits at bytes 12-15.
  EXPECT_EQ(Bytes(sent(0).begin() + 12, sent(0).begin() + 16), (Bytes{0x00, 0xFE, 0xFF, 0xFF}));
  log().clear();
  // 8,388,608 - 65,535 + 65,535 - 1 = 8,388,607, the last addressable block, so the read is
  // accepted.
  EXPECT_EQ(VlynMMCReadMultipleBlock(0, kLimit - 65535, 65535, buffer.data()), 1);
}

TEST(MmcRangeAddressable, Limits) {
  // Passes when blocks first to first + count - 1 all lie below 8,388,608. A count of 0 is fine
  // only if first itself is addressable, which is why (8388608, 0) is false.
  EXPECT_TRUE(MmcRangeAddressable(0, 0));
  EXPECT_TRUE(MmcRangeAddressable(8388607, 1));
  EXPECT_FALSE(MmcRangeAddressable(8388608, 0));
  EXPECT_FALSE(MmcRangeAddressable(8388608, 1));
  EXPECT_TRUE(MmcRangeAddressable(8388600, 8));
  EXPECT_FALSE(MmcRangeAddressable(8388600, 9));
  // These sums overflow 64 bits, and the result must still be false, not wrap to true.
  EXPECT_FALSE(MmcRangeAddressable(1, UINT64_MAX));
  EXPECT_FALSE(MmcRangeAddressable(UINT64_MAX, 2));
}

}  // namespace
}  // namespace vlyn
