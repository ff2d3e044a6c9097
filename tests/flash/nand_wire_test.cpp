// The NAND primitives on the wire: exact packets, data phases and page images,
// refusals that send nothing, failed transfers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "ecc_reference.h"
#include "test_bytes.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/ecc.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/device_queries.h"
#include "wire_log.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the packet's first length bytes so a logged write compares with the packet the builder
// makes.
Bytes Of(const NandPacket& p) {
  return Bytes(p.bytes, p.bytes + p.length);
}

using vlyn::test::Pattern;

// The parameter is the dccVersion. One FakeConnection serves the whole suite; its log records each
// transfer as an event, in order, and answers holds the bytes later reads receive.
class NandWire : public ::testing::TestWithParam<uint32_t> {
 protected:
  static void SetUpTestSuite() { connection = new test::FakeConnection(); }
  // Drive 0's buffers are released before the connection is deleted.
  static void TearDownTestSuite() {
    ReleaseDriveBuffers(0);
    delete connection;
    connection = nullptr;
  }
  // Each case starts on flash type 11 with a fresh 0xA5-filled staging buffer and an empty log, so
  // a type set by an earlier case does not carry over.
  void SetUp() override {
    ASSERT_TRUE(connection->opened);
    dccVersion = GetParam();
    UseFlashType(11);
    log().clear();
  }
  void TearDown() override { dccVersion = 0; }

  static test::WireLog& log() { return *connection->log; }

  // The drive as the block scan leaves it: a flash type and dirty buffers.
  static void UseFlashType(uint32_t type) {
    ASSERT_TRUE(CreateDriveBuffers(0, type));
    DriveFlashState* s = FlashStateFor(0);
    s->flashType = type;
    std::memset(s->staging(), 0xA5, s->stagingBytes());
  }

  static uint8_t* staging() { return FlashStateFor(0)->staging(); }

  // Data page image as the controller must receive it.
  static Bytes DataPageImage(const Bytes& data, uint16_t field) {
    Bytes page(data.begin(), data.begin() + 512);
    uint8_t low[3], high[3];
    test::ReferenceEcc256(page.data(), low);
    test::ReferenceEcc256(page.data() + 256, high);
    const uint8_t f0 = uint8_t(field), f1 = uint8_t(field >> 8);
    const Bytes spare = {0xFF,    0xFF,    0xFF,    0xFF, 0xFF, 0xFF,   f0,     f1,
                         high[0], high[1], high[2], f0,   f1,   low[0], low[1], low[2]};
    page.insert(page.end(), spare.begin(), spare.end());
    return page;
  }

  static test::FakeConnection* connection;
};

test::FakeConnection* NandWire::connection = nullptr;

// Event 0 is the packet; event 1 reads 576 bytes, the 9 whole 64-byte units covering one 528-byte
// page, of which only the first 512 reach dst.
TEST_P(NandWire, ReadPagesReadsWholeUnitsAndCopiesTheDataBytes) {
  Bytes page = Pattern(528, 1);
  log().answers.push_back(page);
  Bytes dst(512, 0);
  ASSERT_EQ(NandReadPages(dst.data(), 1, 0x200, 528, 512, 0), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeReadPagesPacket(0x200, 528, 1, 0)));
  EXPECT_FALSE(log().events[1].write);
  EXPECT_EQ(log().events[1].length, 576u);
  EXPECT_EQ(dst, Bytes(page.begin(), page.begin() + 512));
}

// With a null destination the 32 pages of 528 bytes (16896 bytes, exactly 264 units) stay in
// staging, spare bytes included, at a stride of 528.
TEST_P(NandWire, ReadPagesWithoutDestinationKeepsPagesInStaging) {
  Bytes block = Pattern(32 * 528, 9);
  log().answers.push_back(block);
  ASSERT_EQ(NandReadPages(nullptr, 32, 0x4000, 528, 512, 0), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[1].length, 32u * 528);
  EXPECT_EQ(std::memcmp(staging(), block.data(), block.size()), 0);
  // Page 31's spare byte 5 where callers look for it.
  EXPECT_EQ(staging()[31 * 528 + 512 + 5], block[31 * 528 + 512 + 5]);
}

// 256 tags of 6 bytes are 1536 bytes, exactly 24 units; the block size argument 16384 is 32 pages
// x 512 bytes.
TEST_P(NandWire, ReadBlockTagsReadsStraightIntoTheCallersBuffer) {
  std::vector<uint8_t> tags(1536, 0);
  Bytes answer = Pattern(1536, 4);
  log().answers.push_back(answer);
  ASSERT_EQ(NandReadBlockTags(tags.data(), 256, 512 * 32 * 256, 528, 32, 512, 0), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeReadTagsPacket(512 * 32 * 256, 528, 256, 16384, 0)));
  EXPECT_EQ(log().events[0].bytes[18], 24);
  EXPECT_EQ(log().events[1].length, 1536u);
  EXPECT_EQ(tags, answer);
}

// Logical block 999 must give field 0xCF17, bytes 0x17 then 0xCF as BuildDataSpare writes them;
// NO_LOGICAL_BLOCK gives a zero field.
TEST_P(NandWire, WritePageSendsPacketThenThePageImage) {
  const Bytes data = Pattern(512, 3);
  ASSERT_EQ(NandWritePage(data.data(), 0x14600, 528, 512, 999, 0), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeWritePagePacket(0x14600, 528, 0)));
  EXPECT_EQ(log().events[1].bytes, DataPageImage(data, 0xCF17));

  log().clear();
  ASSERT_EQ(NandWritePage(data.data(), 0x14800, 528, 512, NO_LOGICAL_BLOCK, 0), 1);
  EXPECT_EQ(log().events[1].bytes, DataPageImage(data, 0x0000));
}

// Flash type 1 sends each page as two 264-byte halves, each behind its own write packet; the
// second packet's address is 0x100 past the first.
TEST_P(NandWire, WritePageOnEightPageRowsGoesOutInHalves) {
  UseFlashType(1);  // staging holds 0xA5 garbage
  log().clear();
  const Bytes data = Pattern(512, 5);
  ASSERT_EQ(NandWritePage(data.data(), 0x1000, 528, 512, 0xFFFF, 0), 1);
  ASSERT_EQ(log().events.size(), 4u);
  // Stride 264 is 0x108: bytes 0x08, 0x01 at 9-10.
  EXPECT_EQ(log().events[0].bytes, Of(MakeWritePagePacket(0x1000, 264, 0)));
  EXPECT_EQ(log().events[2].bytes, Of(MakeWritePagePacket(0x1100, 264, 0)));
  EXPECT_EQ(log().events[0].bytes[9], 0x08);
  EXPECT_EQ(log().events[0].bytes[10], 0x01);

  // First half: data 0-255, FF x 6, the block address field (no 0xFFFF rule).
  Bytes first(data.begin(), data.begin() + 256);
  const uint16_t field = EncodeBlockAddress(0xFFFF);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) first.push_back(b);
  first.push_back(uint8_t(field));
  first.push_back(uint8_t(field >> 8));
  // Each half is exactly 264 bytes: 256 of data and 8 of spare.
  EXPECT_EQ(log().events[1].bytes, first);

  // Second half: data 256-511, spare 0-2 written as 0xFF (not stale staging
  // bytes), 3-4 0xFF, 5-7 the ECC of this half.
  Bytes second(data.begin() + 256, data.end());
  uint8_t ecc[3];
  // Only the second half's 256 bytes feed this ECC; the first half's spare carries none.
  test::ReferenceEcc256(second.data(), ecc);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) second.push_back(b);
  second.insert(second.end(), ecc, ecc + 3);
  EXPECT_EQ(log().events[3].bytes, second);
}

// A marker page sends 512 bytes of 0xFF and a marker spare holding 0xBEEF at bytes 6-7, low byte
// first.
TEST_P(NandWire, MarkerPage) {
  ASSERT_EQ(NandWriteMarkerPage(0x8000, 528, 512, 0xBEEF, 0), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeWritePagePacket(0x8000, 528, 0)));
  Bytes image(512, 0xFF);
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF, 0xFF, 0xFF})
    image.push_back(b);
  EXPECT_EQ(log().events[1].bytes, image);
}

// On flash types 0, 1 and 2 the marker write reports success yet no transfer happens; the type set
// here lasts only until the next SetUp.
TEST_P(NandWire, MarkerPageOnEightPageRowsSendsNothing) {
  for (uint32_t type : {0u, 1u, 2u}) {
    UseFlashType(type);
    log().clear();
    EXPECT_EQ(NandWriteMarkerPage(0x8000, 528, 512, 1, 0), 1) << type;
    EXPECT_TRUE(log().events.empty()) << type;
  }
}

// The sixth argument 0 gives the data form with field 0x0110, the field of logical block 0 seen in
// the spare tests.
TEST_P(NandWire, WritePagesDataForm) {
  const Bytes data = Pattern(3 * 512, 7);
  ASSERT_EQ(NandWritePages(data.data(), 3, 0x4000, 528, 512, 0, 0, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeWritePagesPacket(0x4000, 528, 3, 0)));
  // 3 x 528 = 1584 bytes; 1584 / 64 = 24.75 rounds up to 25 units in the packet.
  EXPECT_EQ(log().events[0].bytes[15], 25);     // 1584 bytes: 24.75 units
  ASSERT_EQ(log().events[1].length, 3u * 528);  // not rounded
  // Page i occupies bytes i x 528 to (i + 1) x 528 of the single data phase, each with its own
  // spare.
  for (int i = 0; i < 3; ++i) {
    const Bytes page(data.begin() + i * 512, data.begin() + (i + 1) * 512);
    const Bytes sent(log().events[1].bytes.begin() + i * 528,
                     log().events[1].bytes.begin() + (i + 1) * 528);
    EXPECT_EQ(sent, DataPageImage(page, 0x0110)) << "page " << i;
  }
}

// The seventh argument 1 selects the system form and the eighth carries the file code; files lists
// 'P' and 'A', so the code of 'A' is found and the code of 'C' is not.
TEST_P(NandWire, WritePagesSystemForm) {
  BinaryFilesInformation files{};
  files.fileCount = 2;
  files.fileLetter[0] = 'P';
  files.fileLetter[1] = 'A';
  const Bytes data = Pattern(3 * 512, 11);
  const uint8_t codes[] = {FileCodeFromLetter('A'), FileCodeFromLetter('C')};
  const uint8_t letters[] = {'A', 0xFF};
  // Staging is refilled with 0xA5 before each round, so bytes left from the first round cannot
  // pass for spare bytes in the second.
  for (int c = 0; c < 2; ++c) {
    log().clear();
    std::memset(staging(), 0xA5, FlashStateFor(0)->stagingBytes());
    ASSERT_EQ(NandWritePages(data.data(), 3, 0x4000, 528, 512, 0, 1, codes[c], 0, 0, &files), 1);
    const Bytes& sent = log().events[1].bytes;
    ASSERT_EQ(sent.size(), 3u * 528);
    // Each page keeps its 512 data bytes; only the spare changes with the page index.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(
          std::equal(data.begin() + i * 512, data.begin() + (i + 1) * 512, sent.begin() + i * 528));
      Bytes spare(sent.begin() + i * 528 + 512, sent.begin() + (i + 1) * 528);
      Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
      if (i == 0) expected[6] = 0x51, expected[7] = 0x5A;
      // Page 1 carries the letter SystemPageLetter would return: 'A' for the found code, 0xFF for
      // the missing one.
      if (i == 1) expected[6] = 0x4D, expected[7] = letters[c];
      expected.resize(16, 0xFF);  // bytes 8-15: 0xFF, never stale staging bytes
      EXPECT_EQ(spare, expected) << "code " << int(codes[c]) << " page " << i;
    }
  }
}

// The ninth argument 1 selects the cleared form: all 32 pages go out as zeros, spares included,
// 16896 bytes.
TEST_P(NandWire, WritePagesClearedForm) {
  const Bytes zeros(32 * 512, 0);
  ASSERT_EQ(NandWritePages(zeros.data(), 32, 0, 528, 512, 0, 0, 0, 1, 0, nullptr), 1);
  EXPECT_EQ(log().events[0].bytes, Of(MakeWritePagesPacket(0, 528, 32, 0)));
  EXPECT_EQ(log().events[1].bytes, Bytes(32 * 528, 0));
}

// Bytes 0-2 of the erase answer form the status, low byte first, and byte 3 the answer byte; the
// two trailing 0x99 bytes are not read into either. status starts at 77 so the write of 0 shows.
TEST_P(NandWire, EraseBlockReportsStatusAndAnswerByte) {
  log().answers.push_back({0x00, 0x00, 0x00, 0x42, 0x99, 0x99});
  uint32_t status = 77;
  uint8_t answerByte = 0;
  ASSERT_EQ(NandEraseBlock(0x4000, 32, 0, &status, &answerByte), 1);
  ASSERT_EQ(log().events.size(), 2u);
  EXPECT_EQ(log().events[0].bytes, Of(MakeEraseBlockPacket(0x4000, 32, 0)));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(answerByte, 0x42);

  // Bytes 01 02 03 give status 0x030201; a nonzero status still returns 1, and a null answer-byte
  // pointer is accepted.
  log().answers.push_back({0x01, 0x02, 0x03, 0x00});
  EXPECT_EQ(NandEraseBlock(0x4000, 32, 0, &status, nullptr),
            1);  // a failed erase is no transfer error
  EXPECT_EQ(status, 0x030201u);
}

// failTransfer = n makes the nth transfer of the exchange fail; the call then returns 0 and starts
// no further transfer, so the event count ends at the failed one.
TEST_P(NandWire, FailedTransfersStopTheExchange) {
  const Bytes data = Pattern(512, 3);
  uint32_t status = 55;
  uint8_t answerByte = 66;

  log().failTransfer = 1;  // the packet
  EXPECT_EQ(NandWritePage(data.data(), 0, 528, 512, 0, 0), 0);
  EXPECT_EQ(log().events.size(), 1u);

  log().clear();
  log().failTransfer = 1;
  EXPECT_EQ(NandEraseBlock(0, 32, 0, &status, &answerByte), 0);
  EXPECT_EQ(log().events.size(), 1u);
  log().clear();
  log().failTransfer = 2;  // the answer
  // A failed answer leaves status and answerByte at 55 and 66.
  EXPECT_EQ(NandEraseBlock(0, 32, 0, &status, &answerByte), 0);
  EXPECT_EQ(status, 55u);
  EXPECT_EQ(answerByte, 66);

  log().clear();
  log().failTransfer = 2;  // the data phase
  // The data phase is the second event, so exactly two events are logged.
  EXPECT_EQ(NandWritePages(data.data(), 1, 0, 528, 512, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(log().events.size(), 2u);
  log().clear();
  log().failTransfer = 2;
  Bytes dst(512);
  // Reads return 0 when their data phase fails, whether the bytes go to dst or to the tags buffer.
  EXPECT_EQ(NandReadPages(dst.data(), 1, 0, 528, 512, 0), 0);
  log().clear();
  log().failTransfer = 2;
  std::vector<uint8_t> tags(64);
  EXPECT_EQ(NandReadBlockTags(tags.data(), 1, 0, 528, 32, 512, 0), 0);
}

// A transfer larger than the staging buffer is refused before anything is sent.
TEST_P(NandWire, TransfersBeyondTheStagingBufferAreRefused) {
  // A block of type 11's pages at 528 bytes each is the largest transfer accepted; one page more
  // is refused in every form.
  const uint32_t pages = flashGeometryTable[11].pagesPerBlock;
  const Bytes data = Pattern((pages + 1) * 512, 2);
  Bytes dst((pages + 1) * 512);

  EXPECT_EQ(NandReadPages(dst.data(), pages + 1, 0, 528, 512, 0), 0);
  EXPECT_EQ(NandReadPages(nullptr, pages + 1, 0, 528, 512, 0), 0);
  EXPECT_EQ(NandWritePages(data.data(), pages + 1, 0, 528, 512, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(NandWritePages(data.data(), pages + 1, 0, 528, 512, 0, 1, 3, 0, 0, nullptr), 0);
  EXPECT_EQ(NandWritePages(data.data(), pages + 1, 0, 528, 512, 0, 0, 0, 1, 0, nullptr), 0);
  // The largest possible count is refused as well, for writes and for reads.
  EXPECT_EQ(NandWritePages(data.data(), 0xFFFFFFFFu, 0, 528, 512, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(NandReadPages(dst.data(), 0xFFFFFFFFu, 0, 528, 512, 0), 0);
  // A stride or lengths that push one page past the end.
  EXPECT_EQ(NandReadPages(dst.data(), pages, 0, 529, 512, 0), 0);
  // One page whose stride is a byte longer than a block, and a marker page whose data length alone
  // fills a block, are refused too.
  EXPECT_EQ(NandWritePage(data.data(), 0, 528 * pages + 1, 512, 0, 0), 0);
  EXPECT_EQ(NandWriteMarkerPage(0, 528, 528 * pages, 1, 0), 0);
  // None of the refusals reached the wire.
  EXPECT_TRUE(log().events.empty());

  // Exactly a block fits.
  log().answers.push_back(Bytes(pages * 528, 0x11));
  EXPECT_EQ(NandReadPages(dst.data(), pages, 0, 528, 512, 0), 1);
}

// Only drive 0 has buffers, so every staged call on drive 1 is refused.
TEST_P(NandWire, NoStagingBufferOrOtherDriveSendsNothing) {
  const Bytes data = Pattern(512, 2);
  Bytes dst(512);
  EXPECT_EQ(NandReadPages(dst.data(), 1, 0, 528, 512, 1), 0);
  EXPECT_EQ(NandWritePage(data.data(), 0, 528, 512, 0, 1), 0);
  EXPECT_EQ(NandWriteMarkerPage(0, 528, 512, 0, 1), 0);
  EXPECT_EQ(NandWritePages(data.data(), 1, 0, 528, 512, 0, 0, 0, 0, 1, nullptr), 0);
  // Erase and tag reads need no staging buffer, but refuse other drives too.
  uint32_t status = 7;
  uint8_t answerByte = 7;
  Bytes tags(1536);
  EXPECT_EQ(NandEraseBlock(0, 32, 1, &status, &answerByte), 0);
  EXPECT_EQ(NandEraseBlock(0, 32, 255, &status, &answerByte), 0);
  EXPECT_EQ(NandReadBlockTags(tags.data(), 256, 0, 528, 32, 512, 1), 0);
  // A refused erase leaves both outputs untouched.
  EXPECT_EQ(status, 7u);
  EXPECT_EQ(answerByte, 7);

  // Once drive 0's buffers are released, every call that stages data is refused; the next SetUp
  // creates them again.
  ReleaseDriveBuffers(0);
  EXPECT_EQ(FlashStateFor(0)->staging(), nullptr);
  EXPECT_EQ(NandReadPages(dst.data(), 1, 0, 528, 512, 0), 0);
  EXPECT_EQ(NandWritePage(data.data(), 0, 528, 512, 0, 0), 0);
  EXPECT_EQ(NandWriteMarkerPage(0, 528, 512, 0, 0), 0);
  EXPECT_EQ(NandWritePages(data.data(), 1, 0, 528, 512, 0, 0, 0, 0, 0, nullptr), 0);
  FlashStateFor(0)->flashType = 0;  // the 8-page write path needs the buffer too
  EXPECT_EQ(NandWritePage(data.data(), 0, 528, 512, 0, 0), 0);
  EXPECT_TRUE(log().events.empty());
}

// 0x100 runs with zero direction bytes and 0x101 with the flagged ones; the names tell the two
// runs apart.
INSTANTIATE_TEST_SUITE_P(DccVersions, NandWire, ::testing::Values(0x100u, 0x101u),
                         [](const auto& info) { return info.param > 0x100 ? "Flagged" : "Plain"; });

}  // namespace
}  // namespace vlyn
