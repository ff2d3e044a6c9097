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

using EccFunction = void (*)(const unsigned char* data, unsigned char* ecc);

// One implementation of ComputeEcc256. All give the same bytes; they differ
// in the instructions they need.
struct EccVariant {
  const char* name;
  EccFunction compute;
  const char* feature;  // processor feature it needs; null for none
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
