// The page ECC figures: ComputeEcc256 beside the word-parallel reference and
// the bit-by-bit reference, timed side by side over the same pages.
#ifndef VLYN_BENCH_FLASH_ECC_RATIOS_H
#define VLYN_BENCH_FLASH_ECC_RATIOS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ecc_reference.h"
#include "ecc_word_reference.h"
#include "support/ratio.h"
#include "vlyn/flash/ecc.h"

namespace vlyn::bench {

inline std::vector<unsigned char> EccPages() {
  std::vector<unsigned char> data(64 * 512);  // one 32-page block and more
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  return data;
}

// Prints the ratios; returns false when the sides disagree on any ECC.
inline bool RunEccRatios(const char* build) {
  const std::vector<unsigned char> data = EccPages();
  std::vector<unsigned char> ecc(data.size() / 256 * 3);
  auto over = [&](void (*f)(const unsigned char*, unsigned char*)) {
    return [&data, &ecc, f] {
      for (size_t k = 0; k < data.size() / 256; ++k) f(data.data() + 256 * k, ecc.data() + 3 * k);
      asm volatile("" : : "r"(ecc.data()) : "memory");
    };
  };
  for (auto f : {&test::ReferenceEcc256, &WordReferenceEcc256}) {
    std::vector<unsigned char> expected(ecc.size());
    for (size_t k = 0; k < data.size() / 256; ++k) {
      f(data.data() + 256 * k, expected.data() + 3 * k);
      ComputeEcc256(data.data() + 256 * k, ecc.data() + 3 * k);
    }
    if (expected != ecc) {
      std::printf("ComputeEcc256 disagrees with a reference\n");
      return false;
    }
  }
  std::vector<TimedSide> sides = {{"ComputeEcc256", over(&ComputeEcc256)},
                                  {"word-parallel reference", over(&WordReferenceEcc256)},
                                  {"bit-by-bit reference", over(&test::ReferenceEcc256)}};
  TimeInterleaved(sides);
  const double bytes = double(data.size());
  const std::string label = std::string("ecc/") + build;
  PrintRatio(label + "/vs-word-parallel-reference", sides[1].seconds / sides[0].seconds,
             Rate(bytes, sides[0].seconds) + " vs " + Rate(bytes, sides[1].seconds));
  PrintRatio(label + "/vs-bit-by-bit-reference", sides[2].seconds / sides[0].seconds,
             Rate(bytes, sides[0].seconds) + " vs " + Rate(bytes, sides[2].seconds));
  return true;
}

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_FLASH_ECC_RATIOS_H
