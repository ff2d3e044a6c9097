// Erase, program and read back whole 32-page blocks of the emulated NAND flash,
// and write and read card sectors, as the player's firmware does for the library.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mmc_card.h"
#include "nand_flash.h"

namespace {

using vlyn::emu::MmcCard;
using vlyn::emu::NandFlash;

constexpr uint32_t kPagesPerBlock = 32;
constexpr uint32_t kBlocks = 1024;  // a 16 MiB flash

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> BlockImage() {
  std::vector<uint8_t> bytes(size_t{kPagesPerBlock} * NandFlash::kPageBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return bytes;
}

// One iteration: erase a block, program its 32 raw pages (data and spare), read
// them back. Bytes processed: one block's raw bytes.
void BM_NandBlockEraseProgramRead(benchmark::State& state) {
  TempDir dir;
  NandFlash flash(dir.path() / "flash.img", kPagesPerBlock, kBlocks, {}, {}, {});
  const auto image = BlockImage();
  std::vector<uint8_t> back(image.size());
  uint32_t block = 0;
  for (auto _ : state) {
    flash.erase(block);
    const uint32_t first = block * kPagesPerBlock;
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
      flash.program(first + p, 0, image.data() + p * NandFlash::kPageBytes, NandFlash::kPageBytes);
    }
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
      flash.read(first + p, 0, back.data() + p * NandFlash::kPageBytes, NandFlash::kPageBytes);
    }
    benchmark::DoNotOptimize(back.data());
    block = (block + 1) % kBlocks;
  }
  if (back != image) state.SkipWithError("block did not read back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_NandBlockEraseProgramRead);

// One iteration: write `count` sectors and read them back.
void BM_CardWriteRead(benchmark::State& state) {
  TempDir dir;
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  MmcCard card(dir.path(), 65536, 32, 0);
  std::vector<uint8_t> data(size_t{count} * MmcCard::kSectorBytes, 0xA5);
  std::vector<uint8_t> back(data.size());
  uint32_t first = 0;
  for (auto _ : state) {
    card.write(first, count, data.data());
    card.read(first, count, back.data());
    benchmark::DoNotOptimize(back.data());
    first = (first + count) % (65536 - count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CardWriteRead)->Arg(1)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
