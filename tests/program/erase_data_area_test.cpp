// VlynFatEraseDataArea over fixture block-status maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using platform::OutstandingAllocations;
using Bytes = test::ByteVector;
using test::ProgramPlayer;

// Gives drive 0 a built map for `type` with every block free except CIS block 0; returns null when
// attach fails. The system area fields are left as they were.
FlashDrive* FreeMap(uint32_t type) {
  FlashDrive* drive = DriveFor(0);
  if (drive->attach(type) != FlashResult::kOk) return nullptr;
  std::memset(drive->map(), BLOCK_FREE, flashGeometryTable[type].blockCount);
  drive->map()[0] = BLOCK_CIS;
  drive->setMapState(MapState::kBuilt);
  return drive;
}

void ExpectPhaseEight(double progress) {
  // Starting at -1 makes a progress value that was never reported fail the exact comparison.
  double value = -1;
  unsigned long phase = 0;
  VlynGetProgress(&value, &phase);
  EXPECT_EQ(phase, 8u);
  EXPECT_EQ(value, progress);
}

// Types 0 and 2 are expected to have no blocks beyond the first zone, so the call changes nothing
// on the flash and still closes phase 8 at 100.
TEST(EraseDataArea, SmallFlashesHaveNothingBeyondTheFirstZone) {
  for (uint32_t type : {0u, 2u}) {
    SCOPED_TRACE(type);
    ProgramPlayer player(type, 64);
    ASSERT_TRUE(player.opened());
    FlashDrive* drive = FreeMap(type);
    ASSERT_NE(drive, nullptr);
    const Bytes data(8 * 512, 0x42);
    // Data in block 100 means any erase would show up as a change in the image.
    ASSERT_EQ(drive->writePages(100, 0, 8, data.data(), PageForm::Data(3)), FlashResult::kOk);
    const test::FlashImage before = player.image();
    const size_t allocations = OutstandingAllocations();
    EXPECT_EQ(VlynFatEraseDataArea(player.types(), 0, nullptr), PROGRAM_MEDIA_OK);
    EXPECT_EQ(OutstandingAllocations(), allocations);
    EXPECT_EQ(player.image(), before);
    ExpectPhaseEight(100.0);
  }
}

// Type 5 has a second zone from block 1024 on. Only free blocks there are erased: block 700 lies
// in the first zone and block 1600 is marked as data, so both keep their content.
TEST(EraseDataArea, ErasesFreeBlocksBeyondTheFirstZoneAndRetiresFailures) {
  constexpr uint32_t kType = 5;  // 2048 blocks of 32 pages
  const uint32_t inFirstZone = 700, freeBlock = 1500, dataBlock = 1600, failing = 1030;
  ProgramPlayer player(kType, 64, {{"faults", {{"eraseFail", {failing}}}}});
  ASSERT_TRUE(player.opened());
  FlashDrive* drive = FreeMap(kType);
  ASSERT_NE(drive, nullptr);
  const Bytes data(32 * 512, 0x42);
  for (uint32_t block : {inFirstZone, freeBlock, dataBlock, failing}) {
    ASSERT_EQ(drive->writePages(block, 0, 32, data.data(), PageForm::Data(9)), FlashResult::kOk);
  }
  // Only dataBlock is marked as data; freeBlock and failing stay BLOCK_FREE in the map although
  // they hold data, so both are erased.
  drive->map()[dataBlock] = BLOCK_DATA;
  const size_t allocations = OutstandingAllocations();
  EXPECT_EQ(VlynFatEraseDataArea(player.types(), 0, nullptr), PROGRAM_MEDIA_OK);
  EXPECT_EQ(OutstandingAllocations(), allocations);
  ExpectPhaseEight(100.0);

  const test::FlashImage image = player.image();
  EXPECT_EQ(player.blockData(image, inFirstZone, 32), data);
  EXPECT_EQ(player.blockData(image, dataBlock, 32), data);
  EXPECT_EQ(player.page(image, freeBlock, 0), Bytes(528, 0xFF));
  EXPECT_EQ(player.page(image, freeBlock, 31), Bytes(528, 0xFF));
  EXPECT_EQ(drive->map()[freeBlock], BLOCK_FREE);
  EXPECT_EQ(drive->map()[failing], BLOCK_UNUSABLE);
  EXPECT_TRUE(player.retired(image, failing));
  const std::string log = player.player().debugLog();
  const std::string line = "Bad Block: erase failed \n";
  // The first occurrence must lie at the very end of the log, so the line cannot also appear
  // earlier.
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.size() - line.size());  // once, for the one failing block
}

// Every refusal must leave the flash image and the allocation count as they were.
TEST(EraseDataArea, Refusals) {
  ProgramPlayer player(4, 64);
  ASSERT_TRUE(player.opened());
  const size_t allocations = OutstandingAllocations();
  // Type 36 is expected to be unknown, which is refused as no flash.
  unsigned long unknown[1] = {36};
  EXPECT_EQ(VlynFatEraseDataArea(unknown, 0, nullptr), PROGRAM_MEDIA_NO_FLASH);
  ExpectPhaseEight(0.0);  // the phase is opened before any check
  EXPECT_EQ(VlynFatEraseDataArea(nullptr, 0, nullptr), PROGRAM_MEDIA_NO_FLASH);
  // Drive number 1 is refused as no flash.
  EXPECT_EQ(VlynFatEraseDataArea(player.types(), 1, nullptr), PROGRAM_MEDIA_NO_FLASH);
  // No map, and a map built for a smaller flash than the type passed.
  EXPECT_EQ(VlynFatEraseDataArea(player.types(), 0, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
  ASSERT_NE(FreeMap(4), nullptr);
  unsigned long larger[1] = {35};
  const test::FlashImage before = player.image();
  // The map FreeMap(4) built does not match type 35, so the call is refused as scan failed.
  EXPECT_EQ(VlynFatEraseDataArea(larger, 0, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
  // Releasing the map makes the next call find no map at all.
  VlynFreeMemoryDevice(0);
  EXPECT_EQ(VlynFatEraseDataArea(player.types(), 0, nullptr), PROGRAM_MEDIA_SCAN_FAILED);
  EXPECT_EQ(player.image(), before);
  EXPECT_EQ(OutstandingAllocations(), allocations);
}

}  // namespace
}  // namespace vlyn
