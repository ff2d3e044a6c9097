// Quick format on the emulated player against memcpy of the bytes it writes,
// in the same run: a type-35 flash (first-zone erase, CIS page and 11 logical
// blocks written and read back) and a 1 GiB card (file-system erase and the
// FAT16 layout, block by block).
#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/card/card_layout.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/format/layout.h"
#include "vlyn/format/quick_format.h"
#include "vlyn/frame/media_slots.h"

namespace vlyn {
namespace {

constexpr uint32_t kFlashType = 35;
constexpr uint32_t kCardSectors = 2097152;  // 1 GiB

// Raw bytes the NAND format writes: the CIS page and every page of the
// logical blocks of the layout.
uint64_t FlashBytesWritten() {
  const FlashGeometry& row = flashGeometryTable[kFlashType];
  const uint32_t logicalBlocks =
      dataDriveLayoutTable[kFlashType].lastLayoutSector / row.pagesPerBlock + 1;
  return uint64_t(1 + logicalBlocks * row.pagesPerBlock) * row.rawPageBytes;
}

// Bytes the card format writes: 2F + 20 blocks.
uint64_t CardBytesWritten() {
  CardFormatLayout layout{};
  PlanCardFormat(kCardSectors, &layout);
  return uint64_t(2 * layout.fatSectors + 20) * 512;
}

// A fresh flash as a completed scan leaves it: block 0 the CIS block, every
// other block free.
void FreshMap() {
  FlashDrive* flash = DriveFor(0);
  if (flash->map() == nullptr) flash->attach(kFlashType);
  std::memset(flash->map(), BLOCK_FREE, flash->mapBytes());
  flash->map()[0] = BLOCK_CIS;
  flash->cisBlock = 0;
  flash->systemBlockCount = 0;
  flash->setMapState(MapState::kBuilt);
}

void BM_QuickFormatFlash35(benchmark::State& state) {
  test::TempPlayer player(nlohmann::json{{"flashType", kFlashType}});
  if (VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
    state.SkipWithError("no emulated player");
    return;
  }
  unsigned long types[1] = {kFlashType};
  for (auto _ : state) {
    state.PauseTiming();
    FreshMap();
    state.ResumeTiming();
    if (VlynQuickFormatKest(types, 0, 1, nullptr, nullptr) != PROGRAM_MEDIA_OK) {
      state.SkipWithError("format failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FlashBytesWritten()));
  VlynCloseDriver();
}
BENCHMARK(BM_QuickFormatFlash35)->Unit(benchmark::kMillisecond);

void BM_QuickFormatCard1GiB(benchmark::State& state) {
  test::TempPlayer player(nlohmann::json{{"card", {{"sectors", kCardSectors}, {"eraseUnit", 32}}}});
  if (VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
    state.SkipWithError("no emulated player");
    return;
  }
  const MediaSlot card{MEDIA_MMC, 0, 0};
  cardSectors[0] = kCardSectors;
  for (auto _ : state) {
    if (QuickFormatDrive(&card, 0, 1, nullptr) != PROGRAM_MEDIA_OK) {
      state.SkipWithError("format failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * CardBytesWritten()));
  cardSectors[0] = 0;
  VlynCloseDriver();
}
BENCHMARK(BM_QuickFormatCard1GiB)->Unit(benchmark::kMillisecond);

// memcpy of the same number of bytes, for the ratio.
void Memcpy(benchmark::State& state, uint64_t bytes) {
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
void BM_MemcpyFlashBytes(benchmark::State& state) {
  Memcpy(state, FlashBytesWritten());
}
void BM_MemcpyCardBytes(benchmark::State& state) {
  Memcpy(state, CardBytesWritten());
}
BENCHMARK(BM_MemcpyFlashBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyCardBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vlyn

BENCHMARK_MAIN();
