// The page ECC ratios alone, without the benchmark library, so that
// bench/run_all.sh can build them for the 32-bit code path as well.
#include "ecc_ratios.h"

int main() {
  return vlyn::bench::RunEccRatios(VLYN_BENCH_ARCH) ? 0 : 1;
}
