// Side-by-side timing for the ratio figures: every side runs in the same
// process, the sides take turns within each repetition, and each side's figure
// is the median over the repetitions. Plain standard C++ (no benchmark
// library), so that the same code also builds for 32-bit targets.
#ifndef VLYN_BENCH_SUPPORT_RATIO_H
#define VLYN_BENCH_SUPPORT_RATIO_H

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The instruction set the figures are for.
#if defined(__x86_64__)
#define VLYN_BENCH_ARCH "x86-64"
#elif defined(__i386__) && defined(_WIN32)
#define VLYN_BENCH_ARCH "i686-windows"
#elif defined(__i386__)
#define VLYN_BENCH_ARCH "i686"
#else
#define VLYN_BENCH_ARCH "host"
#endif

namespace vlyn::bench {

struct TimedSide {
  std::string name;
  std::function<void()> run;  // one call: the unit the figures are per
  double seconds = 0;         // median seconds per call, filled in by TimeInterleaved
};

// What the figures count: the processor time of the whole process (all its
// threads; robust when other work shares the machine), or wall time.
enum class Clock { kProcessCpu, kWall };

// (Windows processor times come in coarse ticks: wall time there.)
inline double Now(Clock clock) {
#if defined(CLOCK_PROCESS_CPUTIME_ID) && !defined(_WIN32)
  if (clock == Clock::kProcessCpu) {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
#endif
  (void)clock;
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double SecondsFor(const std::function<void()>& run, long calls, Clock clock) {
  const double start = Now(clock);
  for (long i = 0; i < calls; ++i) run();
  return Now(clock) - start;
}

// Calibrates each side to about `sliceSeconds` per turn, then runs
// `repetitions` rounds in which every side takes one turn, and stores each
// side's median time per call.
inline void TimeInterleaved(std::vector<TimedSide>& sides, Clock clock = Clock::kProcessCpu,
                            int repetitions = 7, double sliceSeconds = 0.04) {
  std::vector<long> calls(sides.size(), 1);
  for (size_t s = 0; s < sides.size(); ++s) {
    sides[s].run();  // warm up
    while (SecondsFor(sides[s].run, calls[s], clock) < sliceSeconds / 4) calls[s] *= 2;
    calls[s] *= 4;
  }
  std::vector<std::vector<double>> times(sides.size());
  for (int r = 0; r < repetitions; ++r) {
    for (size_t s = 0; s < sides.size(); ++s) {
      times[s].push_back(SecondsFor(sides[s].run, calls[s], clock) / double(calls[s]));
    }
  }
  for (size_t s = 0; s < sides.size(); ++s) {
    std::vector<double>& t = times[s];
    std::sort(t.begin(), t.end());
    sides[s].seconds = t[t.size() / 2];
  }
}

// One result line, "ratio <label> <value> <detail>", so that scripts can pick
// it up; the label has no spaces.
inline void PrintRatio(const std::string& label, double value, const std::string& detail) {
  std::printf("ratio %-44s %7.2f   %s\n", label.c_str(), value, detail.c_str());
  std::fflush(stdout);
}

inline std::string Rate(double bytes, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f MB/s", bytes / seconds / 1e6);
  return text;
}

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_SUPPORT_RATIO_H
