// Plain bit-by-bit page ECC and block address field, written straight from the
// definition: the yardstick the fast versions are compared against.
#ifndef VLYN_TESTS_FLASH_ECC_REFERENCE_H
#define VLYN_TESTS_FLASH_ECC_REFERENCE_H

#include <cstdint>

namespace vlyn::test {

// Builds the three code bytes of a 256-byte block. c[b] is the parity of bit b over all bytes, and
// lp[2k+1] and lp[2k] are the parities of the bytes whose index has bit k set or clear. ecc[0] and
// ecc[1] pack lp[0..7] and lp[8..15], and ecc[2] packs six column parities into bits 2..7. All
// three bytes are inverted, so a block of zeros gives FF FF FF.
inline void ReferenceEcc256(const unsigned char data[256], unsigned char ecc[3]) {
  unsigned c[8] = {};
  unsigned lp[16] = {};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned p = 0;
    for (unsigned b = 0; b < 8; ++b) {
      const unsigned bit = (data[i] >> b) & 1u;
      c[b] ^= bit;
      p ^= bit;
    }
    for (unsigned k = 0; k < 8; ++k) {
      if ((i >> k) & 1u) {
        lp[2 * k + 1] ^= p;
      } else {
        lp[2 * k] ^= p;
      }
    }
  }
  const unsigned cp[6] = {
      c[0] ^ c[2] ^ c[4] ^ c[6], c[1] ^ c[3] ^ c[5] ^ c[7], c[0] ^ c[1] ^ c[4] ^ c[5],
      c[2] ^ c[3] ^ c[6] ^ c[7], c[0] ^ c[1] ^ c[2] ^ c[3], c[4] ^ c[5] ^ c[6] ^ c[7],
  };
  unsigned e0 = 0, e1 = 0, e2 = 0;
  for (unsigned j = 0; j < 8; ++j) {
    e0 |= lp[j] << j;
    e1 |= lp[8 + j] << j;
  }
  for (unsigned j = 0; j < 6; ++j) e2 |= cp[j] << (j + 2);
  ecc[0] = static_cast<unsigned char>(~e0 & 0xFF);
  ecc[1] = static_cast<unsigned char>(~e1 & 0xFF);
  ecc[2] = static_cast<unsigned char>(~e2 & 0xFF);
}

// Packs bits 9..7 of the block into low bits 2..0 over a fixed 0x10, and bits 6..0 into high bits
// 7..1. The high byte's bit 0 makes the total count of ones even, and bits above 9 are ignored.
// For block 1: low 0x10, high 0x02.
inline uint16_t ReferenceBlockAddress(unsigned int b) {
  unsigned ones = 0;
  for (unsigned k = 0; k < 10; ++k) ones += (b >> k) & 1u;
  const unsigned low = 0x10 | (((b >> 9) & 1u) << 2) | (((b >> 8) & 1u) << 1) | ((b >> 7) & 1u);
  unsigned high = 0;
  for (unsigned k = 0; k < 7; ++k) high |= ((b >> k) & 1u) << (k + 1);
  high |= (ones % 2 == 0) ? 1u : 0u;
  return static_cast<uint16_t>(low | high << 8);
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_FLASH_ECC_REFERENCE_H
