// Packet and spare-area builders of the NAND primitives, and the file codes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ecc_reference.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/device_queries.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the packet's first length bytes into a vector, so a whole packet compares with EXPECT_EQ
// and a mismatch prints every byte.
Bytes Of(const NandPacket& p) {
  return Bytes(p.bytes, p.bytes + p.length);
}

// One dccVersion value with the byte 2 that packets must then carry: in for packets that read from
// the controller, out for packets that write to it.
struct DccCase {
  uint32_t dcc;
  uint8_t in, out;
};

// dccVersion is global state read by the packet builders; it is set before each case and put back
// to 0 after, so tests outside this suite see version 0.
class NandPacketTest : public ::testing::TestWithParam<DccCase> {
 protected:
  void SetUp() override { dccVersion = GetParam().dcc; }
  void TearDown() override { dccVersion = 0; }
};

// Layouts checked here: byte 0 the opcode, byte 1 0x01 in every packet, byte 2 the direction,
// bytes 3-6 the address low byte first, bytes 9-10 the 16-bit stride (528 is 0x10, 0x02).
// Multi-page packets add a 24-bit count at bytes 12-14 and, after it, the transfer length in
// 64-byte units.
TEST_P(NandPacketTest, ExactBytes) {
  const uint8_t in = GetParam().in, out = GetParam().out;
  // Page 3 of block 5 of a 32-page flash: address 163 x 512 = 0x14600.
  EXPECT_EQ(Of(MakeWritePagePacket(0x14600, 528, 0)),
            (Bytes{0x00, 0x01, out, 0x00, 0x46, 0x01, 0x00, 0, 0, 0x10, 0x02, 0, 0x00, 0, 0}));
  // The write-page builder's third argument lands in byte 12: 7 here, 0 above.
  EXPECT_EQ(Of(MakeWritePagePacket(0x12345678, 0x108, 7)),
            (Bytes{0x00, 0x01, out, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x08, 0x01, 0, 0x07, 0, 0}));
  // A whole 32-page block: 32 x 528 = 16896 bytes = 264 units.
  EXPECT_EQ(Of(MakeWritePagesPacket(0x4000, 528, 32, 0)),
            (Bytes{0x01, 0x01, out,  0x00, 0x40, 0x00, 0x00, 0,    0, 0x10, 0x02,
                   0,    0x20, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0, 0}));
  // One page: 528 bytes round up to 9 units (576 bytes).
  EXPECT_EQ(Of(MakeReadPagesPacket(0x200, 528, 1, 0)),
            (Bytes{0x03, 0x01, in,   0x00, 0x02, 0x00, 0x00, 0,    0, 0x10, 0x02,
                   0,    0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0, 0}));
  // 0xFFFFC000 shows all four address bytes sent as given; bytes 9-10 carry the second argument,
  // 32, in place of a stride.
  EXPECT_EQ(Of(MakeEraseBlockPacket(0xFFFFC000, 32, 0)),
            (Bytes{0x04, 0x01, out, 0x00, 0xC0, 0xFF, 0xFF, 0, 0, 0x20, 0x00, 0, 0x00, 0, 0}));
  // Query type is only six bytes: opcode, 0x01, direction and three zero bytes.
  EXPECT_EQ(Of(MakeQueryTypePacket(0)), (Bytes{0x06, 0x01, in, 0x00, 0x00, 0x00}));
  // 256 tags of 6 bytes: 24 units; block size 32 x 512.
  EXPECT_EQ(Of(MakeReadTagsPacket(0x400000, 528, 256, 32 * 512, 0)),
            (Bytes{0x0C, 0x01, in,   0x00, 0x00, 0x40, 0x00, 0,    0,    0x10, 0x02, 0,
                   0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x18, 0x00, 0x00, 0x00, 0,    0}));
}

// 0x10210 keeps only 0x0210 in bytes 9-10 with byte 11 still 0, and 0x1000001 keeps only 1 in
// bytes 12-14.
TEST_P(NandPacketTest, FieldsTakeTheirLowBits) {
  const uint8_t in = GetParam().in;
  // 16-bit stride and 24-bit count take the low bits; units from the full values.
  const Bytes p = Of(MakeReadPagesPacket(0, 0x10210, 0x1000001, 0));
  EXPECT_EQ(p[9], 0x10);
  EXPECT_EQ(p[10], 0x02);
  EXPECT_EQ(p[11], 0x00);
  EXPECT_EQ(p[12], 0x01);
  EXPECT_EQ(p[13], 0x00);
  EXPECT_EQ(p[14], 0x00);
  EXPECT_EQ(p[2], in);
  // 7 tags: 42 bytes, one unit.
  EXPECT_EQ(Of(MakeReadTagsPacket(0, 528, 7, 16 * 512, 0))[18], 0x01);
}

// Versions 0 and 0x100 leave byte 2 zero; 0x101 and 0x210 set 0x80 on reads and 0x40 on writes.
INSTANTIATE_TEST_SUITE_P(DccVersions, NandPacketTest,
                         ::testing::Values(DccCase{0, 0, 0}, DccCase{0x100, 0, 0},
                                           DccCase{0x101, 0x80, 0x40}, DccCase{0x210, 0x80, 0x40}));

// Rounds a byte count up to whole 64-byte units: 528 / 64 = 8.25 gives 9, 1536 is exactly 24,
// eight 528-byte pages (4224 bytes) are exactly 66, and zero bytes need zero units.
TEST(UnitsOf64, RoundsUp) {
  EXPECT_EQ(UnitsOf64(0), 0u);
  EXPECT_EQ(UnitsOf64(1), 1u);
  EXPECT_EQ(UnitsOf64(64), 1u);
  EXPECT_EQ(UnitsOf64(65), 2u);
  EXPECT_EQ(UnitsOf64(528), 9u);
  EXPECT_EQ(UnitsOf64(1536), 24u);
  EXPECT_EQ(UnitsOf64(8 * 528), 66u);
}

// The data spare checked: bytes 0-5 0xFF, 6-7 the block address field low byte first, 8-10 the ECC
// of data bytes 256-511, 11-12 the field again, 13-15 the ECC of bytes 0-255.
TEST(SpareArea, DataPage) {
  std::array<uint8_t, 512> page;
  // Bytes i x 7 + 3, truncated to 8 bits, so the two 256-byte halves differ and give different
  // ECC.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 + 3);
  uint8_t low[3], high[3];
  test::ReferenceEcc256(page.data(), low);
  test::ReferenceEcc256(page.data() + 256, high);

  uint8_t spare[16];
  BuildDataSpare(page.data(), 0, spare);
  EXPECT_EQ(Bytes(spare, spare + 16),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x01, high[0], high[1], high[2], 0x10,
                   0x01, low[0], low[1], low[2]}));
  // NO_LOGICAL_BLOCK gives a zero field in both copies.
  BuildDataSpare(page.data(), NO_LOGICAL_BLOCK, spare);
  EXPECT_EQ(spare[6], 0x00);
  EXPECT_EQ(spare[7], 0x00);
  EXPECT_EQ(spare[11], 0x00);
  EXPECT_EQ(spare[12], 0x00);
  // Logical block 999 gives field bytes 0x17, 0xCF in both copies.
  BuildDataSpare(page.data(), 999, spare);
  EXPECT_EQ(spare[6], 0x17);
  EXPECT_EQ(spare[7], 0xCF);
  EXPECT_EQ(spare[11], 0x17);
  EXPECT_EQ(spare[12], 0xCF);
  // 0xFFFF is the only value that writes a zero field; 0x1FFFF is an ordinary block.
  EXPECT_EQ(BlockAddressField(0x1FFFF), 0x17 | 0xFF << 8);
}

// 0xAA fills the spare first, so any byte a builder leaves unwritten shows up as a mismatch.
// System spares keep bytes 4-5 zero and set bytes 6-7 by page index: fixed bytes for index 0, a
// fixed byte and the letter for index 1, 0xFF for index 2.
TEST(SpareArea, SystemMarkerAndClearedPagesLeaveNothingUndefined) {
  uint8_t spare[16];
  std::memset(spare, 0xAA, 16);
  BuildSystemSpare(0, 'A', spare);
  EXPECT_EQ(Bytes(spare, spare + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x51, 0x5A, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::memset(spare, 0xAA, 16);
  BuildSystemSpare(1, 'A', spare);
  EXPECT_EQ(Bytes(spare, spare + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x4D, 0x41, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::memset(spare, 0xAA, 16);
  BuildSystemSpare(2, 'A', spare);
  EXPECT_EQ(Bytes(spare, spare + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::memset(spare, 0xAA, 16);
  // A marker spare holds the 16-bit value at bytes 6-7, low byte first (0x1234 as 0x34, 0x12), in
  // the same frame as the system spare.
  BuildMarkerSpare(0x1234, spare);
  EXPECT_EQ(Bytes(spare, spare + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x34, 0x12, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::memset(spare, 0xAA, 16);
  // A cleared spare is all zero, not 0xFF.
  BuildClearedSpare(spare);
  EXPECT_EQ(Bytes(spare, spare + 16), Bytes(16, 0));
}

// SystemPageLetter returns the letter whose code matches, searching only the first fileCount
// letters, and 0xFF when none matches or the table pointer is null.
TEST(SystemPageLetter, FindsTheFileLetter) {
  BinaryFilesInformation files{};
  files.fileCount = 3;
  files.fileLetter[0] = 'A';
  files.fileLetter[1] = 'P';
  files.fileLetter[2] = 'B';
  files.fileLetter[3] = 'Z';  // beyond fileCount
  // 3 is the code of 'P', 0x45 of 'A' and 0x46 of 'B'.
  EXPECT_EQ(SystemPageLetter(&files, 3), 'P');
  EXPECT_EQ(SystemPageLetter(&files, 0x45), 'A');
  EXPECT_EQ(SystemPageLetter(&files, 0x46), 'B');
  EXPECT_EQ(SystemPageLetter(&files, FileCodeFromLetter('Z')), 0xFF);
  EXPECT_EQ(SystemPageLetter(&files, FileCodeFromLetter('Q')), 0xFF);
  EXPECT_EQ(SystemPageLetter(nullptr, 3), 0xFF);
  // With a count past the table the search stops at the 12 letters and still finds 'Z' at index 3.
  files.fileCount = 1000;  // never read past the 12 letters
  EXPECT_EQ(SystemPageLetter(&files, FileCodeFromLetter('Z')), 'Z');
}

// The cases fit a code of letter + 4 modulo 256 with 'P' given code 3: 'A' (0x41) gives 0x45, 0xFE
// gives 0x02, and code 1 decodes to 0xFD.
TEST(FileCodes, LettersAndCodes) {
  EXPECT_EQ(FileCodeFromLetter('P'), 3);
  EXPECT_EQ(LetterFromFileCode(3), 'P');
  EXPECT_EQ(FileCodeFromLetter('A'), 0x45);
  EXPECT_EQ(LetterFromFileCode(0x45), 'A');
  EXPECT_EQ(FileCodeFromLetter(0xFE), 0x02);  // modulo 256
  EXPECT_EQ(LetterFromFileCode(0x01), 0xFD);
  EXPECT_EQ(LetterFromFileCode('P' + 4), 'P');
  // Letters 0-254 round-trip; 0xFF is left out because its code, 3, decodes to 'P'.
  for (int letter = 0; letter < 255; ++letter) {
    ASSERT_EQ(LetterFromFileCode(FileCodeFromLetter(uint8_t(letter))), letter) << letter;
  }
  // 0xFF + 4 wraps onto the code of 'P'.
  EXPECT_EQ(FileCodeFromLetter(0xFF), 3);
}

}  // namespace
}  // namespace vlyn
