// The block-status scan of an emulated type-35 flash (512 MiB, 32768 blocks,
// block 0 good: 128 tag reads of 1536 bytes and no other traffic) through the
// library, beside memcpy of the same tag bytes.
//
//   flash_scan_bench [--ratios-only] [benchmark flags]
//
// The ratio comes first: the scan and memcpy timed side by side in this run
// (processor time of the whole process, and wall time).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_player.h"
#include "support/ratio.h"
#include "support/ratio_main.h"
#include "vlyn.h"
#include "vlyn/flash/block_status.h"
#include "vlyn/flash/geometry.h"

namespace {

constexpr uint32_t kFlashType = 35;
// What the scan moves from the player: 1536 tag bytes per 256 blocks.
constexpr size_t kTagBytes = size_t{32768 / vlyn::TAGS_PER_READ} * vlyn::TAG_BUFFER_BYTES;

// An open connection to a fresh type-35 player; opening creates flash.img
// (outside any timing).
class OpenPlayer {
 public:
  OpenPlayer() : opened_(player_.ok() && VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0) {}
  ~OpenPlayer() {
    VlynFreeMemoryDevice(0);
    if (opened_) VlynCloseDriver();
  }
  bool ok() const { return opened_; }

 private:
  vlyn::bench::BenchPlayer player_{kFlashType};
  bool opened_;
};

bool Scan() {
  unsigned long types[1] = {kFlashType};
  return VlynBuildBlockStatus(types, 0, 0, nullptr, nullptr) == PROGRAM_MEDIA_OK;
}

void BM_ScanType35(benchmark::State& state) {
  OpenPlayer player;
  if (!player.ok() || !Scan()) {
    state.SkipWithError("no emulated player");
    return;
  }
  for (auto _ : state) {
    if (!Scan()) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTagBytes));
}
BENCHMARK(BM_ScanType35)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyTagBytes(benchmark::State& state) {
  std::vector<uint8_t> from(kTagBytes, 0xA5), to(kTagBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kTagBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTagBytes));
}
BENCHMARK(BM_MemcpyTagBytes);

// The scan beside memcpy of its tag bytes, in turns, by each clock.
bool RunRatios() {
  OpenPlayer player;
  if (!player.ok() || !Scan()) {
    std::fprintf(stderr, "flash_scan_bench: no emulated player\n");
    return false;
  }
  std::vector<uint8_t> from(kTagBytes, 0xA5), to(kTagBytes);
  for (auto clock : {vlyn::bench::Clock::kProcessCpu, vlyn::bench::Clock::kWall}) {
    std::vector<vlyn::bench::TimedSide> sides = {
        {"scan", [] { Scan(); }},
        {"memcpy",
         [&] {
           std::memcpy(to.data(), from.data(), kTagBytes);
           benchmark::DoNotOptimize(to.data());
         }},
    };
    vlyn::bench::TimeInterleaved(sides, clock, 5, 0.2);
    const bool cpu = clock == vlyn::bench::Clock::kProcessCpu;
    vlyn::bench::PrintRatio(
        std::string("scan_type35_vs_memcpy_") + (cpu ? "cpu" : "wall"),
        sides[0].seconds / sides[1].seconds,
        "scan " + std::to_string(sides[0].seconds * 1e3) + " ms (" +
            vlyn::bench::Rate(double(kTagBytes), sides[0].seconds) + " of tags), memcpy " +
            vlyn::bench::Rate(double(kTagBytes), sides[1].seconds) + ", " VLYN_BENCH_ARCH);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return vlyn::bench::RatioBenchmarkMain(argc, argv, RunRatios);
}
