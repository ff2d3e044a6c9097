// The main program of a ratio benchmark: the ratio figures first, then (unless
// --ratios-only is given) the Google Benchmark programs with the remaining
// arguments.
#ifndef VLYN_BENCH_SUPPORT_RATIO_MAIN_H
#define VLYN_BENCH_SUPPORT_RATIO_MAIN_H

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace vlyn::bench {

// The arguments other than --ratios-only (the program name included);
// *ratiosOnly tells whether that flag was given.
inline std::vector<char*> TakeRatiosOnlyFlag(int argc, char** argv, bool* ratiosOnly) {
  std::vector<char*> rest;
  *ratiosOnly = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ratios-only") == 0) {
      *ratiosOnly = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  return rest;
}

// Runs the registered benchmarks with `args`; 1 when an argument is unknown.
inline int RunRegisteredBenchmarks(std::vector<char*> args) {
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The whole main: 1 when runRatios fails or an argument is unknown.
inline int RatioBenchmarkMain(int argc, char** argv, bool (*runRatios)()) {
  bool ratiosOnly = false;
  std::vector<char*> rest = TakeRatiosOnlyFlag(argc, argv, &ratiosOnly);
  if (!runRatios()) return 1;
  if (ratiosOnly) return 0;
  return RunRegisteredBenchmarks(rest);
}

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_SUPPORT_RATIO_MAIN_H
