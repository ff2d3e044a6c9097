// Programming a firmware set into the system area of an emulated type-35 flash
// (512 MiB, 32768 blocks) through the library, beside memcpy of the same bytes;
// and the whole recovery of that flash (scan, FAT format with the set, version
// query) beside memset of the erased bytes and memcpy of the written ones.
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
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"

namespace {

constexpr uint32_t kFlashType = 35;
constexpr uint32_t kSetBytes = 1 << 20;  // four binaries of 256 KiB
constexpr uint32_t kFiles = 4;
constexpr uint32_t kReservedBlocks = 80;  // 1280 KiB of 16 KiB blocks
// The FAT format writes the boot file twice into the system area (the part
// that does not fit the three boot blocks, then the whole file): more room.
constexpr uint32_t kRecoveryReservedBlocks = 100;

using vlyn::bench::BenchPlayer;

// The set: four tagged binaries.
struct BenchSet {
  BinaryFilesInformation info{};
  std::vector<std::vector<uint8_t>> images;
  std::vector<unsigned char*> pointers;
  std::vector<unsigned long> lengths, noPrefix;
  std::vector<unsigned char*> noPrefixes;

  BenchSet() {
    const char letters[kFiles] = {'P', 'B', 'D', 'F'};
    for (uint32_t i = 0; i < kFiles; ++i) {
      std::vector<uint8_t> image(kSetBytes / kFiles);
      for (size_t k = 0; k < image.size(); ++k) image[k] = uint8_t(k * 31 + i + (k >> 11));
      std::memcpy(image.data() + image.size() - 15, "Version\1\0\2\0\3\0\4\0", 15);
      images.push_back(std::move(image));
      info.fileLetter[i] = uint8_t(letters[i]);
    }
    info.fileCount = kFiles;
    info.bootFileNumber = 1;
    for (auto& image : images) {
      pointers.push_back(image.data());
      lengths.push_back(image.size());
      noPrefixes.push_back(nullptr);
      noPrefix.push_back(0);
    }
  }
};

// Drive 0's map as a scan finds it after a FAT format: CIS block 0, three boot
// blocks, the reserved blocks at the end of the flash as free system blocks.
bool BuildMap(std::vector<uint8_t>* saved) {
  vlyn::FlashDrive* drive = vlyn::DriveFor(0);
  if (drive->attach(kFlashType) != vlyn::FlashResult::kOk) return false;
  const uint32_t blocks = vlyn::flashGeometryTable[kFlashType].blockCount;
  std::memset(drive->map(), vlyn::BLOCK_FREE, blocks);
  drive->map()[0] = vlyn::BLOCK_CIS;
  for (uint32_t b = 1; b <= 3; ++b) drive->map()[b] = vlyn::BLOCK_SYSTEM;
  for (uint32_t b = blocks - kReservedBlocks; b < blocks; ++b) {
    drive->map()[b] = vlyn::BLOCK_SYSTEM;
  }
  drive->cisBlock = 0;
  drive->systemAreaStart = blocks - kReservedBlocks;
  drive->systemBlockCount = kReservedBlocks;
  drive->setMapState(vlyn::MapState::kBuilt);
  saved->assign(drive->map(), drive->map() + blocks);
  return true;
}

// One iteration: VlynProgramKestMedia of the 1 MiB set (images built, every
// block erased, written, read back and compared, versions stamped, the rest of
// the system area filled). Bytes processed: the set's bytes.
void BM_ProgramMedia1MiB(benchmark::State& state) {
  BenchPlayer player(kFlashType, kReservedBlocks * 16);
  if (!player.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
    state.SkipWithError("no emulated player");
    return;
  }
  std::vector<uint8_t> map;
  BenchSet set;
  unsigned long types[1] = {kFlashType};
  if (!BuildMap(&map)) state.SkipWithError("no drive buffers");
  for (auto _ : state) {
    // Each run starts from the same map: the last one turned free system
    // blocks into file blocks.
    std::memcpy(vlyn::DriveFor(0)->map(), map.data(), map.size());
    const PROGRAM_MEDIA_STATUS status =
        VlynProgramKestMedia(types, 0, set.pointers.data(), set.lengths.data(),
                             set.noPrefixes.data(), set.noPrefix.data(), &set.info, nullptr);
    if (status != PROGRAM_MEDIA_OK) {
      state.SkipWithError("program media failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSetBytes);
  VlynFreeMemoryDevice(0);
  VlynCloseDriver();
}
BENCHMARK(BM_ProgramMedia1MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Memcpy1MiB(benchmark::State& state) {
  std::vector<uint8_t> from(kSetBytes, 0x5A), to(kSetBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSetBytes);
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond);

// The bytes the recovery moves: every block of the flash erased (raw bytes),
// the boot blocks and the system area written whole (raw bytes), and the set.
constexpr uint64_t kRawBlockBytes = 32 * 528;
constexpr uint64_t kErasedBytes = uint64_t(32768) * kRawBlockBytes;
constexpr uint64_t kWrittenBytes = (3 + kRecoveryReservedBlocks) * kRawBlockBytes + kSetBytes;

// One iteration: VlynBuildBlockStatus, VlynFatFormatEx with the set (phase 3
// erases every free and system block, phase 4 rewrites the boot blocks and the
// system area, phase 5 writes and stamps the files), VlynGetFirmwareVersion
// (a second scan and the stamps read back). Bytes processed: erased plus
// written bytes.
void BM_RecoveryType35(benchmark::State& state) {
  BenchPlayer player(kFlashType, kRecoveryReservedBlocks * 16);
  if (!player.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
    state.SkipWithError("no emulated player");
    return;
  }
  BenchSet set;
  unsigned long types[1] = {kFlashType};
  for (auto _ : state) {
    bool ok = VlynBuildBlockStatus(types, 0, 0, &set.info, nullptr) == PROGRAM_MEDIA_OK;
    ok = ok && VlynFatFormatEx(types, 0, 1, set.pointers.data(), set.lengths.data(),
                               set.noPrefixes.data(), set.noPrefix.data(), &set.info,
                               nullptr) == PROGRAM_MEDIA_OK;
    ok = ok && VlynGetFirmwareVersion(types, 0, &set.info) == PROGRAM_MEDIA_OK;
    if (!ok) {
      state.SkipWithError("recovery failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * (kErasedBytes + kWrittenBytes)));
  VlynFreeMemoryDevice(0);
  VlynCloseDriver();
}
BENCHMARK(BM_RecoveryType35)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_MemsetMemcpyRecoveryBytes(benchmark::State& state) {
  std::vector<uint8_t> flash(kErasedBytes, 0), set(kWrittenBytes, 0x5A);
  for (auto _ : state) {
    std::memset(flash.data(), 0xFF, flash.size());
    std::memcpy(flash.data() + kRawBlockBytes, set.data(), set.size());
    benchmark::DoNotOptimize(flash.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * (kErasedBytes + kWrittenBytes)));
}
BENCHMARK(BM_MemsetMemcpyRecoveryBytes)->Unit(benchmark::kMillisecond);

// The two ratio figures, each side timed in turn in this process (processor
// time, median of 7): program media of the 1 MiB set beside memcpy of it, and
// the recovery beside memset and memcpy of its bytes.
bool RunRatios() {
  using vlyn::bench::PrintRatio;
  using vlyn::bench::Rate;
  using vlyn::bench::TimedSide;
  bool ok = true;
  BenchSet set;
  unsigned long types[1] = {kFlashType};
  {
    BenchPlayer player(kFlashType, kReservedBlocks * 16);
    std::vector<uint8_t> map;
    if (!player.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0 || !BuildMap(&map)) {
      std::printf("no emulated player\n");
      return false;
    }
    std::vector<uint8_t> from(kSetBytes, 0x5A), to(kSetBytes);
    std::vector<TimedSide> sides = {
        {"memcpy",
         [&] {
           std::memcpy(to.data(), from.data(), from.size());
           asm volatile("" : : "r"(to.data()) : "memory");
         }},
        {"VlynProgramKestMedia",
         [&] {
           std::memcpy(vlyn::DriveFor(0)->map(), map.data(), map.size());
           ok = ok && VlynProgramKestMedia(types, 0, set.pointers.data(), set.lengths.data(),
                                           set.noPrefixes.data(), set.noPrefix.data(), &set.info,
                                           nullptr) == PROGRAM_MEDIA_OK;
         }},
    };
    vlyn::bench::TimeInterleaved(sides);
    VlynFreeMemoryDevice(0);
    VlynCloseDriver();
    if (ok) {
      PrintRatio("program/ProgramKestMedia-1MiB-vs-memcpy", sides[1].seconds / sides[0].seconds,
                 Rate(kSetBytes, sides[1].seconds) + " vs " + Rate(kSetBytes, sides[0].seconds));
    }
  }
  {
    BenchPlayer player(kFlashType, kRecoveryReservedBlocks * 16);
    if (!player.ok() || VlynOpenDriver(DEVICE_STATUS_NORMAL) == 0) {
      std::printf("no emulated player\n");
      return false;
    }
    std::vector<uint8_t> flash(kErasedBytes, 0), written(kWrittenBytes, 0x5A);
    std::vector<TimedSide> sides = {
        {"memset+memcpy",
         [&] {
           std::memset(flash.data(), 0xFF, flash.size());
           std::memcpy(flash.data() + kRawBlockBytes, written.data(), written.size());
           asm volatile("" : : "r"(flash.data()) : "memory");
         }},
        {"recovery",
         [&] {
           ok = ok && VlynBuildBlockStatus(types, 0, 0, &set.info, nullptr) == PROGRAM_MEDIA_OK;
           ok = ok && VlynFatFormatEx(types, 0, 1, set.pointers.data(), set.lengths.data(),
                                      set.noPrefixes.data(), set.noPrefix.data(), &set.info,
                                      nullptr) == PROGRAM_MEDIA_OK;
           ok = ok && VlynGetFirmwareVersion(types, 0, &set.info) == PROGRAM_MEDIA_OK;
         }},
    };
    vlyn::bench::TimeInterleaved(sides);
    VlynFreeMemoryDevice(0);
    VlynCloseDriver();
    const double bytes = double(kErasedBytes + kWrittenBytes);
    if (ok) {
      PrintRatio("program/recovery-type35-vs-memset-memcpy", sides[1].seconds / sides[0].seconds,
                 Rate(bytes, sides[1].seconds) + " vs " + Rate(bytes, sides[0].seconds));
    }
  }
  if (!ok) std::printf("programming failed\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  return vlyn::bench::RatioBenchmarkMain(argc, argv, RunRatios);
}
