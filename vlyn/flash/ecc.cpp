#include "vlyn/flash/ecc.h"

#include <bit>
#include <cstring>

namespace vlyn {
namespace {

inline uint32_t Parity(uint64_t v) {
  return uint32_t(std::popcount(v)) & 1u;
}

// Eight consecutive data bytes as a word whose byte j is data[j].
inline uint64_t LoadWord(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    uint64_t v = 0;
    for (int j = 7; j >= 0; --j) v = (v << 8) | p[j];
    return v;
  }
}

}  // namespace

// The data is taken 8 bytes at a time: byte i of the block is byte (i mod 8) of
// word (i div 8). A line parity over the index bits 3..7 is the parity of all
// words whose word number has the matching bit set; over the index bits 0..2 it
// is the parity of the matching byte lanes of the XOR of all words. The even
// line parities follow from the odd ones and the parity of the whole block.
void ComputeEcc256(const unsigned char data[256], unsigned char ecc[3]) {
  uint64_t total = 0;
  uint64_t byWordBit[5] = {0, 0, 0, 0, 0};
  for (uint32_t w = 0; w < 32; ++w) {
    const uint64_t x = LoadWord(data + 8 * w);
    total ^= x;
    byWordBit[0] ^= (w & 1u) ? x : 0;
    byWordBit[1] ^= (w & 2u) ? x : 0;
    byWordBit[2] ^= (w & 4u) ? x : 0;
    byWordBit[3] ^= (w & 8u) ? x : 0;
    byWordBit[4] ^= (w & 16u) ? x : 0;
  }

  // Odd line parities LP1, LP3, ..., LP15 (index bit k set).
  uint32_t odd[8];
  odd[0] = Parity(total & 0xFF00FF00FF00FF00ull);
  odd[1] = Parity(total & 0xFFFF0000FFFF0000ull);
  odd[2] = Parity(total & 0xFFFFFFFF00000000ull);
  for (int k = 3; k < 8; ++k) odd[k] = Parity(byWordBit[k - 3]);
  const uint32_t all = Parity(total);

  uint32_t lp = 0;  // bit j = LP(j)
  for (int k = 0; k < 8; ++k) {
    lp |= (odd[k] ^ all) << (2 * k);
    lp |= odd[k] << (2 * k + 1);
  }

  // Column accumulator: XOR of all bytes.
  uint64_t fold = total ^ (total >> 32);
  fold ^= fold >> 16;
  fold ^= fold >> 8;
  const uint32_t c = uint32_t(fold & 0xFF);
  const uint32_t cp = Parity(c & 0x55) | Parity(c & 0xAA) << 1 | Parity(c & 0x33) << 2 |
                      Parity(c & 0xCC) << 3 | Parity(c & 0x0F) << 4 | Parity(c & 0xF0) << 5;

  ecc[0] = static_cast<unsigned char>(~lp & 0xFF);
  ecc[1] = static_cast<unsigned char>(~(lp >> 8) & 0xFF);
  ecc[2] = static_cast<unsigned char>(~(cp << 2) & 0xFF);
}

uint16_t EncodeBlockAddress(unsigned int logicalBlock) {
  const uint32_t b = uint32_t(logicalBlock) & 0x3FF;
  const uint32_t parity = (std::popcount(b) & 1) ? 0u : 1u;
  const uint32_t low = 0x10u | (b >> 7);
  const uint32_t high = ((b & 0x7F) << 1) | parity;
  return static_cast<uint16_t>(low | high << 8);
}

}  // namespace vlyn
