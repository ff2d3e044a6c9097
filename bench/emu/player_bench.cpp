// Erase, program and read back whole 32-page blocks of an emulated player's
// flash through the library: NAND command packets over the driver transport to
// the emulated firmware and its flash.img.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "vlyn.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"

namespace {

constexpr uint32_t kFlashType = 4;  // 16 MiB: 1024 blocks of 32 pages
constexpr uint32_t kRaw = 528;
constexpr uint32_t kData = 512;

// A throw-away player directory that VLYN_PLAYER points at while it exists.
class BenchPlayer {
 public:
  BenchPlayer() {
    if (const char* saved = std::getenv("VLYN_PLAYER")) saved_ = saved;
    std::string pattern = (std::filesystem::temp_directory_path() / "vlyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::ofstream(dir_ / "player.json") << "{\"flashType\": " << kFlashType << "}";
    setenv("VLYN_PLAYER", dir_.c_str(), 1);
  }
  ~BenchPlayer() {
    if (saved_) {
      setenv("VLYN_PLAYER", saved_->c_str(), 1);
    } else {
      unsetenv("VLYN_PLAYER");
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> saved_;
};

// One iteration: erase a block, write its 32 pages as data pages (the library
// builds the spare area and ECC), read the 32 raw pages back. Bytes processed:
// one block's raw bytes.
void BM_PlayerBlockEraseProgramRead(benchmark::State& state) {
  BenchPlayer player;
  const vlyn::FlashGeometry& row = vlyn::flashGeometryTable[kFlashType];
  const uint32_t pages = row.pagesPerBlock;
  if (!player.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
    state.SkipWithError("no emulated player");
    return;
  }
  if (!vlyn::CreateDriveBuffers(0, kFlashType)) {
    VlynCloseDriver();
    state.SkipWithError("no staging buffer");
    return;
  }
  vlyn::FlashStateFor(0)->flashType = kFlashType;

  std::vector<uint8_t> data(size_t{pages} * kData);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  std::vector<uint8_t> back(size_t{pages} * kRaw);
  // The player creates flash.img on its first flash command: not part of the cycle.
  bool ok = vlyn::NandReadPages(back.data(), pages, 0, kRaw, kRaw, 0) == 1;
  uint32_t block = 0;
  for (auto _ : state) {
    const uint32_t address = block * pages * kData;
    uint32_t status = 1;
    ok = ok && vlyn::NandEraseBlock(address, pages, 0, &status, nullptr) == 1 && status == 0;
    ok = ok && vlyn::NandWritePages(data.data(), pages, address, kRaw, kData, block, 0, 0, 0, 0,
                                    nullptr) == 1;
    ok = ok && vlyn::NandReadPages(back.data(), pages, address, kRaw, kRaw, 0) == 1;
    benchmark::DoNotOptimize(back.data());
    block = (block + 1) % row.blockCount;
  }
  for (uint32_t p = 0; ok && p < pages; ++p) {
    ok = std::equal(data.begin() + p * kData, data.begin() + (p + 1) * kData,
                    back.begin() + p * kRaw);
  }
  vlyn::ReleaseDriveBuffers(0);
  VlynCloseDriver();
  if (!ok) state.SkipWithError("block did not read back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pages * kRaw);
}
// Wall-clock time: the transport waits for completions.
BENCHMARK(BM_PlayerBlockEraseProgramRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
