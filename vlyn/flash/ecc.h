// Page ECC and block address field of the SmartMedia spare area.
#ifndef VLYN_FLASH_ECC_H
#define VLYN_FLASH_ECC_H

#include <cstdint>
#include <span>

namespace vlyn {

// The 22-bit Hamming code (16 line parities, 6 column parities) of 256 data
// bytes, every parity bit inverted: ecc[0] = LP7..LP0, ecc[1] = LP15..LP8,
// ecc[2] = CP5..CP0 in bits 7..2 with bits 1 and 0 set.
// Uses the fastest of EccVariants() that the processor supports.
void ComputeEcc256(const unsigned char data[256], unsigned char ecc[3]);

// The two codes of a 512-byte page in the order its spare area stores them:
// ecc[0..2] = ComputeEcc256 of bytes 256..511, ecc[3..5] = of bytes 0..255.
// The same bytes as two ComputeEcc256 calls, in one call.
void ComputeEccPage(const unsigned char page[512], unsigned char ecc[6]);

// ComputeEcc256 (256 data bytes, 3 code bytes) or ComputeEccPage (512, 6).
using EccFunction = void (*)(const unsigned char* data, unsigned char* ecc);

// One implementation of ComputeEcc256 and ComputeEccPage. All give the same
// bytes; they differ in the instructions they need.
struct EccVariant {
  const char* name;
  EccFunction compute;      // as ComputeEcc256
  EccFunction computePage;  // as ComputeEccPage
  // The processor features it needs, comma-separated (as __builtin_cpu_supports
  // names them); null for none.
  const char* feature;
};

// The implementations this build carries, fastest first; the last one needs
// nothing beyond the C++ standard.
std::span<const EccVariant> EccVariants();

// Whether this processor can run `variant`.
bool EccVariantSupported(const EccVariant& variant);

// The block address field of logical block `logicalBlock` (bits 10 and up are
// ignored): low byte 0x10 | bits 9..7, high byte bits 6..0 << 1 | even parity.
// The low byte is stored first.
uint16_t EncodeBlockAddress(unsigned int logicalBlock);

}  // namespace vlyn

#endif  // VLYN_FLASH_ECC_H
