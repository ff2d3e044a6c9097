// Page ECC throughput: the library's ComputeEcc256 (and each implementation
// it carries) beside a word-parallel reference in the classic driver form and a
// plain bit-by-bit implementation, over the same 512-byte pages.
//
//   flash_bench [--ratios-only] [benchmark flags]
//
// The ratios (timed side by side, interleaved, medians) come first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ecc_ratios.h"
#include "support/ratio_main.h"

namespace {

void RunEcc(benchmark::State& state, vlyn::EccFunction ecc) {
  const std::vector<unsigned char> data = vlyn::bench::EccPages();
  unsigned char out[3];
  for (auto _ : state) {
    for (size_t offset = 0; offset < data.size(); offset += 256) {
      ecc(data.data() + offset, out);
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void RunEccPages(benchmark::State& state, vlyn::EccFunction eccPage) {
  const std::vector<unsigned char> data = vlyn::bench::EccPages();
  unsigned char out[6];
  for (auto _ : state) {
    for (size_t offset = 0; offset < data.size(); offset += 512) {
      eccPage(data.data() + offset, out);
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_EncodeBlockAddress(benchmark::State& state) {
  unsigned int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vlyn::EncodeBlockAddress(b));
    b = (b + 1) & 1023;
  }
}
BENCHMARK(BM_EncodeBlockAddress);

}  // namespace

int main(int argc, char** argv) {
  bool ratiosOnly = false;
  std::vector<char*> rest = vlyn::bench::TakeRatiosOnlyFlag(argc, argv, &ratiosOnly);
  if (!vlyn::bench::RunEccRatios(VLYN_BENCH_ARCH)) return 1;
  if (ratiosOnly) return 0;

  benchmark::RegisterBenchmark("BM_ComputeEcc256", RunEcc, &vlyn::ComputeEcc256);
  benchmark::RegisterBenchmark("BM_ComputeEccPage", RunEccPages, &vlyn::ComputeEccPage);
  for (const vlyn::EccVariant& v : vlyn::EccVariants()) {
    if (vlyn::EccVariantSupported(v)) {
      benchmark::RegisterBenchmark((std::string("BM_Ecc/") + v.name).c_str(), RunEcc, v.compute);
    }
  }
  benchmark::RegisterBenchmark("BM_WordReference", RunEcc, &vlyn::bench::WordReferenceEcc256);
  benchmark::RegisterBenchmark("BM_ReferenceBitByBit", RunEcc, &vlyn::test::ReferenceEcc256);
  return vlyn::bench::RunRegisteredBenchmarks(rest);
}
