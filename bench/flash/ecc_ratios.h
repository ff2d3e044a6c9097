// The page ECC figures: ComputeEcc256 beside the word-parallel reference and
// the bit-by-bit reference, timed side by side over the same pages; then
// ComputeEccPage and each implementation this processor runs beside the
// word-parallel reference.
#ifndef VLYN_BENCH_FLASH_ECC_RATIOS_H
#define VLYN_BENCH_FLASH_ECC_RATIOS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The implementation ComputeEcc256 runs here: the first supported one.
inline const char* SelectedEccVariant() {
  for (const EccVariant& v : EccVariants()) {
    if (EccVariantSupported(v)) return v.name;
  }
  return "none";
}

// Prints the ratios; returns false when the sides disagree on any ECC.
inline bool RunEccRatios(const char* build) {
  const std::vector<unsigned char> data = EccPages();
  const size_t blocks = data.size() / 256;
  std::vector<unsigned char> ecc(blocks * 3);
  auto over = [&](void (*f)(const unsigned char*, unsigned char*)) {
    return [&data, &ecc, blocks, f] {
      for (size_t k = 0; k < blocks; ++k) f(data.data() + 256 * k, ecc.data() + 3 * k);
      asm volatile("" : : "r"(ecc.data()) : "memory");
    };
  };
  // ComputeEccPage over the same data: each page's two codes, second half
  // first.
  auto overPages = [&](void (*f)(const unsigned char*, unsigned char*)) {
    return [&data, &ecc, blocks, f] {
      for (size_t k = 0; k < blocks; k += 2) f(data.data() + 256 * k, ecc.data() + 3 * k);
      asm volatile("" : : "r"(ecc.data()) : "memory");
    };
  };
  std::vector<unsigned char> expected(ecc.size());
  for (size_t k = 0; k < blocks; ++k)
    test::ReferenceEcc256(data.data() + 256 * k, &expected[3 * k]);
  std::vector<unsigned char> pageOrder(ecc.size());
  for (size_t k = 0; k < blocks; k += 2) {
    std::memcpy(&pageOrder[3 * k], &expected[3 * (k + 1)], 3);
    std::memcpy(&pageOrder[3 * k + 3], &expected[3 * k], 3);
  }
  std::vector<TimedSide> sides = {{"ComputeEcc256", over(&ComputeEcc256)},
                                  {"word-parallel reference", over(&WordReferenceEcc256)},
                                  {"bit-by-bit reference", over(&test::ReferenceEcc256)},
                                  {"ComputeEccPage", overPages(&ComputeEccPage)}};
  std::vector<std::string> variantNames;
  for (const EccVariant& v : EccVariants()) {
    if (!EccVariantSupported(v)) continue;
    sides.push_back({std::string("variant ") + v.name, over(v.compute)});
    variantNames.push_back(v.name);
  }
  // Every side gives the reference's bytes before anything is timed.
  for (const TimedSide& side : sides) {
    std::fill(ecc.begin(), ecc.end(), 0);
    side.run();
    if (ecc != (side.name == "ComputeEccPage" ? pageOrder : expected)) {
      std::printf("%s disagrees with the bit-by-bit reference\n", side.name.c_str());
      return false;
    }
  }
  TimeInterleaved(sides);
  const double bytes = double(data.size());
  const std::string label = std::string("ecc/") + build;
  const double word = sides[1].seconds;
  std::printf("ecc/%s: ComputeEcc256 runs the \"%s\" implementation\n", build,
              SelectedEccVariant());
  PrintRatio(label + "/vs-word-parallel-reference", word / sides[0].seconds,
             Rate(bytes, sides[0].seconds) + " vs " + Rate(bytes, word));
  PrintRatio(label + "/vs-bit-by-bit-reference", sides[2].seconds / sides[0].seconds,
             Rate(bytes, sides[0].seconds) + " vs " + Rate(bytes, sides[2].seconds));
  PrintRatio(label + "/page-vs-word-parallel-reference", word / sides[3].seconds,
             Rate(bytes, sides[3].seconds) + " vs " + Rate(bytes, word));
  for (size_t i = 0; i < variantNames.size(); ++i) {
    const TimedSide& side = sides[4 + i];
    PrintRatio(label + "/" + variantNames[i] + "-vs-word-parallel-reference", word / side.seconds,
               Rate(bytes, side.seconds) + " vs " + Rate(bytes, word));
  }
  return true;
}

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_FLASH_ECC_RATIOS_H
