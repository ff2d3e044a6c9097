// Erase, program and read back whole 32-page blocks of the emulated NAND flash,
// and write and read card sectors, as the player's firmware does for the library.
//
//   emu_media_bench [--ratios-only] [benchmark flags]
//
// The ratio comes first: the block cycle in the model beside memcpy of the
// same 32 raw pages, timed side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "mapped_guard.h"
#include "mmc_card.h"
#include "nand_flash.h"
#include "support/ratio.h"
#include "support/ratio_main.h"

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

// Block buffers start on a memory page, as the library's transfer buffers do
// (VirtualAlloc): so do the copies of the memcpy side.
template <class T>
struct PageAligned {
  using value_type = T;
  PageAligned() = default;
  template <class U>
  PageAligned(const PageAligned<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{4096}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{4096}); }
  bool operator==(const PageAligned&) const { return true; }
};
using Block = std::vector<uint8_t, PageAligned<uint8_t>>;

Block BlockImage() {
  Block bytes(size_t{kPagesPerBlock} * NandFlash::kPageBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return bytes;
}

// Erase a block, program its 32 raw pages (data and spare), read them back
// into a buffer of the caller's, as the firmware's block commands do.
void BlockCycle(NandFlash& flash, uint32_t block, const Block& image, Block& back) {
  flash.erase(block);
  const uint32_t first = block * kPagesPerBlock;
  flash.programPages(first, kPagesPerBlock, image.data());
  flash.readPages(first, kPagesPerBlock, back.data());
}

// One iteration: one block cycle. Bytes processed: one block's raw bytes.
void BM_NandBlockEraseProgramRead(benchmark::State& state) {
  TempDir dir;
  NandFlash flash(dir.path() / "flash.img", kPagesPerBlock, kBlocks, {}, {}, {});
  const auto image = BlockImage();
  Block back(image.size());
  uint32_t block = 0;
  for (auto _ : state) {
    BlockCycle(flash, block, image, back);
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

// The block cycle beside memcpy of the same bytes. The figure is the cycle on
// one block, so that both sides work on bytes in the processor's cache and the
// ratio shows the code's cost; the cycle over four blocks (a little more than
// the first-level cache holds, as a programming run moves from block to block)
// is printed beside it.
bool RunRatios() {
  TempDir dir;
  NandFlash flash(dir.path() / "flash.img", kPagesPerBlock, kBlocks, {}, {}, {});
  const auto image = BlockImage();
  Block back(image.size()), copy(image.size());
  uint32_t block = 0;
  std::vector<vlyn::bench::TimedSide> sides = {
      {"memcpy",
       [&] {
         std::memcpy(copy.data(), image.data(), image.size());
         asm volatile("" : : "r"(copy.data()) : "memory");
       }},
      {"model cycle",
       [&] {
         BlockCycle(flash, 0, image, back);
         asm volatile("" : : "r"(back.data()) : "memory");
       }},
      {"model cycle over four blocks",
       [&] {
         BlockCycle(flash, block, image, back);
         asm volatile("" : : "r"(back.data()) : "memory");
         block = (block + 1) % 4;
       }},
      // The three commands each guard their access against an image cut
      // short (mapped_guard.h): their share of the cycle.
      {"guards",
       [&] {
         for (int k = 0; k < 3; ++k) {
           auto nothing = [] {};
           benchmark::DoNotOptimize(vlyn::emu::GuardedAccess(copy.data(), copy.size(), nothing));
         }
       }},
  };
  vlyn::bench::TimeInterleaved(sides);
  if (back != image) {
    std::printf("block did not read back\n");
    return false;
  }
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.2f us (guards %.2f us) vs %.2f us",
                sides[1].seconds * 1e6, sides[3].seconds * 1e6, sides[0].seconds * 1e6);
  vlyn::bench::PrintRatio("cycle/model-vs-memcpy", sides[1].seconds / sides[0].seconds, detail);
  std::snprintf(detail, sizeof detail, "%.2f us vs %.2f us", sides[2].seconds * 1e6,
                sides[0].seconds * 1e6);
  vlyn::bench::PrintRatio("cycle/model-four-blocks-vs-memcpy", sides[2].seconds / sides[0].seconds,
                          detail);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return vlyn::bench::RatioBenchmarkMain(argc, argv, RunRatios);
}
