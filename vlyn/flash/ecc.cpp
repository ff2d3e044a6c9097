#include "vlyn/flash/ecc.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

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
VLYN_ECC_INLINE void Ecc16ByteWords(const unsigned char* data, unsigned char* ecc) {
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

__attribute__((target("sse2"))) void EccSse2(const unsigned char* data, unsigned char* ecc) {
  Ecc16ByteWords(data, ecc);
}

// The same where the processor counts bits in one instruction (the parities).
__attribute__((target("popcnt,sse4.2"))) void EccSse2Popcnt(const unsigned char* data,
                                                            unsigned char* ecc) {
  Ecc16ByteWords(data, ecc);
}

// The last step of the vector implementations below: they end with a 16-bit
// word n whose bits are inverted parities (1 = even):
//   bits 0..7   NOT LP1, NOT LP3, ..., NOT LP15 (index bit k set, for bit k)
//   bit 8       NOT the parity of the whole block
//   bits 9..14  NOT CP0 .. NOT CP5
// LP(2k) = LP(2k+1) XOR the whole block's parity; this table gives ecc[0] and
// ecc[1] (low byte first) for bits 0..8.
constexpr std::array<uint16_t, 512> kLineBytes = [] {
  std::array<uint16_t, 512> t{};
  for (unsigned n = 0; n < 512; ++n) {
    const unsigned all = ((n >> 8) & 1u) ^ 1u;
    unsigned lines = 0;
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned oddInverted = (n >> k) & 1u;
      lines |= oddInverted << (2 * k + 1) | (oddInverted ^ all) << (2 * k);
    }
    t[n] = static_cast<uint16_t>(lines);
  }
  return t;
}();

VLYN_ECC_INLINE void StoreInvertedParities(uint32_t n, unsigned char* ecc) {
  const uint32_t lines = kLineBytes[n & 0x1FF];
  ecc[0] = static_cast<unsigned char>(lines);
  ecc[1] = static_cast<unsigned char>(lines >> 8);
  ecc[2] = static_cast<unsigned char>(n >> 7 | 3);
}

// AVX-512 with GFNI, VBMI and VPOPCNTDQ: 64-byte words, every parity taken
// in one vector step at the end.
//
// The four words' XOR tree leaves: the total (index bits 0..5 inside the
// word), folded once more to 32 bytes T (bits 0..4) with the upper half h
// (bit 5) beside it, and the words of bit 6 and bit 7 folded to 32 bytes each.
// GF2P8AFFINEQB with the data as the matrix and a constant as the operand
// computes, for each 8-byte lane and each constant byte c, the byte whose bit
// i is the parity of (data byte 7 - i of the lane) AND c: with c = 0xFF the
// eight byte parities of the lane, with c = a column mask the eight masked
// parities. VPERMB gathers those bytes into sixteen 32-bit lanes, each of
// which holds exactly the bits one of the 15 parities is taken over (three
// lanes still need a mask for index bits 0..2); VPOPCNTD and VPTESTNMD give
// the 15 inverted parities as one mask.
#define VLYN_ECC_AVX512_TARGET "avx512f,avx512bw,avx512vbmi,avx512vpopcntdq,gfni"

// The affine operands for every lane: for [T | h] byte parity, CP0..CP5
// masks, nothing; for the bit-6/bit-7 words byte parity in byte 7 only, so
// that the XOR of the two results holds both.
alignas(64) constexpr uint8_t kAffineOperand[64] = {
#define VLYN_ECC_ROW 0xFF, 0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0, 0x00
    VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW,
    VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW,
#undef VLYN_ECC_ROW
};
alignas(64) constexpr uint8_t kAffineOperandLastByte[64] = {
#define VLYN_ECC_ROW 0, 0, 0, 0, 0, 0, 0, 0xFF
    VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW,
    VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW, VLYN_ECC_ROW,
#undef VLYN_ECC_ROW
};

// Byte b of lane q of the affine results is byte 8q + b. Byte 0 of lanes
// 0..3 has bit i = parity of T byte 8q + 7 - i, of lanes 4..7 the same for h;
// byte 1 + k the CPk-masked parities of T; byte 7 of lanes 0..3 the byte
// parities of the folded bit-6 word, of lanes 4..7 of the bit-7 word. A byte
// taken twice adds nothing to a parity (the filler of LP7, LP9 and lane 15).
alignas(64) constexpr uint8_t kGather[64] = {
    0,  8,  16, 24,  // LP1: bits i with i bit 0 clear (T index bit 0 set)
    0,  8,  16, 24,  // LP3
    0,  8,  16, 24,  // LP5
    8,  24, 0,  0,   // LP7: T lanes 1 and 3
    16, 24, 0,  0,   // LP9: T lanes 2 and 3
    32, 40, 48, 56,  // LP11: all of h
    7,  15, 23, 31,  // LP13
    39, 47, 55, 63,  // LP15
    0,  8,  16, 24,  // whole block
    1,  9,  17, 25,  // CP0
    2,  10, 18, 26,  // CP1
    3,  11, 19, 27,  // CP2
    4,  12, 20, 28,  // CP3
    5,  13, 21, 29,  // CP4
    6,  14, 22, 30,  // CP5
    0,  0,  0,  0,   // unused
};

// Bit 0 of each lane's popcount; lane 15 (unused) differs only so that GCC
// takes the vector from memory rather than building it with a broadcast.
alignas(64) constexpr uint32_t kParityBit[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x41};

alignas(64) constexpr uint32_t kLaneMask[16] = {
    0x55555555u, 0x33333333u, 0x0F0F0F0Fu, ~0u, ~0u, ~0u, ~0u, ~0u,
    ~0u,         ~0u,         ~0u,         ~0u, ~0u, ~0u, ~0u, ~0u,
};

__attribute__((target(VLYN_ECC_AVX512_TARGET))) VLYN_ECC_INLINE uint32_t
InvertedParitiesAvx512(const unsigned char* data) {
  const __m512i z0 = _mm512_loadu_si512(data);
  const __m512i z1 = _mm512_loadu_si512(data + 64);
  const __m512i z2 = _mm512_loadu_si512(data + 128);
  const __m512i z3 = _mm512_loadu_si512(data + 192);
  const __m512i bit7 = _mm512_xor_si512(z2, z3);
  const __m512i bit6 = _mm512_xor_si512(z1, z3);
  const __m512i total = _mm512_ternarylogic_epi64(z0, z1, bit7, 0x96);
  // [T | h] and [bit-6 word folded | bit-7 word folded]: the latter is
  // [bit6 high | bit7 low] XOR [bit6 low | bit7 high]. Shuffles of 128-bit
  // parts only, no mask registers. (The all-ones masked forms: GCC 12 warns
  // about the undefined source operand of the plain ones.)
  const __m512i lowAndBit5 = _mm512_xor_si512(
      total, _mm512_maskz_shuffle_i64x2(0xFF, total, _mm512_setzero_si512(), 0x0E));
  const __m512i bits67 = _mm512_xor_si512(_mm512_maskz_shuffle_i64x2(0xFF, bit6, bit7, 0x4E),
                                          _mm512_maskz_shuffle_i64x2(0xFF, bit6, bit7, 0xE4));
  // (A mask register would do instead of the second operand and the XOR,
  // but 32-bit code builds a 64-bit mask through memory, and waits for it.)
  const __m512i parities = _mm512_xor_si512(
      _mm512_gf2p8affine_epi64_epi8(_mm512_load_si512(kAffineOperand), lowAndBit5, 0),
      _mm512_gf2p8affine_epi64_epi8(_mm512_load_si512(kAffineOperandLastByte), bits67, 0));
  const __m512i lanes = _mm512_and_si512(
      _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_load_si512(kGather), parities),
      _mm512_load_si512(kLaneMask));
  return _mm512_testn_epi32_mask(_mm512_popcnt_epi32(lanes), _mm512_load_si512(kParityBit));
}

__attribute__((target(VLYN_ECC_AVX512_TARGET))) void EccAvx512(const unsigned char* data,
                                                               unsigned char* ecc) {
  StoreInvertedParities(InvertedParitiesAvx512(data), ecc);
}

__attribute__((target(VLYN_ECC_AVX512_TARGET))) void EccPageAvx512(const unsigned char* page,
                                                                   unsigned char* ecc) {
  const uint32_t second = InvertedParitiesAvx512(page + 256);
  const uint32_t first = InvertedParitiesAvx512(page);
  StoreInvertedParities(second, ecc);
  StoreInvertedParities(first, ecc + 3);
}

// AVX2: eight 32-byte words. The tree leaves the low word (index bits 0..4)
// and the words of index bits 5, 6 and 7. The byte parities of the low word
// (a nibble fold and a 16-entry table, VPMOVMSKB) give LP1..LP9 and the
// whole parity; the other three words are folded to 8 bytes each, beside the
// low word folded to 8 bytes (the column accumulator), and their byte
// parities give LP11, LP13 and LP15.
#define VLYN_ECC_AVX2_TARGET "avx2,popcnt"

// Bit 7 set for the nibbles with an odd number of ones, for VPSHUFB.
alignas(32) constexpr uint8_t kNibbleParity[32] = {
    0, 0x80, 0x80, 0, 0x80, 0, 0, 0x80, 0x80, 0, 0, 0x80, 0, 0x80, 0x80, 0,
    0, 0x80, 0x80, 0, 0x80, 0, 0, 0x80, 0x80, 0, 0, 0x80, 0, 0x80, 0x80, 0,
};

// Bit j = the parity of byte j of v.
__attribute__((target(VLYN_ECC_AVX2_TARGET))) VLYN_ECC_INLINE uint32_t ByteParities(__m256i v) {
  const __m256i nibbles =
      _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi16(v, 4)), _mm256_set1_epi8(0x0F));
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbleParity));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(table, nibbles)));
}

__attribute__((target(VLYN_ECC_AVX2_TARGET))) VLYN_ECC_INLINE uint32_t ParityOf(uint32_t v) {
  return static_cast<uint32_t>(__builtin_popcount(v) & 1);
}

__attribute__((target(VLYN_ECC_AVX2_TARGET))) VLYN_ECC_INLINE void EccAvx2Inline(
    const unsigned char* data, unsigned char* ecc) {
  // (VLDDQU: GCC's generic tuning splits unaligned 32-byte VMOVDQU loads in
  // two.)
  __m256i y[8];
  for (int i = 0; i < 8; ++i) {
    y[i] = _mm256_lddqu_si256(reinterpret_cast<const __m256i*>(data + 32 * i));
  }
  const __m256i upper67 = _mm256_xor_si256(y[6], y[7]);
  const __m256i bit6 = _mm256_xor_si256(_mm256_xor_si256(y[2], y[3]), upper67);
  const __m256i bit7 = _mm256_xor_si256(_mm256_xor_si256(y[4], y[5]), upper67);
  const __m256i bit5 = _mm256_xor_si256(_mm256_xor_si256(y[1], y[3]), _mm256_xor_si256(y[5], y[7]));
  const __m256i low = _mm256_xor_si256(_mm256_xor_si256(y[0], y[1]),
                                       _mm256_xor_si256(bit6, _mm256_xor_si256(y[4], y[5])));
  const uint32_t m = ByteParities(low);  // bit r: the bytes at index r mod 32

  // [bit5 halves | bit7 halves], [bit6 halves | low halves], then 8 bytes
  // each: the qwords of `eight` are bit5, bit6, bit7 and the low word folded
  // to 8 bytes (byte j: the XOR of the bytes at index j mod 8).
  const __m256i q57 = _mm256_xor_si256(_mm256_permute2x128_si256(bit5, bit7, 0x20),
                                       _mm256_permute2x128_si256(bit5, bit7, 0x31));
  const __m256i q6l = _mm256_xor_si256(_mm256_permute2x128_si256(bit6, low, 0x20),
                                       _mm256_permute2x128_si256(bit6, low, 0x31));
  const __m256i eight =
      _mm256_xor_si256(_mm256_unpacklo_epi64(q57, q6l), _mm256_unpackhi_epi64(q57, q6l));
  const uint32_t mh = ByteParities(eight);
  const __m128i upper = _mm256_extracti128_si256(eight, 1);
  uint32_t column =
      static_cast<uint32_t>(_mm_extract_epi32(upper, 2) ^ _mm_extract_epi32(upper, 3));
  column ^= column >> 16;
  column ^= column >> 8;

  // Bytes whose parities are LP7 (index bit 3: bytes 8..15 and 24..31 of the
  // low word), LP11, LP13, LP15; their parities gathered into bits 0..3.
  uint32_t bytes = ((m >> 8 ^ m >> 24) & 0xFF) | mh << 8;
  bytes ^= bytes >> 4;
  bytes ^= bytes >> 2;
  bytes ^= bytes >> 1;
  const uint32_t four = ((bytes & 0x01010101u) * 0x01020408u) >> 24;
  const uint32_t lowLines = kLowLines[mh >> 24];  // LP1, LP3, LP5, whole parity
  const uint32_t odd =
      (lowLines & 7u) | (four & 1u) << 3 | ParityOf(m >> 16) << 4 | (four & 14u) << 4;
  const uint32_t lines = kLineBytes[(~odd & 0xFF) | (~lowLines & 8u) << 5];
  ecc[0] = static_cast<unsigned char>(lines);
  ecc[1] = static_cast<unsigned char>(lines >> 8);
  ecc[2] = kColumnCode[column & 0xFF];
}

__attribute__((target(VLYN_ECC_AVX2_TARGET))) void EccAvx2(const unsigned char* data,
                                                           unsigned char* ecc) {
  EccAvx2Inline(data, ecc);
}

__attribute__((target(VLYN_ECC_AVX2_TARGET))) void EccPageAvx2(const unsigned char* page,
                                                               unsigned char* ecc) {
  EccAvx2Inline(page + 256, ecc);
  EccAvx2Inline(page, ecc + 3);
}

__attribute__((target("popcnt,sse4.2"))) void EccPageSse2Popcnt(const unsigned char* page,
                                                                unsigned char* ecc) {
  EccSse2Popcnt(page + 256, ecc);
  EccSse2Popcnt(page, ecc + 3);
}

__attribute__((target("sse2"))) void EccPageSse2(const unsigned char* page, unsigned char* ecc) {
  EccSse2(page + 256, ecc);
  EccSse2(page, ecc + 3);
}

#endif  // VLYN_ECC_X86

void EccPagePortable(const unsigned char* page, unsigned char* ecc) {
  EccPortable(page + 256, ecc);
  EccPortable(page, ecc + 3);
}

// One processor feature by the name __builtin_cpu_supports knows it by.
bool CpuHasOne(std::string_view name) {
#if defined(VLYN_ECC_X86)
  __builtin_cpu_init();
  if (name == "sse2") return __builtin_cpu_supports("sse2");
  if (name == "sse4.2") return __builtin_cpu_supports("sse4.2");
  if (name == "popcnt") return __builtin_cpu_supports("popcnt");
  if (name == "avx2") return __builtin_cpu_supports("avx2");
  if (name == "avx512f") return __builtin_cpu_supports("avx512f");
  if (name == "avx512bw") return __builtin_cpu_supports("avx512bw");
  if (name == "avx512vbmi") return __builtin_cpu_supports("avx512vbmi");
  if (name == "avx512vpopcntdq") return __builtin_cpu_supports("avx512vpopcntdq");
  if (name == "gfni") return __builtin_cpu_supports("gfni");
#else
  (void)name;
#endif
  return false;
}

// Every feature of a comma-separated list.
bool CpuHas(const char* features) {
  if (features == nullptr) return true;
  std::string_view rest(features);
  while (true) {
    const size_t comma = rest.find(',');
    if (!CpuHasOne(rest.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// The feature lists name what each target attribute above enables (the
// processor also needs the operating system to save the wider registers,
// which __builtin_cpu_supports checks for AVX and AVX-512).
constexpr EccVariant kVariants[] = {
#if defined(VLYN_ECC_X86)
    {"avx512", &EccAvx512, &EccPageAvx512, VLYN_ECC_AVX512_TARGET},
    {"avx2", &EccAvx2, &EccPageAvx2, VLYN_ECC_AVX2_TARGET},
    {"popcnt", &EccSse2Popcnt, &EccPageSse2Popcnt, "popcnt,sse4.2"},
    {"sse2", &EccSse2, &EccPageSse2, "sse2"},
#endif
    {"portable", &EccPortable, &EccPagePortable, nullptr},
};

const EccVariant& Selected() {
  for (const EccVariant& v : kVariants) {
    if (CpuHas(v.feature)) return v;
  }
  return kVariants[std::size(kVariants) - 1];
}

// The selected implementations, looked up on the first call. Plain atomic
// pointers rather than function-local statics: no guard on every call, and
// threads that race on the first call all store the same pointer.
void FirstEcc256(const unsigned char* data, unsigned char* ecc);
void FirstEccPage(const unsigned char* page, unsigned char* ecc);
constinit std::atomic<EccFunction> gEcc256{&FirstEcc256};
constinit std::atomic<EccFunction> gEccPage{&FirstEccPage};

void FirstEcc256(const unsigned char* data, unsigned char* ecc) {
  const EccFunction f = Selected().compute;
  gEcc256.store(f, std::memory_order_relaxed);
  f(data, ecc);
}

void FirstEccPage(const unsigned char* page, unsigned char* ecc) {
  const EccFunction f = Selected().computePage;
  gEccPage.store(f, std::memory_order_relaxed);
  f(page, ecc);
}

}  // namespace

std::span<const EccVariant> EccVariants() {
  return kVariants;
}

bool EccVariantSupported(const EccVariant& variant) {
  return CpuHas(variant.feature);
}

void ComputeEcc256(const unsigned char data[256], unsigned char ecc[3]) {
  gEcc256.load(std::memory_order_relaxed)(data, ecc);
}

void ComputeEccPage(const unsigned char page[512], unsigned char ecc[6]) {
  gEccPage.load(std::memory_order_relaxed)(page, ecc);
}

uint16_t EncodeBlockAddress(unsigned int logicalBlock) {
  const uint32_t b = uint32_t(logicalBlock) & 0x3FF;
  const uint32_t parity = (std::popcount(b) & 1) ? 0u : 1u;
  const uint32_t low = 0x10u | (b >> 7);
  const uint32_t high = ((b & 0x7F) << 1) | parity;
  return static_cast<uint16_t>(low | high << 8);
}

}  // namespace vlyn
