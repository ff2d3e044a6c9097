// Erase, program and read back whole 32-page blocks of an emulated player's
// flash through the library: NAND command packets over the driver transport to
// the emulated firmware and its flash.img.
//
//   emu_player_bench [--ratios-only] [benchmark flags]
//
// The ratio comes first: the block cycle beside memcpy of the same 32 raw
// pages, timed side by side (processor time of the whole process, and wall
// time).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ratio.h"
#include "support/ratio_main.h"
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

// An open emulated player with the drive's buffers: erase a block, write its
// 32 pages as data pages (the library builds the spare area and ECC), read the
// 32 raw pages back.
class PlayerCycle {
 public:
  PlayerCycle() : row_(vlyn::flashGeometryTable[kFlashType]), pages_(row_.pagesPerBlock) {
    if (!player_.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
      error_ = "no emulated player";
      return;
    }
    opened_ = true;
    if (!vlyn::CreateDriveBuffers(0, kFlashType)) {
      error_ = "no staging buffer";
      return;
    }
    buffers_ = true;
    vlyn::FlashStateFor(0)->flashType = kFlashType;
    data_.resize(size_t{pages_} * kData);
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    back_.resize(size_t{pages_} * kRaw);
    backData_.resize(data_.size());
    // The player creates flash.img when it is opened: not part of the cycle.
    ok_ = vlyn::NandReadPages(back_.data(), pages_, 0, kRaw, kRaw, 0) == 1;
  }
  ~PlayerCycle() {
    if (buffers_) vlyn::ReleaseDriveBuffers(0);
    if (opened_) VlynCloseDriver();
  }

  const char* error() const { return error_; }
  size_t rawBytes() const { return back_.size(); }

  void run(uint32_t block) {
    const uint32_t address = writeBlock(block);
    ok_ = ok_ && vlyn::NandReadPages(back_.data(), pages_, address, kRaw, kRaw, 0) == 1;
    benchmark::DoNotOptimize(back_.data());
  }
  // The cycle with the read-back the library's own callers make: the data
  // bytes of each page, copied out of the staging buffer.
  void runDataRead(uint32_t block) {
    const uint32_t address = writeBlock(block);
    dataRead_ = true;
    ok_ = ok_ && vlyn::NandReadPages(backData_.data(), pages_, address, kRaw, kData, 0) == 1;
    benchmark::DoNotOptimize(backData_.data());
  }

  // Every call succeeded and the last block read back as written.
  bool ok() const {
    bool same = ok_;
    for (uint32_t p = 0; same && p < pages_; ++p) {
      same = std::equal(data_.begin() + p * kData, data_.begin() + (p + 1) * kData,
                        back_.begin() + p * kRaw);
    }
    return same && (!dataRead_ || backData_ == data_);
  }
  uint32_t blockCount() const { return row_.blockCount; }

 private:
  // Erases `block` and writes its pages as data pages; its flash address.
  uint32_t writeBlock(uint32_t block) {
    const uint32_t address = block * pages_ * kData;
    uint32_t status = 1;
    ok_ = ok_ && vlyn::NandEraseBlock(address, pages_, 0, &status, nullptr) == 1 && status == 0;
    ok_ = ok_ && vlyn::NandWritePages(data_.data(), pages_, address, kRaw, kData, block, 0, 0, 0, 0,
                                      nullptr) == 1;
    return address;
  }

  BenchPlayer player_;
  const vlyn::FlashGeometry& row_;
  uint32_t pages_;
  const char* error_ = nullptr;
  bool opened_ = false, buffers_ = false, ok_ = false, dataRead_ = false;
  std::vector<uint8_t> data_, back_, backData_;
};

// One iteration: one block cycle. Bytes processed: one block's raw bytes.
void BM_PlayerBlockEraseProgramRead(benchmark::State& state) {
  PlayerCycle cycle;
  if (cycle.error()) {
    state.SkipWithError(cycle.error());
    return;
  }
  uint32_t block = 0;
  for (auto _ : state) {
    cycle.run(block);
    block = (block + 1) % cycle.blockCount();
  }
  if (!cycle.ok()) state.SkipWithError("block did not read back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(cycle.rawBytes()));
}
// Wall-clock time: the transport waits for completions.
BENCHMARK(BM_PlayerBlockEraseProgramRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The block cycle beside memcpy of the same bytes, by processor time and by
// wall time. The figures are the cycle on one block, so that both sides work
// on bytes in the processor's cache and the ratio shows the code's cost; the
// cycle over four blocks (as a programming run moves from block to block) and
// the cycle whose read-back takes the data bytes only (as the library's own
// read-backs do, through the staging buffer) are printed beside them.
bool RunRatios() {
  PlayerCycle cycle;
  if (cycle.error()) {
    std::printf("%s\n", cycle.error());
    return false;
  }
  std::vector<uint8_t> source(cycle.rawBytes(), 0x5A), copy(cycle.rawBytes());
  uint32_t block = 0;
  for (auto clock : {vlyn::bench::Clock::kProcessCpu, vlyn::bench::Clock::kWall}) {
    std::vector<vlyn::bench::TimedSide> sides = {
        {"memcpy",
         [&] {
           std::memcpy(copy.data(), source.data(), source.size());
           asm volatile("" : : "r"(copy.data()) : "memory");
         }},
        {"library cycle", [&] { cycle.run(0); }},
        {"library cycle over four blocks",
         [&] {
           cycle.run(block);
           block = (block + 1) % 4;
         }},
        {"library cycle, data bytes read back", [&] { cycle.runDataRead(0); }},
    };
    vlyn::bench::TimeInterleaved(sides, clock);
    if (!cycle.ok()) {
      std::printf("block did not read back\n");
      return false;
    }
    char detail[96];
    std::snprintf(detail, sizeof detail, "%.2f us vs %.2f us", sides[1].seconds * 1e6,
                  sides[0].seconds * 1e6);
    const bool cpu = clock == vlyn::bench::Clock::kProcessCpu;
    vlyn::bench::PrintRatio(cpu ? "cycle/library-vs-memcpy" : "cycle/library-vs-memcpy-wall",
                            sides[1].seconds / sides[0].seconds, detail);
    if (!cpu) continue;
    std::snprintf(detail, sizeof detail, "%.2f us vs %.2f us", sides[2].seconds * 1e6,
                  sides[0].seconds * 1e6);
    vlyn::bench::PrintRatio("cycle/library-four-blocks-vs-memcpy",
                            sides[2].seconds / sides[0].seconds, detail);
    std::snprintf(detail, sizeof detail, "%.2f us vs %.2f us", sides[3].seconds * 1e6,
                  sides[0].seconds * 1e6);
    vlyn::bench::PrintRatio("cycle/library-data-read-vs-memcpy",
                            sides[3].seconds / sides[0].seconds, detail);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return vlyn::bench::RatioBenchmarkMain(argc, argv, RunRatios);
}
