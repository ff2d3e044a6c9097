// The player loses power in the middle of a firmware update and of the
// recovery of a blank flash: it is unplugged at a transfer of the operation,
// plugged back in, and a block scan plus program media (after an update) or
// FAT format (after a recovery) must bring back a firmware whose files read
// back byte for byte and whose versions are those of the files in hand.
// Whatever the cut: no crash, every buffer given back, the lock free.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "vlyn/flash/drive.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using nlohmann::json;
using platform::OutstandingAllocations;
using Bytes = test::ByteVector;
using test::FileSetInput;
using test::ProgramPlayer;

constexpr uint32_t kReservedBlocks = 16;
// At most this many cuts per operation on the larger flash, evenly spread,
// always with the first and the last few transfers.
constexpr uint32_t kLargeFlashPoints = 60;

enum class Flow { kUpdate, kRecovery };

struct Case {
  uint32_t type;
  Flow flow;
  bool everyTransfer;  // false: about kLargeFlashPoints evenly spread cuts
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.flow == Flow::kUpdate ? "update" : "recovery") << " on type " << c.type
      << (c.everyTransfer ? ", every transfer" : ", spread cuts");
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.flow == Flow::kUpdate ? "Update" : "Recovery") + "OnType" +
         std::to_string(info.param.type);
}

// The sample set with another font and menu: what an update brings.
void LoadNewerSet(FileSetInput* set) {
  FileSetInput sample;
  test::LoadSampleSet(&sample);
  for (uint32_t i = 0; i < sample.count(); ++i) {
    const uint8_t letter = sample.info.fileLetter[i];
    Bytes image(sample.images()[i], sample.images()[i] + sample.lengths()[i]);
    Bytes prefix(sample.prefixes()[i], sample.prefixes()[i] + sample.prefixLengths()[i]);
    if (letter == 'F') image = test::VersionedBinary(3500, 2, 0, 1, 7, 0x5C);
    if (letter == 'M') image = test::VersionedBinary(900, 2, 1, 0, 3, 0x17);
    set->add(char(letter), sample.info.isSRecord[i] == 1, image, prefix);
  }
  set->info.bootFileNumber = sample.info.bootFileNumber;
}

// The library lock is free: a locked call from another thread gets through.
void ExpectLockFree() {
  auto other = std::async(std::launch::async, [] {
    unsigned long power = 0;
    return VlynGetPowerStatus(&power);
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  other.get();
}

class PowerLoss : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const FlashGeometry& row = flashGeometryTable[GetParam().type];
    blocks_ = row.blockCount;
    bad_ = {2, 100, blocks_ - 5};
    player_ = std::make_unique<ProgramPlayer>(GetParam().type,
                                              kReservedBlocks * row.pagesPerBlock / 2, base());
    ASSERT_TRUE(player_->opened());
    test::LoadSampleSet(&set_);
    LoadNewerSet(&newer_);
  }
  void TearDown() override { player_.reset(); }

  json base() const { return {{"badBlocks", bad_}}; }

  // Closes, puts `image` back as flash.img (none: keeps flash.img as it is),
  // plugs the player back in and opens with `faults` (and the transfer trace
  // when asked).
  bool restart(const Bytes* image, const json& faults, bool trace = false) {
    VlynFreeMemoryDevice(0);
    VlynCloseDriver();
    EXPECT_EQ(OutstandingAllocations(), baseline_);
    if (image != nullptr) {
      std::ofstream out(player_->player().file("flash.img"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    }
    std::error_code ignored;
    std::filesystem::remove(player_->player().file("unplugged"), ignored);
    std::filesystem::remove(player_->player().file("trace.log"), ignored);
    json config = base();
    config["faults"] = faults;
    config["trace"] = trace;
    return player_->reopen(config);
  }

  unsigned long* types() { return player_->types(); }
  int scan(FileSetInput& set) {
    return test::CountedCall(
        [&] { return VlynBuildBlockStatus(types(), 0, 0, &set.info, nullptr); });
  }
  int format(FileSetInput& set) {
    return test::CountedCall([&] {
      return VlynFatFormatEx(types(), 0, 1, set.images(), set.lengths(), set.prefixes(),
                             set.prefixLengths(), &set.info, nullptr);
    });
  }
  int program(FileSetInput& set) {
    return test::CountedCall([&] {
      return VlynProgramKestMedia(types(), 0, set.images(), set.lengths(), set.prefixes(),
                                  set.prefixLengths(), &set.info, nullptr);
    });
  }
  int quickFormat(FileSetInput& set) {
    return test::CountedCall(
        [&] { return VlynQuickFormatKest(types(), 0, 1, &set.info, nullptr); });
  }

  // The operation under test, from the open on; stops at the first failure.
  // Every status is one the calls document.
  void operation() {
    FileSetInput& set = target();
    int status = scan(set);
    EXPECT_TRUE(status == PROGRAM_MEDIA_OK || status == PROGRAM_MEDIA_SCAN_FAILED)
        << "scan " << status;
    if (status != PROGRAM_MEDIA_OK) return;
    if (GetParam().flow == Flow::kUpdate) {
      status = program(set);
      EXPECT_TRUE(std::set<int>({0, 3, 6, 9}).count(status)) << "program " << status;
      return;
    }
    status = format(set);
    EXPECT_TRUE(std::set<int>({0, 3, 4, 6}).count(status)) << "FAT format " << status;
    if (status != PROGRAM_MEDIA_OK) return;
    status = scan(set);
    EXPECT_TRUE(status == PROGRAM_MEDIA_OK || status == PROGRAM_MEDIA_SCAN_FAILED)
        << "rescan " << status;
    if (status != PROGRAM_MEDIA_OK) return;
    status = quickFormat(set);
    EXPECT_TRUE(std::set<int>({0, 3, 4}).count(status)) << "quick format " << status;
  }

  bool stamped() const { return GetParam().type >= 3; }
  FileSetInput& target() { return GetParam().flow == Flow::kUpdate ? newer_ : set_; }

  // After the re-plug: scan plus program media (update) or FAT format
  // (recovery) gives the firmware of the target set, read back from flash.img
  // and by the version query.
  void expectRestored() {
    FileSetInput& set = target();
    ASSERT_EQ(scan(set), PROGRAM_MEDIA_OK);
    // A cut update may leave the system area a block short (a block erased
    // and never marked again): program media says so, and a FAT format marks
    // the area afresh and writes the set.
    int status = PROGRAM_MEDIA_SYSTEM_AREA_BROKEN;  // a recovery always formats
    if (GetParam().flow == Flow::kUpdate) {
      status = program(set);
      if (status == PROGRAM_MEDIA_SYSTEM_AREA_BROKEN) ++formatsNeeded_;
    }
    if (status == PROGRAM_MEDIA_SYSTEM_AREA_BROKEN) status = format(set);
    ASSERT_EQ(status, PROGRAM_MEDIA_OK);
    ASSERT_EQ(test::CountedCall([&] { return VlynGetFirmwareVersion(types(), 0, &set.info); }),
              PROGRAM_MEDIA_OK);
    // The 8-page rows carry no version stamp: their query reads the erased
    // marker bytes (0xFFFF) of every file.
    BinaryFilesInformation files = set.info;
    ASSERT_EQ(VlynGetFileVersion(set.images(), set.lengths(), &files), PROGRAM_MEDIA_OK);
    for (uint32_t i = 0; i < set.count(); ++i) {
      if (!stamped()) files.fileVersion12[i] = files.fileVersion34[i] = {0xFFFF, 0xFFFF};
      EXPECT_EQ(set.info.flashVersion12[i].first, files.fileVersion12[i].first) << i;
      EXPECT_EQ(set.info.flashVersion12[i].second, files.fileVersion12[i].second) << i;
      EXPECT_EQ(set.info.flashVersion34[i].first, files.fileVersion34[i].first) << i;
      EXPECT_EQ(set.info.flashVersion34[i].second, files.fileVersion34[i].second) << i;
    }
    const uint32_t areaStart = DriveFor(0)->systemAreaStart;
    EXPECT_TRUE(
        test::FilesInSystemArea(*player_, player_->image(areaStart), set, areaStart, stamped()));
  }

  std::unique_ptr<ProgramPlayer> player_;
  FileSetInput set_, newer_;
  std::vector<uint32_t> bad_;
  uint32_t blocks_ = 0;
  size_t baseline_ = 0;
  uint32_t formatsNeeded_ = 0;
};

TEST_P(PowerLoss, UnplugAtEachTransferThenRestore) {
  // The flash before the operation: blank for the recovery, programmed with
  // the sample set for the update.
  if (GetParam().flow == Flow::kUpdate) {
    ASSERT_EQ(scan(set_), PROGRAM_MEDIA_OK);
    ASSERT_EQ(format(set_), PROGRAM_MEDIA_OK);
  }
  VlynFreeMemoryDevice(0);
  VlynCloseDriver();
  baseline_ = OutstandingAllocations();
  const Bytes start = player_->image().bytes;

  // Without a cut: the operation succeeds; its transfers from the open on.
  ASSERT_TRUE(restart(&start, json::object(), true));
  operation();
  ASSERT_FALSE(HasFailure());
  uint32_t transfers = 0;
  for (const std::string& line : player_->player().traceLines()) {
    if (line.rfind("W ", 0) == 0 || line.rfind("R ", 0) == 0) ++transfers;
  }
  ASSERT_GT(transfers, 0u);

  const uint32_t step =
      GetParam().everyTransfer ? 1 : std::max<uint32_t>(1, transfers / kLargeFlashPoints);
  uint32_t points = 0;
  for (uint32_t k = 1; k <= transfers + 1; k += (k < 4 || k + 4 > transfers) ? 1 : step) {
    SCOPED_TRACE("unplugged at transfer " + std::to_string(k));
    ++points;
    if (restart(&start, {{"unplugAt", k}})) {
      operation();
      ExpectLockFree();
    }
    ASSERT_TRUE(restart(nullptr, json::object()));  // plugged back in
    expectRestored();
    if (HasFailure()) break;  // one report per case is enough
  }
  std::cout << Name({GetParam(), 0}) << ": " << transfers << " transfers, unplugged at " << points
            << " of them";
  if (GetParam().flow == Flow::kUpdate)
    std::cout << "; " << formatsNeeded_ << " needed a FAT format";
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Flows, PowerLoss,
                         ::testing::Values(Case{0, Flow::kUpdate, true},
                                           Case{0, Flow::kRecovery, true},
                                           Case{4, Flow::kUpdate, true},
                                           Case{4, Flow::kRecovery, false}),
                         Name);

}  // namespace
}  // namespace vlyn
