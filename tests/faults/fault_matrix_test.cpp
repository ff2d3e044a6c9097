// Every long operation against every fault the emulated player can inject, on
// a small flash (type 0: 256 blocks of 8 pages) and a small card: factory-bad
// blocks in the key places, blocks whose erase fails or whose programming does
// not hold, a transfer that never completes, and the player unplugged at each
// transfer of the operation. Whatever happens: no crash, a documented status,
// every buffer released, the lock free for the next caller, and the flash
// owned as it should be (programming leaves the data drive alone, formatting
// the data drive leaves the system area alone, nothing grows or moves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "temp_player.h"
#include "vlyn.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

using nlohmann::json;

// The flash of the operation under test: type 0 (256 blocks) unless the
// operation names another 8-page row.
unsigned long gTypes[1] = {0};
uint32_t gBlocks = 256;
constexpr uint32_t kRawBlock = 8 * 528;
constexpr uint32_t kReservedKb = 64;  // 16 blocks of 4 KiB
constexpr uint32_t kCardSectors = 4096;

// The whole file in one read (a byte-wise read of a 1 MiB image is slow in
// the sanitizer build).
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The first block of the reserved system area: the last 16 blocks that are
// not factory-bad.
uint32_t SystemAreaStart(const std::vector<uint32_t>& bad) {
  uint32_t block = gBlocks, found = 0;
  while (found < 16 && block > 0) {
    --block;
    if (std::find(bad.begin(), bad.end(), block) == bad.end()) ++found;
  }
  return block;
}

bool IsBad(const std::vector<uint32_t>& bad, uint32_t block) {
  return std::find(bad.begin(), bad.end(), block) != bad.end();
}

// The CIS block: the first one that is not factory-bad.
uint32_t FirstGoodBlock(const std::vector<uint32_t>& bad) {
  uint32_t block = 0;
  while (IsBad(bad, block)) ++block;
  return block;
}

// The block after the three boot blocks (the first three usable ones after the
// CIS block), which belong to the system files as the system area does.
uint32_t AfterBootBlocks(const std::vector<uint32_t>& bad) {
  uint32_t block = FirstGoodBlock(bad) + 1;
  for (int boot = 0; boot < 3; ++block) {
    if (!IsBad(bad, block)) ++boot;
  }
  return block;
}

// Blocks [first, last) of two images are the same.
bool SameBlocks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t first,
                uint32_t last) {
  if (a.size() != b.size() || a.size() < size_t{last} * kRawBlock) return false;
  return std::equal(a.begin() + size_t{first} * kRawBlock, a.begin() + size_t{last} * kRawBlock,
                    b.begin() + size_t{first} * kRawBlock);
}

// Which blocks an operation must leave as they were.
enum class Keeps { kAll, kDataDrive, kSystemArea, kNothingBeyondTheFlash };

struct Operation {
  const char* name;
  // What the flash holds before the faults are switched on.
  enum class Start { kBlank, kFormatted, kProgrammed, kQuickFormatted } start;
  std::function<int(FileSetInput&)> run;  // after the scan that every flash operation needs
  std::set<int> documented;
  Keeps keeps;
  bool card = false;
  uint32_t flashType = 0;  // 0 or another row of 8-page blocks
};

int Scan(FileSetInput& set) {
  return VlynBuildBlockStatus(gTypes, 0, 0, &set.info, nullptr);
}

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"scan", Operation::Start::kProgrammed, [](FileSetInput&) { return 0; }, {0, 3}, Keeps::kAll},
      {"version query",
       Operation::Start::kProgrammed,
       [](FileSetInput& set) { return VlynGetFirmwareVersion(gTypes, 0, &set.info); },
       {0, 3, 6, 9},
       Keeps::kAll},
      {"program media",
       Operation::Start::kFormatted,
       [](FileSetInput& set) {
         return VlynProgramKestMedia(gTypes, 0, set.images(), set.lengths(), set.prefixes(),
                                     set.prefixLengths(), &set.info, nullptr);
       },
       {0, 3, 6, 9},
       Keeps::kDataDrive},
      {"quick format",
       Operation::Start::kProgrammed,
       [](FileSetInput& set) { return VlynQuickFormatKest(gTypes, 0, 1, &set.info, nullptr); },
       {0, 3, 4},
       Keeps::kSystemArea},
      {"FAT format",
       Operation::Start::kBlank,
       [](FileSetInput& set) {
         return VlynFatFormatEx(gTypes, 0, 1, set.images(), set.lengths(), set.prefixes(),
                                set.prefixLengths(), &set.info, nullptr);
       },
       {0, 3, 4, 6},
       Keeps::kNothingBeyondTheFlash},
      {"data-area erase",
       Operation::Start::kQuickFormatted,  // a data drive for it to erase
       [](FileSetInput&) { return VlynFatEraseDataArea(gTypes, 0, nullptr); },
       {0, 3, 4},
       Keeps::kSystemArea},
      // Type 1 has blocks above the first zone (256 blocks) for the erase.
      {"data-area erase on type 1",
       Operation::Start::kQuickFormatted,
       [](FileSetInput&) { return VlynFatEraseDataArea(gTypes, 0, nullptr); },
       {0, 3, 4},
       Keeps::kSystemArea,
       false,
       1},
      {"card format",
       Operation::Start::kBlank,
       [](FileSetInput&) {
         double progress = 0;
         return VlynMMCFormat(0, kCardSectors, &progress);
       },
       {0, 1},
       Keeps::kAll,
       true},
      {"card erase",
       Operation::Start::kBlank,
       [](FileSetInput&) {
         double progress = 0;
         return VlynMMCEraseAllBlocks(0, kCardSectors, &progress);
       },
       {0, 1},
       Keeps::kAll,
       true},
      {"card file-system erase",
       Operation::Start::kBlank,
       [](FileSetInput&) {
         double progress = 0;
         return VlynMMCEraseFileSystemSectors(0, kCardSectors, &progress);
       },
       {0, 1},
       Keeps::kAll,
       true},
  };
  return operations;
}

void AddFiles(FileSetInput* set) {
  set->add('P', false, VersionedBinary(5000, 1, 2, 3, 4, 5));
  set->add('A', false, VersionedBinary(600, 5, 6, 7, 8, 9));
  set->info.bootFileNumber = 1;
}

json Config(const std::vector<uint32_t>& bad, const json& faults, bool trace = false) {
  return {{"flashType", gTypes[0]},
          {"badBlocks", bad},
          {"faults", faults},
          {"card", {{"sectors", kCardSectors}}},
          {"trace", trace}};
}

// A flash image and a card image with `bad` marked, brought to `start`
// without faults.
struct StartImages {
  std::vector<uint8_t> flash, card;
};

StartImages Prepare(Operation::Start start, const std::vector<uint32_t>& bad) {
  TempPlayer player(Config(bad, json::object()));
  player.setReservedKilobytes(kReservedKb);
  EXPECT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  FileSetInput set;
  AddFiles(&set);
  if (start != Operation::Start::kBlank) {
    EXPECT_EQ(Scan(set), PROGRAM_MEDIA_OK);
    EXPECT_EQ(
        VlynFatFormatEx(gTypes, 0, start == Operation::Start::kFormatted ? 0 : 1, set.images(),
                        set.lengths(), set.prefixes(), set.prefixLengths(), &set.info, nullptr),
        PROGRAM_MEDIA_OK);
  }
  if (start == Operation::Start::kQuickFormatted) {
    EXPECT_EQ(Scan(set), PROGRAM_MEDIA_OK);
    EXPECT_EQ(VlynQuickFormatKest(gTypes, 0, 1, &set.info, nullptr), PROGRAM_MEDIA_OK);
  }
  VlynFreeMemoryDevice(0);
  VlynCloseDriver();
  return {ReadAll(player.file("flash.img")), ReadAll(player.file("card.img"))};
}

struct Outcome {
  int status = -1;
  uint32_t transfers = 0;  // written and completed reads, from the trace
};

// Runs `op` on a player holding `images`, with `faults` injected from the open
// on, and checks what must hold whatever the faults did.
Outcome RunWithFaults(const Operation& op, const StartImages& images,
                      const std::vector<uint32_t>& bad, const json& faults, bool trace = false) {
  SCOPED_TRACE(std::string(op.name) + " with " + faults.dump());
  Outcome outcome;
  const size_t allocations = platform::OutstandingAllocations();
  TempPlayer player(Config(bad, faults, trace));
  player.setReservedKilobytes(kReservedKb);
  {
    std::ofstream(player.file("flash.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(images.flash.data()),
               static_cast<std::streamsize>(images.flash.size()));
    std::ofstream(player.file("card.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(images.card.data()),
               static_cast<std::streamsize>(images.card.size()));
  }
  if (VlynOpenDriver(DEVICE_STATUS_NORMAL) == 1) {
    FileSetInput set;
    AddFiles(&set);
    outcome.status = op.card ? 0 : Scan(set);
    if (!op.card && outcome.status != PROGRAM_MEDIA_OK) {
      EXPECT_TRUE(outcome.status == 3) << "scan status " << outcome.status;
    } else {
      outcome.status = op.run(set);
      if (op.card) outcome.status = outcome.status == 1 ? 0 : 1;
      EXPECT_TRUE(op.documented.count(outcome.status)) << "status " << outcome.status;
    }
    // The lock is free: a locked call from another thread gets through.
    auto other = std::async(std::launch::async, [] {
      unsigned long power = 0;
      return VlynGetPowerStatus(&power);
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    other.get();
    VlynFreeMemoryDevice(0);
    VlynCloseDriver();
  }
  EXPECT_EQ(platform::OutstandingAllocations(), allocations);

  const std::vector<uint8_t> flash = ReadAll(player.file("flash.img"));
  const std::vector<uint8_t> card = ReadAll(player.file("card.img"));
  EXPECT_EQ(flash.size(), images.flash.size());
  EXPECT_EQ(card.size(), images.card.size());
  const uint32_t first = FirstGoodBlock(bad), area = SystemAreaStart(bad);
  switch (op.keeps) {
    case Keeps::kAll:  // the scan clears only the blocks before the first good one
      EXPECT_TRUE(SameBlocks(flash, images.flash, first, gBlocks));
      if (op.card) {
        EXPECT_TRUE(flash == images.flash);
      }
      break;
    case Keeps::kDataDrive:  // the CIS block and the data drive
      EXPECT_TRUE(SameBlocks(flash, images.flash, first, first + 1)) << "CIS block changed";
      EXPECT_TRUE(SameBlocks(flash, images.flash, AfterBootBlocks(bad), area))
          << "data drive changed";
      break;
    case Keeps::kSystemArea:
      EXPECT_TRUE(SameBlocks(flash, images.flash, area, gBlocks)) << "system area changed";
      break;
    case Keeps::kNothingBeyondTheFlash:
      break;
  }
  if (!op.card) {
    EXPECT_TRUE(card == images.card) << "card changed by a flash operation";
  }
  if (trace) {
    for (const std::string& line : player.traceLines()) {
      if (line.rfind("W ", 0) == 0 || line.rfind("R ", 0) == 0) ++outcome.transfers;
    }
  }
  return outcome;
}

struct Placement {
  const char* name;
  std::vector<uint32_t> bad;
};

const Placement kPlacements[] = {
    {"no bad block", {}},
    {"bad blocks at the start", {0, 1}},
    {"bad block next to the CIS block", {1}},
    {"bad block in the data area", {100}},
    {"bad block in the system area", {250}},
};

void SelectFlash(const Operation& op) {
  gTypes[0] = op.flashType;
  gBlocks = flashGeometryTable[op.flashType].blockCount;
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {};

// The factory-bad placements, erase and program failures in the data area and
// the system area, and a time-out in the middle of the operation.
TEST_P(FaultMatrix, BadBlocksAndMediaFaults) {
  const Operation& op = Operations()[GetParam()];
  SelectFlash(op);
  for (const Placement& placement : kPlacements) {
    SCOPED_TRACE(placement.name);
    const StartImages images = Prepare(op.start, placement.bad);
    const Outcome clean = RunWithFaults(op, images, placement.bad, json::object(), true);
    EXPECT_EQ(clean.status, 0) << "without injected faults";
    if (placement.bad.empty()) {
      for (const json& faults :
           {json{{"eraseFail", {50}}}, json{{"eraseFail", {245}}}, json{{"programFail", {50}}},
            json{{"programFail", {242, 243}}}, json{{"timeoutAt", {clean.transfers / 2 + 1}}},
            json{{"eraseFail", {gBlocks > 256 ? 300 : 50}}}}) {
        RunWithFaults(op, images, placement.bad, faults);
      }
    }
  }
}

// The player unplugged at every transfer of the operation (from the open on);
// long operations are cut at about 60 evenly spread transfers, always
// including the first and the last ones.
TEST_P(FaultMatrix, UnplugAtEachTransfer) {
  const Operation& op = Operations()[GetParam()];
  SelectFlash(op);
  const std::vector<uint32_t> bad = {100};
  const StartImages images = Prepare(op.start, bad);
  const uint32_t transfers = RunWithFaults(op, images, bad, json::object(), true).transfers;
  ASSERT_GT(transfers, 0u);
  const uint32_t step = std::max<uint32_t>(1, transfers / 60);
  uint32_t points = 0;
  for (uint32_t k = 1; k <= transfers + 1; k += (k < 4 || k + 4 > transfers) ? 1 : step) {
    RunWithFaults(op, images, bad, json{{"unplugAt", k}});
    ++points;
    if (HasFailure()) break;  // one report per operation is enough
  }
  std::cout << op.name << ": " << transfers << " transfers, unplugged at " << points
            << " of them\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::Range<size_t>(0, Operations().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Operations()[info.param].name;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace vlyn::test
