// A word-parallel page ECC in the classic software form used by NAND drivers:
// the 256 bytes are read as 64 little-endian 32-bit words in four rounds of
// sixteen, each word is XORed into the accumulators of the word-index bits
// that are 0 for it, the round's XOR goes into the accumulators of the round
// bits, and at the end each accumulator is folded to a byte and its parity
// taken from a 256-entry table. It is the yardstick for ComputeEcc256: same
// bytes, written the way that form is usually written.
#ifndef VLYN_BENCH_FLASH_ECC_WORD_REFERENCE_H
#define VLYN_BENCH_FLASH_ECC_WORD_REFERENCE_H

#include <array>
#include <cstdint>
#include <cstring>

namespace vlyn::bench {

// 1 when the byte has an even number of one bits (the inverted parity).
inline constexpr std::array<uint8_t, 256> kEvenParity = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned ones = 0;
    for (unsigned b = v; b != 0; b >>= 1) ones += b & 1u;
    table[v] = static_cast<uint8_t>((ones & 1u) ? 0 : 1);
  }
  return table;
}();

inline uint32_t Fold32To8(uint32_t v) {
  v ^= v >> 16;
  v ^= v >> 8;
  return v & 0xFF;
}

inline void WordReferenceEcc256(const unsigned char data[256], unsigned char ecc[3]) {
  uint32_t word[64];
  std::memcpy(word, data, sizeof word);  // a little-endian host
  // Accumulators named after the byte-index bit whose 0 side they collect:
  // b2..b5 by the word index inside a round, b6 and b7 by the round number.
  uint32_t b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, b7 = 0, all = 0;
  const uint32_t* w = word;
  for (int round = 0; round < 4; ++round, w += 16) {
    uint32_t sum = w[0];
    b2 ^= w[0];
    sum ^= w[1];
    b3 ^= sum;  // words 0-1
    sum ^= w[2];
    b2 ^= w[2];
    sum ^= w[3];
    b4 ^= sum;  // words 0-3
    sum ^= w[4];
    b2 ^= w[4];
    b3 ^= w[4];
    sum ^= w[5];
    b3 ^= w[5];
    sum ^= w[6];
    b2 ^= w[6];
    sum ^= w[7];
    b5 ^= sum;  // words 0-7
    sum ^= w[8];
    b2 ^= w[8];
    b3 ^= w[8];
    b4 ^= w[8];
    sum ^= w[9];
    b3 ^= w[9];
    b4 ^= w[9];
    sum ^= w[10];
    b2 ^= w[10];
    b4 ^= w[10];
    sum ^= w[11];
    b4 ^= w[11];
    sum ^= w[12];
    b2 ^= w[12];
    b3 ^= w[12];
    sum ^= w[13];
    b3 ^= w[13];
    sum ^= w[14];
    b2 ^= w[14];
    sum ^= w[15];
    all ^= sum;
    if ((round & 1) == 0) b6 ^= sum;
    if ((round & 2) == 0) b7 ^= sum;
  }

  // Byte-index bits 0 and 1 live inside the words: the halves and bytes of
  // the XOR of everything.
  const uint32_t lp2 = Fold32To8(b2), lp4 = Fold32To8(b3), lp6 = Fold32To8(b4);
  const uint32_t lp8 = Fold32To8(b5), lp10 = Fold32To8(b6), lp12 = Fold32To8(b7);
  const uint32_t halves = all ^ (all >> 16);
  const uint32_t lp0 = halves & 0xFF;         // bytes with index bit 0 clear
  const uint32_t lp1 = (halves >> 8) & 0xFF;  // ... set
  uint32_t lpHigh = all >> 16;                // bytes with index bit 1 set
  lpHigh = (lpHigh ^ (lpHigh >> 8)) & 0xFF;
  uint32_t lpLow = all & 0xFFFF;
  lpLow = (lpLow ^ (lpLow >> 8)) & 0xFF;
  const uint32_t column = Fold32To8(all);

  const uint32_t lp[16] = {lp0,  lp1,           lpLow, lpHigh,       lp2, column ^ lp2,
                           lp4,  column ^ lp4,  lp6,   column ^ lp6, lp8, column ^ lp8,
                           lp10, column ^ lp10, lp12,  column ^ lp12};
  unsigned e0 = 0, e1 = 0;
  for (int j = 0; j < 8; ++j) {
    e0 |= unsigned{kEvenParity[lp[j]]} << j;
    e1 |= unsigned{kEvenParity[lp[8 + j]]} << j;
  }
  ecc[0] = static_cast<unsigned char>(e0);
  ecc[1] = static_cast<unsigned char>(e1);
  ecc[2] = static_cast<unsigned char>(
      kEvenParity[column & 0xF0] << 7 | kEvenParity[column & 0x0F] << 6 |
      kEvenParity[column & 0xCC] << 5 | kEvenParity[column & 0x33] << 4 |
      kEvenParity[column & 0xAA] << 3 | kEvenParity[column & 0x55] << 2 | 3);
}

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_FLASH_ECC_WORD_REFERENCE_H
