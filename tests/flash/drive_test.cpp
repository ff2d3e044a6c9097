// The flash drive in blocks and pages: the packets it sends are the primitives'
// packets at the right flash addresses, and each result keeps its cause.
#include "vlyn/flash/drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_bytes.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/device_queries.h"
#include "vlyn_platform/testing.h"
#include "wire_log.h"

namespace vlyn {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the packet's first length bytes, so that logged wire events can be compared with packets
// from the Make*Packet helpers.
Bytes Of(const NandPacket& p) {
  return Bytes(p.bytes, p.bytes + p.length);
}

using vlyn::test::Pattern;

// The suite shares one FakeConnection. Each test starts with drive 0 newly attached as type 11 (32
// pages per block; blocks 0..8191 are valid, as the range cases show) and an empty wire log. Each
// test must end with the allocation count back at its baseline.
class FlashDriveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { connection = new test::FakeConnection(); }
  static void TearDownTestSuite() {
    // Drops any buffers drive 0 still holds, so later suites start without them.
    ReleaseDriveBuffers(0);
    delete connection;
    connection = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(connection->opened);
    // Releasing before the baseline is taken keeps leftovers of an earlier test out of
    // allocationsBefore. The attach then adds exactly the staging buffer and the map.
    drive().release();
    allocationsBefore = platform::OutstandingAllocations();
    ASSERT_EQ(drive().attach(11), FlashResult::kOk);
    // Starts each test's wire checks from an empty log, whatever the attach sent.
    log().clear();
  }
  void TearDown() override {
    drive().release();
    // Once the drive is released, the count must be back at the baseline, so no test may leak a
    // buffer.
    EXPECT_EQ(platform::OutstandingAllocations(), allocationsBefore);
  }

  static FlashDrive& drive() { return *DriveFor(0); }
  static test::WireLog& log() { return *connection->log; }

  // The wire events of `action`, from a clean log.
  static std::vector<test::WireLog::Event> Wire(const std::function<void()>& action) {
    log().clear();
    action();
    return log().events;
  }

  static test::FakeConnection* connection;
  size_t allocationsBefore = 0;
};

test::FakeConnection* FlashDriveTest::connection = nullptr;

TEST_F(FlashDriveTest, OnlyDriveZeroExistsAndAttachSizesItsBuffers) {
  EXPECT_EQ(DriveFor(1), nullptr);
  EXPECT_EQ(DriveFor(0)->number(), 0);
  for (uint32_t type : {0u, 3u, 12u, 35u}) {
    ASSERT_EQ(drive().attach(type), FlashResult::kOk) << type;
    EXPECT_EQ(drive().flashType, type);
    EXPECT_EQ(drive().stagingBytes(), flashGeometryTable[type].pagesPerBlock * 528);
    EXPECT_EQ(drive().mapBytes(), flashGeometryTable[type].blockCount);
    // A fresh attach leaves the map partial; it only counts as built after a scan completes.
    EXPECT_EQ(drive().mapState(), MapState::kPartial);
    // Each reattach replaces both buffers, so the count stays at the baseline plus two whatever
    // the type.
    EXPECT_EQ(platform::OutstandingAllocations(), allocationsBefore + 2);
  }
  // A type without a row releases the buffers and records the type.
  EXPECT_EQ(drive().attach(FLASH_TYPE_UNKNOWN), FlashResult::kNoDrive);
  EXPECT_EQ(drive().staging(), nullptr);
  EXPECT_EQ(drive().map(), nullptr);
  EXPECT_EQ(drive().flashType, FLASH_TYPE_UNKNOWN);
  EXPECT_EQ(drive().mapState(), MapState::kNone);
}

TEST_F(FlashDriveTest, MapIsUsableOnlyWhenBuiltForThatType) {
  EXPECT_EQ(DriveWithMap(0, 11), nullptr);  // partial until a scan completes
  // A map marked built is usable only on drive 0 and only for the type it was attached with, here
  // 11.
  drive().setMapState(MapState::kBuilt);
  EXPECT_EQ(DriveWithMap(0, 11), &drive());
  EXPECT_EQ(DriveWithMap(0, 12), nullptr);
  EXPECT_EQ(DriveWithMap(0, FLASH_TYPE_UNKNOWN), nullptr);
  EXPECT_EQ(DriveWithMap(1, 11), nullptr);
  // Release drops the map state to none, so a built map does not survive it.
  drive().release();
  EXPECT_EQ(DriveWithMap(0, 11), nullptr);
  EXPECT_EQ(drive().mapState(), MapState::kNone);
}

TEST_F(FlashDriveTest, BlocksAndPagesBecomeTheFlashAddressesOfThePrimitives) {
  // 32 pages per block: block 3, page 2 is page 98, address 98 x 512.
  log().answers.push_back(Pattern(4 * 528, 1));
  Bytes dst(4 * 512);
  auto events = Wire([&] { EXPECT_EQ(drive().readPages(3, 2, 4, dst.data()), FlashResult::kOk); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bytes, Of(MakeReadPagesPacket(98 * 512, 528, 4, 0)));
  EXPECT_EQ(events[1].length, 4u * 528);  // 33 whole units
  const Bytes answer = events[1].bytes;
  for (uint32_t i = 0; i < 4; ++i) {
    // Data lands in dst packed at a 512-byte stride. Each page's 16 spare bytes stay in the drive,
    // reachable through stagedSpare(i).
    EXPECT_EQ(std::memcmp(dst.data() + i * 512, answer.data() + i * 528, 512), 0) << i;
    EXPECT_EQ(std::memcmp(drive().stagedSpare(i), answer.data() + i * 528 + 512, 16), 0) << i;
  }

  Bytes tags(1536);
  events =
      Wire([&] { EXPECT_EQ(drive().readTags(256, 256, tags.data(), 1536), FlashResult::kOk); });
  ASSERT_EQ(events.size(), 2u);
  // Tags for blocks 256..511 start at block 256's first page, 256 × 32 × 512, with one block (32 ×
  // 512 bytes) between tags. The 256 tags come back as 1536 bytes, 6 per block.
  EXPECT_EQ(events[0].bytes, Of(MakeReadTagsPacket(256 * 32 * 512, 528, 256, 32 * 512, 0)));
  EXPECT_EQ(events[1].length, 1536u);

  log().answers.push_back(Bytes(6, 0));
  // Starting from {9, 9} shows that a successful erase overwrites status with the device's 0.
  EraseAnswer erase{9, 9};
  events = Wire([&] { EXPECT_EQ(drive().eraseBlock(8191, &erase), FlashResult::kOk); });
  ASSERT_EQ(events.size(), 2u);
  // Block 8191, the last one in range, is addressed at 8191 × 32 × 512 bytes.
  EXPECT_EQ(events[0].bytes, Of(MakeEraseBlockPacket(8191u * 32 * 512, 32, 0)));
  EXPECT_EQ(erase.status, 0u);
}

TEST_F(FlashDriveTest, EveryWriteFormSendsWhatThePrimitiveSends) {
  const Bytes data = Pattern(32 * 512, 7);
  BinaryFilesInformation files{};
  files.fileCount = 2;
  files.fileLetter[0] = 'P';
  files.fileLetter[1] = 'A';
  // Each case pairs a drive call with the NAND primitive called with the arguments the drive
  // should pass. The two wire logs must match byte for byte.
  struct Case {
    const char* name;
    std::function<FlashResult()> drive;
    std::function<int()> primitive;
  };
  FlashDrive& d = drive();
  const uint32_t at = (5 * 32 + 1) * 512;  // block 5, page 1
  // The cases pin how each PageForm maps onto NandWritePages' arguments. Data passes its value in
  // the sixth slot; System sets the seventh to 1 and passes its code and letter record; Cleared
  // sets the ninth to 1. The address for block 5, page 1 is 161 × 512 = 82432.
  const std::vector<Case> cases = {
      {"data", [&] { return d.writePages(5, 1, 31, data.data(), PageForm::Data(77)); },
       [&] { return NandWritePages(data.data(), 31, at, 528, 512, 77, 0, 0, 0, 0, nullptr); }},
      {"system", [&] { return d.writePages(5, 1, 3, data.data(), PageForm::System(0x45, &files)); },
       [&] { return NandWritePages(data.data(), 3, at, 528, 512, 0, 1, 0x45, 0, 0, &files); }},
      {"system, no letters",
       [&] { return d.writePages(5, 1, 3, data.data(), PageForm::System(0x45, nullptr)); },
       [&] { return NandWritePages(data.data(), 3, at, 528, 512, 0, 1, 0x45, 0, 0, nullptr); }},
      {"cleared", [&] { return d.writePages(5, 1, 2, data.data(), PageForm::Cleared()); },
       [&] { return NandWritePages(data.data(), 2, at, 528, 512, 0, 0, 0, 1, 0, nullptr); }},
      {"data page", [&] { return d.writeDataPage(5, 1, data.data(), 999); },
       [&] { return NandWritePage(data.data(), at, 528, 512, 999, 0); }},
      {"data page, no block", [&] { return d.writeDataPage(5, 1, data.data(), NO_LOGICAL_BLOCK); },
       [&] { return NandWritePage(data.data(), at, 528, 512, NO_LOGICAL_BLOCK, 0); }},
      {"marker", [&] { return d.writeMarkerPage(5, 1, 0x0708); },
       [&] { return NandWriteMarkerPage(at, 528, 512, 0x0708, 0); }},
  };
  for (const Case& c : cases) {
    const auto mine = Wire([&] { EXPECT_EQ(c.drive(), FlashResult::kOk) << c.name; });
    std::memset(d.staging(), 0x5A, d.stagingBytes());  // what the drive left must not matter
    const auto theirs = Wire([&] { EXPECT_EQ(c.primitive(), 1) << c.name; });
    ASSERT_EQ(mine.size(), theirs.size()) << c.name;
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i].bytes, theirs[i].bytes) << c.name;
  }
}

TEST_F(FlashDriveTest, HalfPagesAndNoMarkersOnTheEightPageRows) {
  // Type 1 has eight pages per block, so block 2, page 7 is page 23.
  ASSERT_EQ(drive().attach(1), FlashResult::kOk);
  const Bytes data = Pattern(512, 3);
  auto events =
      Wire([&] { EXPECT_EQ(drive().writeDataPage(2, 7, data.data(), 4), FlashResult::kOk); });
  // A data page goes out as two 264-byte halves, each a packet followed by its data, which makes
  // four events. The second half is addressed 256 bytes after the first.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].bytes, Of(MakeWritePagePacket((2 * 8 + 7) * 512, 264, 0)));
  EXPECT_EQ(events[2].bytes, Of(MakeWritePagePacket((2 * 8 + 7) * 512 + 256, 264, 0)));
  events = Wire([&] { EXPECT_EQ(drive().writeMarkerPage(2, 2, 0x1234), FlashResult::kOk); });
  // On this row a marker page succeeds without sending anything.
  EXPECT_TRUE(events.empty());
}

// Every refusal is decided before any transfer, so each case must leave the log empty.
TEST_F(FlashDriveTest, RefusalsSendNothingAndSayWhy) {
  const Bytes data = Pattern(32 * 512, 1);
  Bytes tags(1536);
  FlashDrive& d = drive();
  struct Case {
    const char* name;
    std::function<FlashResult()> call;
    FlashResult expected;
  };
  // The limits at type 11: block 8192 is one past the end, and pages 30..32 overrun a 32-page
  // block. readTags takes at most 256 tags at 6 bytes each, so 256 tags need 1536 bytes and a
  // 1535-byte buffer is refused.
  const std::vector<Case> cases = {
      {"block past the end", [&] { return d.readPages(8192, 0, 1, nullptr); },
       FlashResult::kOutOfRange},
      {"pages past the block", [&] { return d.readPages(0, 30, 3, nullptr); },
       FlashResult::kOutOfRange},
      {"page past the block", [&] { return d.writeMarkerPage(0, 32, 1); },
       FlashResult::kOutOfRange},
      {"no pages", [&] { return d.writePages(0, 0, 0, data.data(), PageForm::Cleared()); },
       FlashResult::kOutOfRange},
      {"no source", [&] { return d.writePages(0, 0, 1, nullptr, PageForm::Cleared()); },
       FlashResult::kOutOfRange},
      {"no data page source", [&] { return d.writeDataPage(0, 0, nullptr, 1); },
       FlashResult::kOutOfRange},
      {"erase past the end", [&] { return d.eraseBlock(8192); }, FlashResult::kOutOfRange},
      {"tags past the end", [&] { return d.readTags(8192, 1, tags.data(), 1536); },
       FlashResult::kOutOfRange},
      {"too many tags", [&] { return d.readTags(0, 257, tags.data(), 1600); },
       FlashResult::kOutOfRange},
      {"tag buffer too small", [&] { return d.readTags(0, 256, tags.data(), 1535); },
       FlashResult::kOutOfRange},
      {"no tag buffer", [&] { return d.readTags(0, 1, nullptr, 64); }, FlashResult::kOutOfRange},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Wire([&] { EXPECT_EQ(c.call(), c.expected) << c.name; }).empty()) << c.name;
  }

  // Page reads and writes need the staging buffer, so after release they report kNoBuffer.
  d.release();
  EXPECT_TRUE(Wire([&] {
                EXPECT_EQ(d.readPages(0, 0, 1, nullptr), FlashResult::kNoBuffer);
                EXPECT_EQ(d.writePages(0, 0, 1, data.data(), PageForm::Cleared()),
                          FlashResult::kNoBuffer);
                EXPECT_EQ(d.writeDataPage(0, 0, data.data(), 1), FlashResult::kNoBuffer);
                EXPECT_EQ(d.writeMarkerPage(0, 0, 1), FlashResult::kNoBuffer);
              }).empty());
  // Erase and tag reads are checked with an unknown type, where they report kNoDrive.
  d.flashType = FLASH_TYPE_UNKNOWN;
  EXPECT_TRUE(Wire([&] {
                EXPECT_EQ(d.eraseBlock(0), FlashResult::kNoDrive);
                EXPECT_EQ(d.readTags(0, 1, tags.data(), 64), FlashResult::kNoDrive);
              }).empty());
}

TEST_F(FlashDriveTest, FailedTransfersAndBadBlocksKeepTheirCause) {
  Bytes tags(1536);
  // failTransfer numbers the transfers of one call: 1 fails the command packet, 2 the data or
  // answer that follows. Either failure gives kLinkFailed.
  for (int failing : {1, 2}) {  // the packet, then the data phase
    log().clear();
    log().failTransfer = failing;
    EXPECT_EQ(drive().readTags(0, 256, tags.data(), 1536), FlashResult::kLinkFailed);
    log().clear();
    log().failTransfer = failing;
    EXPECT_EQ(drive().readPages(0, 0, 1, nullptr), FlashResult::kLinkFailed);
    log().clear();
    log().failTransfer = failing;
    EXPECT_EQ(drive().writePages(0, 0, 1, tags.data(), PageForm::Cleared()),
              FlashResult::kLinkFailed);
    log().clear();
    log().failTransfer = failing;
    EraseAnswer answer{5, 5};
    EXPECT_EQ(drive().eraseBlock(0, &answer), FlashResult::kLinkFailed);
    EXPECT_EQ(answer.status, 5u);  // not written without an answer
  }
  log().clear();
  // The answer's first byte becomes status and its last byte answerByte. Status 1 is reported as
  // kEraseFailed, which keeps it apart from a link failure.
  log().answers.push_back({0x01, 0x00, 0x00, 0x42});
  EraseAnswer answer{};
  EXPECT_EQ(drive().eraseBlock(4, &answer), FlashResult::kEraseFailed);
  EXPECT_EQ(answer.status, 1u);
  EXPECT_EQ(answer.answerByte, 0x42);
  EXPECT_STREQ(FlashResultName(FlashResult::kEraseFailed), "erase failed");
}

}  // namespace
}  // namespace vlyn
