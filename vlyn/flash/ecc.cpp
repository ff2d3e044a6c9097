#include "vlyn/flash/ecc.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VLYN_ECC_X86 1
#endif

namespace vlyn {
namespace {

// Inlined into each implementation, so that the code is generated for that
// implementation's instruction set.
#define VLYN_ECC_INLINE inline __attribute__((always_inline))

// How the code is computed.
//
// Line parity LP(2k+1) is the parity of every data byte whose index has bit k
// set, LP(2k) that of the bytes whose index has it clear; so LP(2k) is
// LP(2k+1) XOR the parity of the whole block, and only the odd ones need
// collecting. The block is read as words of W bytes (4, 8 or 16). For the
// index bits above the word (bit k >= log2 W), the odd line parity is the
// parity of the XOR of the words whose word number has bit k - log2 W set; a
// tree of pairwise XORs collects all of them at about two XORs per word. The
// XOR of all words, brought to 8 bytes, holds in byte j the XOR of all data
// bytes with index j mod 8 (for 16-byte words its upper half also gives index
// bit 3; for 4-byte words the odd words' XOR is the upper half). That word
// gives the low three line parities and, folded to one byte, the column
// accumulator; the parities come from two small tables.

// The XOR of the data bytes at index j mod 8 in byte j (the "low word"), and
// for index bits 3..7 the XOR of the 8-byte pieces of the words with that bit
// set (the parity of each is the odd line parity).
struct Collected {
  uint64_t low = 0;
  uint64_t high[5] = {0, 0, 0, 0, 0};
};

// For the byte q whose bit j is the parity of low-word byte j: bit 0 = LP1,
// bit 1 = LP3, bit 2 = LP5 (index bits 0..2), bit 3 = parity of all.
constexpr std::array<uint8_t, 256> kLowLines = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned q = 0; q < 256; ++q) {
    unsigned lines = 0, all = 0;
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned p = (q >> j) & 1u;
      all ^= p;
      for (unsigned k = 0; k < 3; ++k) lines ^= ((j >> k) & 1u) ? p << k : 0;
    }
    t[q] = static_cast<uint8_t>(lines | all << 3);
  }
  return t;
}();

// ecc[2] for a column accumulator c: NOT CP5..CP0 in bits 7..2, bits 1..0 set.
constexpr std::array<uint8_t, 256> kColumnCode = [] {
  std::array<uint8_t, 256> t{};
  constexpr unsigned kMask[6] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};  // CP0..CP5
  for (unsigned c = 0; c < 256; ++c) {
    unsigned code = 3;
    for (unsigned k = 0; k < 6; ++k) {
      unsigned ones = 0;
      for (unsigned v = c & kMask[k]; v != 0; v >>= 1) ones += v & 1u;
      code |= ((ones & 1u) ^ 1u) << (k + 2);
    }
    t[c] = static_cast<uint8_t>(code);
  }
  return t;
}();

VLYN_ECC_INLINE uint32_t Parity64(uint64_t v) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_parityll(v));
#else
  return static_cast<uint32_t>(std::popcount(v) & 1);
#endif
}

// The three code bytes from what the word pass collected.
VLYN_ECC_INLINE void Finish(const Collected& s, unsigned char ecc[3]) {
  // Parity of each byte of the low word, gathered into one byte q.
  uint64_t v = s.low;
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  const uint32_t q =
      static_cast<uint32_t>(((v & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
  const uint32_t low = kLowLines[q];
  const uint32_t all = (low >> 3) & 1u;

  uint32_t odd = low & 7u;  // bit k = LP(2k+1)
  for (int k = 0; k < 5; ++k) odd |= Parity64(s.high[k]) << (k + 3);
  // Spread bit k to bit 2k + 1; the even bits are the odd ones XOR the total.
  uint32_t spread = odd;
  spread = (spread | spread << 4) & 0x0F0Fu;
  spread = (spread | spread << 2) & 0x3333u;
  spread = (spread | spread << 1) & 0x5555u;
  const uint32_t lp = spread << 1 | (spread ^ (0x5555u * all));

  uint64_t c = s.low;
  c ^= c >> 32;
  c ^= c >> 16;
  c ^= c >> 8;
  ecc[0] = static_cast<unsigned char>(~lp & 0xFF);
  ecc[1] = static_cast<unsigned char>(~(lp >> 8) & 0xFF);
  ecc[2] = kColumnCode[c & 0xFF];
}

// The pairwise XOR tree over N words of type V: odd[k] = XOR of the words
// whose number has bit k set, *total the XOR of all of them.
template <typename V, size_t N>
VLYN_ECC_INLINE void XorTreeOver(const V (&w)[N], V* odd, V* total) {
  if constexpr (N == 1) {
    *total = w[0];
  } else {
    V pairs[N / 2];
    V o = w[1];
    for (size_t i = 0; i < N / 2; ++i) {
      pairs[i] = w[2 * i] ^ w[2 * i + 1];
      if (i > 0) o ^= w[2 * i + 1];
    }
    odd[0] = o;
    XorTreeOver<V, N / 2>(pairs, odd + 1, total);
  }
}

template <typename V>
VLYN_ECC_INLINE void LoadInto(V* v, const unsigned char* p) {
  std::memcpy(v, p, sizeof *v);
  if constexpr (sizeof(V) <= 8 && std::endian::native == std::endian::big) {
    *v = sizeof(V) == 8 ? __builtin_bswap64(*v) : __builtin_bswap32(*v);
  }
}

// The same over the data's words, read straight from the data (copying them
// to the stack first defeats wide loads).
template <typename V, size_t N>
VLYN_ECC_INLINE void XorTree(const unsigned char* data, V* odd, V* total) {
  V pairs[N / 2];
  V o;
  LoadInto(&o, data + sizeof(V));
  for (size_t i = 0; i < N / 2; ++i) {
    V lower, upper;
    LoadInto(&lower, data + sizeof(V) * (2 * i));
    LoadInto(&upper, data + sizeof(V) * (2 * i + 1));
    pairs[i] = lower ^ upper;
    if (i > 0) o ^= upper;
  }
  odd[0] = o;
  XorTreeOver<V, N / 2>(pairs, odd + 1, total);
}

// Plain integer words: 8 bytes on 64-bit hosts, 4 bytes where registers are
// 32 bits wide.
void EccPortable(const unsigned char* data, unsigned char* ecc) {
  Collected s;
  if constexpr (sizeof(void*) >= 8) {
    XorTree<uint64_t, 32>(data, s.high, &s.low);
  } else {
    uint32_t odd[6];
    uint32_t total;
    XorTree<uint32_t, 64>(data, odd, &total);
    // odd[0] is index bit 2: the odd words make the upper half of the low word.
    s.low = uint64_t{total ^ odd[0]} | uint64_t{odd[0]} << 32;
    for (int k = 0; k < 5; ++k) s.high[k] = odd[k + 1];
  }
  Finish(s, ecc);
}

#if defined(VLYN_ECC_X86)

// The XOR of the two 8-byte halves of a 16-byte vector.
__attribute__((target("sse2"))) inline uint64_t Fold128(__m128i v) {
  uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return half[0] ^ half[1];
}

// 16-byte words: the tree covers index bits 4..7, the upper half of the total
// is index bit 3.
__attribute__((target("sse2"))) void EccSse2(const unsigned char* data, unsigned char* ecc) {
  __m128i odd[4], total;
  XorTree<__m128i, 16>(data, odd, &total);
  Collected s;
  uint64_t half[2];
  std::memcpy(half, &total, sizeof half);
  s.low = half[0] ^ half[1];
  s.high[0] = half[1];
  for (int k = 0; k < 4; ++k) s.high[k + 1] = Fold128(odd[k]);
  Finish(s, ecc);
}

// The same where the processor counts bits in one instruction (the parities).
__attribute__((target("popcnt,sse4.2"))) void EccSse2Popcnt(const unsigned char* data,
                                                            unsigned char* ecc) {
  __m128i odd[4], total;
  XorTree<__m128i, 16>(data, odd, &total);
  Collected s;
  uint64_t half[2];
  std::memcpy(half, &total, sizeof half);
  s.low = half[0] ^ half[1];
  s.high[0] = half[1];
  for (int k = 0; k < 4; ++k) s.high[k + 1] = Fold128(odd[k]);
  Finish(s, ecc);
}

#endif  // VLYN_ECC_X86

bool CpuHas(const char* feature) {
  if (feature == nullptr) return true;
#if defined(VLYN_ECC_X86)
  __builtin_cpu_init();
  if (std::strcmp(feature, "sse2") == 0) return __builtin_cpu_supports("sse2");
  if (std::strcmp(feature, "popcnt") == 0) {
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
  }
#endif
  return false;
}

constexpr EccVariant kVariants[] = {
#if defined(VLYN_ECC_X86)
    {"popcnt", &EccSse2Popcnt, "popcnt"},
    {"sse2", &EccSse2, "sse2"},
#endif
    {"portable", &EccPortable, nullptr},
};

EccFunction Select() {
  for (const EccVariant& v : kVariants) {
    if (CpuHas(v.feature)) return v.compute;
  }
  return &EccPortable;
}

}  // namespace

std::span<const EccVariant> EccVariants() {
  return kVariants;
}

bool EccVariantSupported(const EccVariant& variant) {
  return CpuHas(variant.feature);
}

void ComputeEcc256(const unsigned char data[256], unsigned char ecc[3]) {
  static const EccFunction compute = Select();
  compute(data, ecc);
}

uint16_t EncodeBlockAddress(unsigned int logicalBlock) {
  const uint32_t b = uint32_t(logicalBlock) & 0x3FF;
  const uint32_t parity = (std::popcount(b) & 1) ? 0u : 1u;
  const uint32_t low = 0x10u | (b >> 7);
  const uint32_t high = ((b & 0x7F) << 1) | parity;
  return static_cast<uint16_t>(low | high << 8);
}

}  // namespace vlyn
