// Throughput of the firmware conversion on a large S-record text.
//
//   program_bench [--write-text=PATH] [--ratios-only] [benchmark flags]
//
// --write-text writes the benchmark's text to PATH first, so that other tools
// (bench/program/run.sh times srec_cat) can read the very same input. The
// ratios come first: the conversion and the whole preparation as a share of
// memcpy bandwidth over the same text, timed side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "srec_fixtures.h"
#include "support/ratio.h"
#include "vlyn.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/srecord.h"

namespace {

constexpr size_t kTextBytes = 8 << 20;  // about 8 MiB of text

// One S-record line, ended by CR LF.
std::string Record(char kind, const std::vector<uint8_t>& bytes) {
  return vlyn::test::SRecord(kind, bytes) + "\r\n";
}

// Sections of the four memory types, each with S1 records of eight 24-bit
// words at ascending addresses, the last S9 carrying a version.
const std::string& LargeText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTextBytes + 4096);
    uint32_t seed = 1;
    uint8_t memoryType = 0;
    while (t.size() < kTextBytes) {
      memoryType = static_cast<uint8_t>(memoryType % 4 + 1);
      t += Record('0', {0x00, memoryType});
      for (uint32_t address = 0; address + 24 <= 0x10000 && t.size() < kTextBytes; address += 24) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
        for (int k = 0; k < 24; ++k) {
          seed = seed * 1103515245u + 12345u;
          bytes.push_back(static_cast<uint8_t>(seed >> 16));
        }
        t += Record('1', bytes);
      }
    }
    t += Record('9', {0, 0, 0, 1, 0, 2, 0, 3, 0, 4});
    return t;
  }();
  return text;
}

// The scanner alone, into a buffer obtained once.
void BM_ConvertSRecords(benchmark::State& state) {
  const std::string& text = LargeText();
  std::vector<uint8_t> out(text.size());
  for (auto _ : state) {
    size_t length = 0;
    vlyn::FileVersion version;
    bool found = false;
    const vlyn::SRecordResult result =
        vlyn::ConvertSRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              out.data(), out.size(), &length, &version, &found);
    if (result != vlyn::SRecordResult::kOk) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ConvertSRecords)->Unit(benchmark::kMillisecond);

// The whole system image of one S-record file: buffer, conversion, version,
// end marker and the check-word shift.
void BM_PrepareSRecordImage(benchmark::State& state) {
  const std::string& text = LargeText();
  BinaryFilesInformation info{};
  info.fileCount = 1;
  info.isSRecord[0] = 1;
  unsigned char* images[1] = {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()))};
  unsigned long lengths[1] = {text.size()};
  unsigned char* prefixes[1] = {nullptr};
  unsigned long prefixLengths[1] = {0};
  for (auto _ : state) {
    vlyn::PreparedFileSet set;
    if (vlyn::PrepareFileImages(11, images, lengths, prefixes, prefixLengths, &info, &set) !=
        PROGRAM_MEDIA_OK) {
      state.SkipWithError("preparation failed");
    }
    benchmark::DoNotOptimize(set.files[0].image.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PrepareSRecordImage)->Unit(benchmark::kMillisecond);

// The version scan that VlynGetFileVersion runs.
void BM_ScanVersion(benchmark::State& state) {
  const std::string& text = LargeText();
  for (auto _ : state) {
    vlyn::FileVersion version;
    bool found = false;
    vlyn::ScanSRecordVersion(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &version,
                             &found);
    benchmark::DoNotOptimize(version);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ScanVersion)->Unit(benchmark::kMillisecond);

unsigned char* TextBytes() {
  return reinterpret_cast<unsigned char*>(const_cast<char*>(LargeText().data()));
}

bool Convert(std::vector<uint8_t>& out) {
  size_t length = 0;
  vlyn::FileVersion version;
  bool found = false;
  return vlyn::ConvertSRecords(TextBytes(), LargeText().size(), out.data(), out.size(), &length,
                               &version, &found) == vlyn::SRecordResult::kOk;
}

bool Prepare() {
  BinaryFilesInformation info{};
  info.fileCount = 1;
  info.isSRecord[0] = 1;
  unsigned char* images[1] = {TextBytes()};
  unsigned long lengths[1] = {LargeText().size()};
  vlyn::PreparedFileSet set;
  return vlyn::PrepareFileImages(11, images, lengths, nullptr, nullptr, &info, &set) ==
         PROGRAM_MEDIA_OK;
}

// memcpy of the text beside the conversion and the whole preparation.
bool RunRatios() {
  const std::string& text = LargeText();
  std::vector<uint8_t> copy(text.size()), out(text.size());
  bool ok = Convert(out) && Prepare();
  std::vector<vlyn::bench::TimedSide> sides = {
      {"memcpy",
       [&] {
         std::memcpy(copy.data(), text.data(), text.size());
         asm volatile("" : : "r"(copy.data()) : "memory");
       }},
      {"ConvertSRecords", [&] { ok = Convert(out) && ok; }},
      {"PrepareFileImages", [&] { ok = Prepare() && ok; }},
  };
  vlyn::bench::TimeInterleaved(sides);
  if (!ok) {
    std::printf("conversion failed\n");
    return false;
  }
  const double bytes = double(text.size());
  using vlyn::bench::Rate;
  vlyn::bench::PrintRatio("srecord/ConvertSRecords-share-of-memcpy",
                          sides[0].seconds / sides[1].seconds,
                          Rate(bytes, sides[1].seconds) + " vs " + Rate(bytes, sides[0].seconds));
  vlyn::bench::PrintRatio("srecord/PrepareFileImages-share-of-memcpy",
                          sides[0].seconds / sides[2].seconds,
                          Rate(bytes, sides[2].seconds) + " vs " + Rate(bytes, sides[0].seconds));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; the rest goes to the benchmark library.
  std::vector<char*> rest;
  bool ratiosOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ratios-only") == 0) {
      ratiosOnly = true;
      continue;
    }
    static const char kWrite[] = "--write-text=";
    if (std::strncmp(argv[i], kWrite, sizeof kWrite - 1) == 0) {
      std::ofstream out(argv[i] + sizeof kWrite - 1, std::ios::binary);
      out << LargeText();
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[i] + sizeof kWrite - 1);
        return 1;
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  if (!RunRatios()) return 1;
  if (ratiosOnly) return 0;
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
