// The firmware version query on fixture flashes: the scan, the refinement of
// system blocks to their files, each file's first block in the reserved area,
// and every status of the query.
#include "vlyn/flash/firmware_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_flash.h"
#include "vlyn/flash/block_status.h"
#include "vlyn/flash/drive.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using test::FixtureFlash;

constexpr VersionPair kUntouched{0xEEEE, 0xDDDD};

BinaryFilesInformation Letters(const std::string& letters) {
  BinaryFilesInformation files{};
  files.fileCount = uint32_t(letters.size());
  for (size_t i = 0; i < letters.size(); ++i) files.fileLetter[i] = uint8_t(letters[i]);
  for (int i = 0; i < 12; ++i) {
    files.flashVersion12[i] = kUntouched;
    files.flashVersion34[i] = kUntouched;
  }
  return files;
}

bool Equal(VersionPair a, VersionPair b) {
  return a.first == b.first && a.second == b.second;
}

// A type-3 flash (16 pages, 1024 blocks) with three reserved blocks at the
// tail: the 'P' file in blocks 1021-1022, the 'A' file in block 1023.
class VersionQuery : public ::testing::Test {
 protected:
  explicit VersionQuery(nlohmann::json extra = nlohmann::json::object())
      : flash_(3, std::move(extra)) {}
  void SetUp() override {
    ASSERT_TRUE(flash_.opened());
    flash_.reserveBlocks(3);
    flash_.markFirstBlock(1021, 'P', {0x0102, 0x0304, 0x0506, 0x0708});
    flash_.markSystemBlock(1022, 'P');
    flash_.markFirstBlock(1023, 'A', {0x1112, 0x1314, 0x1516, 0x1718});
    before_ = platform::OutstandingAllocations();
  }
  // After every query the scan's own buffers are gone; the staging buffer and
  // the map stay until VlynFreeMemoryDevice.
  void TearDown() override {
    if (DriveFor(0)->map() != nullptr) {
      EXPECT_LE(platform::OutstandingAllocations(), before_ + 2);
      VlynFreeMemoryDevice(0);
    }
    EXPECT_LE(platform::OutstandingAllocations(), before_);
  }
  PROGRAM_MEDIA_STATUS Query(BinaryFilesInformation* files) {
    return VlynGetFirmwareVersion(flash_.types(), 0, files);
  }

  FixtureFlash flash_;
  size_t before_ = 0;
};

TEST_F(VersionQuery, ReadsTheStampedWordsOfEveryFile) {
  BinaryFilesInformation files = Letters("PA");
  ASSERT_EQ(Query(&files), PROGRAM_MEDIA_OK);
  EXPECT_TRUE(Equal(files.flashVersion12[0], {0x0102, 0x0304}));
  EXPECT_TRUE(Equal(files.flashVersion34[0], {0x0506, 0x0708}));
  EXPECT_TRUE(Equal(files.flashVersion12[1], {0x1112, 0x1314}));
  EXPECT_TRUE(Equal(files.flashVersion34[1], {0x1516, 0x1718}));
  EXPECT_TRUE(Equal(files.flashVersion12[2], kUntouched));
  // 'P' is looked up with code 3, 'A' with 0x45.
  const uint8_t* map = DriveFor(0)->map();
  EXPECT_EQ(map[1021], 3);
  EXPECT_EQ(map[1022], 3);
  EXPECT_EQ(map[1023], 0x45);
  EXPECT_EQ(DriveFor(0)->systemAreaStart, 1021u);
}

TEST_F(VersionQuery, NoFilesOrNoRecordWritesNothing) {
  BinaryFilesInformation files = Letters("");
  ASSERT_EQ(Query(&files), PROGRAM_MEDIA_OK);
  EXPECT_TRUE(Equal(files.flashVersion12[0], kUntouched));
  EXPECT_EQ(Query(nullptr), PROGRAM_MEDIA_OK);
}

TEST_F(VersionQuery, FileNotOnTheFlashStopsWithSix) {
  BinaryFilesInformation files = Letters("PBA");
  ASSERT_EQ(Query(&files), PROGRAM_MEDIA_WRITE_FAILED);
  EXPECT_TRUE(Equal(files.flashVersion12[0], {0x0102, 0x0304}));
  EXPECT_TRUE(Equal(files.flashVersion12[1], {0, 0}));
  EXPECT_TRUE(Equal(files.flashVersion34[1], {0, 0}));
  EXPECT_TRUE(Equal(files.flashVersion12[2], kUntouched));  // not read
  EXPECT_TRUE(Equal(files.flashVersion34[2], kUntouched));
}

TEST_F(VersionQuery, FirstBlockBelowTheSystemAreaIsNotFound) {
  // Tail: 'A' at 1020, a free block, 'P' at 1022-1023; two blocks reserved, so
  // the area starts at 1022 and 'A' lies below it.
  flash_.reserveBlocks(2);
  flash_.markFirstBlock(1020, 'A', {1, 2, 3, 4});
  flash_.setTag(1021, {0xFF, 0xFF, 0xFF, 0xFF});
  flash_.markFirstBlock(1022, 'P', {0x2122, 0x2324, 0x2526, 0x2728});
  flash_.markSystemBlock(1023, 'P');
  BinaryFilesInformation files = Letters("PA");
  ASSERT_EQ(Query(&files), PROGRAM_MEDIA_WRITE_FAILED);
  EXPECT_EQ(DriveFor(0)->systemAreaStart, 1022u);
  EXPECT_TRUE(Equal(files.flashVersion12[0], {0x2122, 0x2324}));
  EXPECT_TRUE(Equal(files.flashVersion34[0], {0x2526, 0x2728}));
  EXPECT_TRUE(Equal(files.flashVersion12[1], {0, 0}));
  EXPECT_TRUE(Equal(files.flashVersion34[1], {0, 0}));
}

TEST_F(VersionQuery, MoreSystemBlocksThanReservedIsNine) {
  flash_.reserveBlocks(2);
  BinaryFilesInformation files = Letters("PA");
  EXPECT_EQ(Query(&files), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);
}

TEST_F(VersionQuery, TailShortOfTheReservationIsNine) {
  flash_.reserveBlocks(4);
  flash_.newTrace();
  BinaryFilesInformation files = Letters("PA");
  EXPECT_EQ(Query(&files), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);
  EXPECT_FALSE(flash_.newTrace().empty());  // after the scan has run
  EXPECT_TRUE(Equal(files.flashVersion12[0], kUntouched));
}

TEST_F(VersionQuery, UnknownFlashIsEightWithoutTraffic) {
  unsigned long types[1] = {FLASH_TYPE_UNKNOWN};
  BinaryFilesInformation files = Letters("PA");
  flash_.newTrace();
  EXPECT_EQ(VlynGetFirmwareVersion(types, 0, &files), PROGRAM_MEDIA_NO_FLASH);
  types[0] = 1000;
  EXPECT_EQ(VlynGetFirmwareVersion(types, 0, &files), PROGRAM_MEDIA_NO_FLASH);
  EXPECT_EQ(VlynGetFirmwareVersion(nullptr, 0, &files), PROGRAM_MEDIA_NO_FLASH);
  EXPECT_TRUE(flash_.newTrace().empty());
}

TEST_F(VersionQuery, ClosedConnectionIsThree) {
  ASSERT_EQ(VlynCloseDriver(), 1);
  BinaryFilesInformation files = Letters("PA");
  EXPECT_EQ(Query(&files), PROGRAM_MEDIA_SCAN_FAILED);
}

TEST_F(VersionQuery, InternalLookupsNeedACompletedScan) {
  VersionPair w12 = kUntouched, w34 = kUntouched;
  EXPECT_EQ(FindSystemFileVersion(0, 3, &w12, &w34), 0);  // no map
  BinaryFilesInformation files = Letters("PA");
  ASSERT_EQ(BuildBlockStatusMap(3, 0, &files), 1);
  EXPECT_EQ(FindSystemFileVersion(0, 0x45, &w12, &w34), 0);  // not classified yet
  ClassifySystemBlocks(0, &files);
  ASSERT_EQ(FindSystemFileVersion(0, 0x45, &w12, &w34), 1);
  EXPECT_TRUE(Equal(w12, {0x1112, 0x1314}));
  EXPECT_EQ(FindSystemFileVersion(1, 0x45, &w12, &w34), 0);
  VlynFreeMemoryDevice(0);
  EXPECT_EQ(FindSystemFileVersion(0, 0x45, &w12, &w34), 0);
  ClassifySystemBlocks(0, &files);  // nothing to refine, nothing read
}

class VersionQueryDeviceVersionFails : public VersionQuery {
 protected:
  VersionQueryDeviceVersionFails() : VersionQuery({{"deviceVersion", nullptr}}) {}
};

TEST_F(VersionQueryDeviceVersionFails, IsThreeWithoutAScan) {
  BinaryFilesInformation files = Letters("PA");
  flash_.newTrace();
  EXPECT_EQ(Query(&files), PROGRAM_MEDIA_SCAN_FAILED);
  for (const auto& line : flash_.newTrace()) EXPECT_EQ(line.rfind("W ", 0), std::string::npos);
}

class VersionQueryScanFails : public VersionQuery {
 protected:
  // Block 0 is bad and cannot be erased: the scan's clearing fails.
  VersionQueryScanFails() : VersionQuery({{"badBlocks", {0}}, {"faults", {{"eraseFail", {0}}}}}) {}
};

TEST_F(VersionQueryScanFails, IsThreeAndLeavesNoUsableMap) {
  BinaryFilesInformation files = Letters("PA");
  EXPECT_EQ(Query(&files), PROGRAM_MEDIA_SCAN_FAILED);
  EXPECT_TRUE(Equal(files.flashVersion12[0], kUntouched));
  EXPECT_EQ(DriveWithMap(0, 3), nullptr);
  EXPECT_EQ(IsSystemAreaIntact(0), 0);
  EXPECT_EQ(VlynBuildBlockStatus(flash_.types(), 0, 0, &files, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
}

}  // namespace
}  // namespace vlyn
