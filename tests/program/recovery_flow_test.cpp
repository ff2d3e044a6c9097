// A blank player brought to firmware and an empty data drive: block scan, FAT
// format with the file set, rescan, versions, quick format; an erase fault in
// the system area and its healing; then a newer set programmed on the same
// flash while the data drive keeps its files.
#include <gtest/gtest.h>

#include <string>

#include "data_drive.h"
#include "fat_check.h"
#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using Bytes = test::ByteVector;
using test::FileSetInput;
using test::ProgramPlayer;

constexpr uint32_t kReservedBlocks = 24;

// The versions the query stored equal the versions of the files in hand.
void ExpectVersionsOfTheFiles(FileSetInput& set) {
  BinaryFilesInformation files = set.info;
  ASSERT_EQ(VlynGetFileVersion(set.images(), set.lengths(), &files), PROGRAM_MEDIA_OK);
  for (uint32_t i = 0; i < set.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.info.flashVersion12[i].first, files.fileVersion12[i].first);
    EXPECT_EQ(set.info.flashVersion12[i].second, files.fileVersion12[i].second);
    EXPECT_EQ(set.info.flashVersion34[i].first, files.fileVersion34[i].first);
    EXPECT_EQ(set.info.flashVersion34[i].second, files.fileVersion34[i].second);
  }
}

class RecoveryFlow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecoveryFlow, BlankFlashToFirmwareAndDataDrive) {
  const uint32_t type = GetParam();
  const FlashGeometry& row = flashGeometryTable[type];
  const uint32_t n = row.blockCount;
  const uint32_t reservedKb = kReservedBlocks * row.pagesPerBlock / 2;
  // Factory-bad blocks in the boot stretch, the data area and the system
  // area; a block of the system area that no longer erases.
  const json config = {{"badBlocks", {2, 700, n - 5}}, {"faults", {{"eraseFail", {n - 10}}}}};
  ProgramPlayer player(type, reservedKb, config);
  ASSERT_TRUE(player.opened());
  unsigned long* types = player.types();
  FileSetInput set;
  test::LoadSampleSet(&set);
  auto scan = [&] { return VlynBuildBlockStatus(types, 0, 0, &set.info, nullptr); };
  auto format = [&] {
    return VlynFatFormatEx(types, 0, 1, set.images(), set.lengths(), set.prefixes(),
                           set.prefixLengths(), &set.info, nullptr);
  };
  auto versions = [&] { return VlynGetFirmwareVersion(types, 0, &set.info); };

  ASSERT_EQ(test::CountedCall(scan), PROGRAM_MEDIA_OK);
  // The first format retires the block that does not erase: the area is one
  // block short.
  ASSERT_EQ(test::CountedCall(format), PROGRAM_MEDIA_OK);
  EXPECT_TRUE(player.retired(player.image(n - 10), n - 10));
  EXPECT_EQ(test::CountedCall(versions), PROGRAM_MEDIA_SYSTEM_AREA_BROKEN);
  // The second format takes one block more from below and heals it.
  ASSERT_EQ(test::CountedCall(format), PROGRAM_MEDIA_OK);
  ASSERT_EQ(test::CountedCall(versions), PROGRAM_MEDIA_OK);
  EXPECT_EQ(DriveFor(0)->systemBlockCount, kReservedBlocks);
  ExpectVersionsOfTheFiles(set);
  const uint32_t areaStart = DriveFor(0)->systemAreaStart;
  EXPECT_TRUE(test::FilesInSystemArea(player, player.image(areaStart), set, areaStart, true));

  // An empty data drive that the tools accept, with a file copied onto it.
  ASSERT_EQ(test::CountedCall([&] { return VlynQuickFormatKest(types, 0, 1, &set.info, nullptr); }),
            PROGRAM_MEDIA_OK);
  if (!test::FatToolsAvailable()) GTEST_SKIP() << "fsck.fat or mtools not installed";
  test::DataDrive drive;
  ASSERT_EQ(test::AssembleDrive(player, "drive.img", &drive), "");
  ASSERT_EQ(test::CheckFatVolume(drive.image, drive.volumeOffset), "");
  ASSERT_EQ(test::AssembleDrive(player, "drive.img", &drive), "");
  const std::string song = "a song kept across the firmware update\n";
  VlynCloseDriver();
  ASSERT_EQ(test::CopyOntoFlash(player, drive, "SONG.TXT", song), "");
  ASSERT_TRUE(player.reopen(config));

  // A newer set on the same flash.
  FileSetInput newer;
  for (uint32_t i = 0; i < set.count(); ++i) {
    Bytes image(set.images()[i], set.images()[i] + set.lengths()[i]);
    if (set.info.fileLetter[i] == 'F') image = test::VersionedBinary(70000, 1, 1, 0, 0, 0x44);
    newer.add(char(set.info.fileLetter[i]), set.info.isSRecord[i] == 1, image,
              Bytes(set.prefixes()[i], set.prefixes()[i] + set.prefixLengths()[i]));
  }
  newer.info.bootFileNumber = set.info.bootFileNumber;
  ASSERT_EQ(
      test::CountedCall([&] { return VlynBuildBlockStatus(types, 0, 0, &newer.info, nullptr); }),
      PROGRAM_MEDIA_OK);
  ASSERT_EQ(test::CountedCall([&] {
              return VlynProgramKestMedia(types, 0, newer.images(), newer.lengths(),
                                          newer.prefixes(), newer.prefixLengths(), &newer.info,
                                          nullptr);
            }),
            PROGRAM_MEDIA_OK);
  ASSERT_EQ(test::CountedCall([&] { return VlynGetFirmwareVersion(types, 0, &newer.info); }),
            PROGRAM_MEDIA_OK);
  ExpectVersionsOfTheFiles(newer);

  test::DataDrive again;
  ASSERT_EQ(test::AssembleDrive(player, "drive-after.img", &again), "");
  EXPECT_EQ(test::ReadFromDrive(again, "SONG.TXT"), song);
  EXPECT_EQ(test::FsckFatVolume(again.image, again.volumeOffset), "");
}

INSTANTIATE_TEST_SUITE_P(Types, RecoveryFlow, ::testing::Values(4u, 35u));

}  // namespace
}  // namespace vlyn
