// Page ECC throughput: the library's ComputeEcc256 beside a plain bit-by-bit
// implementation, over the same 512-byte pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ecc_reference.h"
#include "vlyn/flash/ecc.h"

namespace {

std::vector<unsigned char> Pages() {
  std::vector<unsigned char> data(64 * 512);  // one 32-page block and more
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  return data;
}

template <void (*Ecc)(const unsigned char*, unsigned char*)>
void Run(benchmark::State& state) {
  const std::vector<unsigned char> data = Pages();
  unsigned char ecc[3];
  for (auto _ : state) {
    for (size_t offset = 0; offset < data.size(); offset += 256) {
      Ecc(data.data() + offset, ecc);
      benchmark::DoNotOptimize(ecc);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_ComputeEcc256(benchmark::State& state) {
  Run<vlyn::ComputeEcc256>(state);
}
void BM_ReferenceBitByBit(benchmark::State& state) {
  Run<vlyn::test::ReferenceEcc256>(state);
}

void BM_EncodeBlockAddress(benchmark::State& state) {
  unsigned int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vlyn::EncodeBlockAddress(b));
    b = (b + 1) & 1023;
  }
}

BENCHMARK(BM_ComputeEcc256);
BENCHMARK(BM_ReferenceBitByBit);
BENCHMARK(BM_EncodeBlockAddress);

}  // namespace

BENCHMARK_MAIN();
