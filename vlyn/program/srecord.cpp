#include "vlyn/program/srecord.h"

#include <cstdint>
#include <cstring>

#include "vlyn/frame/packet.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vlyn {
namespace {

// HexDigit of every character, and the same shifted to the high nibble.
constexpr auto kDigitTables = [] {
  struct Tables {
    uint8_t low[256], high[256];
  } t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.low[c] = HexDigit(static_cast<uint8_t>(c));
    t.high[c] = static_cast<uint8_t>(t.low[c] << 4);
  }
  return t;
}();

// Two hex digits, high first.
inline uint8_t HexByte(const uint8_t* p) {
  return static_cast<uint8_t>(kDigitTables.high[p[0]] | kDigitTables.low[p[1]]);
}

// Four hex digits, most significant first.
uint16_t HexWord(const uint8_t* p) {
  return static_cast<uint16_t>((HexByte(p) << 8) | HexByte(p + 2));
}

// The memory code that a block header carries for memory types 1..4.
constexpr uint8_t kMemoryCode[4] = {2, 1, 3, 4};

// Bytes of a block header in front of each S1 record's data.
constexpr size_t kBlockHeaderBytes = 6;

constexpr size_t kNone = SIZE_MAX;

// Whether "S" followed by `kind` starts a record the scan looks at.
inline bool Starts(uint8_t kind, bool convert) {
  return kind == '9' || (convert && (kind == '0' || kind == '1'));
}

// The first record start at or after `from`: a position p with p + 1 <
// length, "S" at p and a kind the scan looks at at p + 1; kNone when there is
// none.
size_t SearchRecord(const uint8_t* text, size_t length, size_t from, bool convert) {
  while (from + 1 < length) {
    const void* hit = std::memchr(text + from, 'S', length - 1 - from);
    if (hit == nullptr) return kNone;
    const size_t p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - text);
    if (Starts(text[p + 1], convert)) return p;
    from = p + 1;
  }
  return kNone;
}

inline size_t NextRecord(const uint8_t* text, size_t length, size_t from, bool convert) {
  // Records usually follow each other after a line end: look at a few bytes
  // before handing the search to memchr.
  for (size_t end = from + 4; from + 1 < length && from < end; ++from) {
    if (text[from] == 'S' && Starts(text[from + 1], convert)) return from;
  }
  return SearchRecord(text, length, from, convert);
}

#if defined(__SSE2__)
// Sixteen hex digit characters as eight bytes (in the low half): each digit
// is c - 55, plus 7 when c <= '9', low four bits kept; then the high and low
// digit of each pair are joined in its 16-bit lane.
inline __m128i DecodeSixteen(__m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_subs_epu8(c, _mm_set1_epi8('9')), zero);
  __m128i v = _mm_sub_epi8(c, _mm_set1_epi8(55));
  v = _mm_add_epi8(v, _mm_and_si128(isDigit, _mm_set1_epi8(7)));
  v = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  const __m128i joined = _mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8));
  return _mm_packus_epi16(_mm_and_si128(joined, _mm_set1_epi16(0x00FF)), zero);
}

// Byte j of the 8 bytes at kTailMask + r is 0xFF when j >= 8 - r.
alignas(16) constexpr uint8_t kTailMask[16] = {0,    0,    0,    0,    0,    0,    0,    0,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Decodes the `pairs` hex bytes at `text` into `dst` (which may not overlap
// it). Returns the low 8 bits of their sum; *sawS tells whether any of the
// 2 x pairs characters is an "S" (a record could start there).
uint8_t DecodePairs(const uint8_t* text, size_t pairs, uint8_t* dst, bool* sawS) {
#if defined(__SSE2__)
  if (pairs >= 8) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i letterS = _mm_set1_epi8('S');
    __m128i sums = zero;
    __m128i esses = zero;
    size_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * k));
      const __m128i bytes = DecodeSixteen(c);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), bytes);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
      esses = _mm_or_si128(esses, _mm_cmpeq_epi8(c, letterS));
    }
    if (k < pairs) {
      // The last eight pairs once more, overlapping what is done; only the
      // new ones count in the sum.
      const size_t rest = pairs - k;
      const size_t at = pairs - 8;
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * at));
      const __m128i bytes = DecodeSixteen(c);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), bytes);
      const __m128i mask = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTailMask + rest));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(bytes, mask), zero));
      esses = _mm_or_si128(esses, _mm_cmpeq_epi8(c, letterS));
    }
    *sawS = _mm_movemask_epi8(esses) != 0;
    return static_cast<uint8_t>(_mm_cvtsi128_si32(sums));
  }
#endif
  uint32_t sum = 0;
  bool s = false;
  for (size_t k = 0; k < pairs; ++k) {
    const uint8_t hi = text[2 * k], lo = text[2 * k + 1];
    s = s || hi == 'S' || lo == 'S';
    dst[k] = static_cast<uint8_t>((HexDigit(hi) << 4) | HexDigit(lo));
    sum += dst[k];
  }
  *sawS = s;
  return static_cast<uint8_t>(sum);
}

// Shared by the version scan and the conversion. With out == nullptr only S9
// records are looked at, and n is not used. The output length is kept in n
// (a local of the caller, so that byte stores cannot be taken to change it).
SRecordResult ScanText(const uint8_t* text, size_t length, uint8_t* out, size_t capacity, size_t& n,
                       FileVersion* version, bool* versionFound) {
  const bool convert = out != nullptr;
  int memoryType = 0;   // none until the first S0
  bool typeOk = false;  // memoryType is 1..4
  uint8_t code = 0;     // its block header byte 2
  *versionFound = false;
  if (text == nullptr) return SRecordResult::kOk;

  // A record starts wherever "S0", "S1" or "S9" stands, not only at a line
  // start, even inside another record; everything else is skipped.
  for (size_t p = NextRecord(text, length, 0, convert); p != kNone;) {
    const uint8_t kind = text[p + 1];

    // "Sx", the count byte, then count bytes: address, data and checksum.
    if (length - p < 4) return SRecordResult::kTruncated;
    const uint8_t* record = text + p + 2;
    __builtin_prefetch(record + 1024);
    const uint8_t count = HexByte(record);
    if (length - p < 4 + 2 * static_cast<size_t>(count)) return SRecordResult::kTruncated;

    // The common case, an S1 record that is well formed and fits: its bytes
    // are decoded once, straight into place (count, address and data land at
    // dst + 3 so that the data follow the header; the header then replaces
    // count and address).
    const size_t dataBytes = count >= 3 ? count - 3u : 0;
    if (kind == '1' && typeOk && count >= 3 && dataBytes % 3 == 0 &&
        capacity - n >= kBlockHeaderBytes + dataBytes) {
      uint8_t* dst = out + n;
      bool sawS = false;
      const uint8_t sum = DecodePairs(record, count, dst + 3, &sawS);
      const uint8_t* checksum = record + 2 * size_t{count};
      sawS = sawS || checksum[0] == 'S' || checksum[1] == 'S';
      if (static_cast<uint8_t>(255 - sum) != HexByte(checksum)) return SRecordResult::kChecksum;
      const uint32_t units = static_cast<uint32_t>(memoryType == 3 ? dataBytes / 6 : dataBytes / 3);
      // Address (big-endian in the text) little-endian, code, units, 0.
      const uint8_t header[kBlockHeaderBytes] = {
          dst[5], dst[4], code, static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8), 0};
      std::memcpy(dst, header, sizeof header);
      n += kBlockHeaderBytes + dataBytes;
      // Without an "S" inside, no record starts before this one's end.
      const size_t from = sawS ? p + 1 : p + 4 + 2 * static_cast<size_t>(count);
      p = NextRecord(text, length, from, convert);
      continue;
    }

    uint8_t sum = 0;
    for (size_t k = 0; k < count; ++k) sum = static_cast<uint8_t>(sum + HexByte(record + 2 * k));
    if (static_cast<uint8_t>(255 - sum) != HexByte(record + 2 * static_cast<size_t>(count))) {
      return SRecordResult::kChecksum;
    }

    if (kind == '9') {
      FileVersion v;
      if (count == 0x0B) {
        for (int w = 0; w < 4; ++w) v.words[w] = HexWord(text + p + 8 + 4 * w);
      }
      *version = v;
      *versionFound = true;
    } else if (count < 3) {  // S0 and S1 carry a 16-bit address field
      return SRecordResult::kBadRecord;
    } else if (kind == '0') {
      // The fourth digit of the address field selects the memory type of the
      // S1 records that follow.
      memoryType = HexDigit(text[p + 7]);
      typeOk = memoryType >= 1 && memoryType <= 4;
      code = typeOk ? static_cast<uint8_t>(kMemoryCode[memoryType - 1] << 4) : 0;
    } else {
      if (dataBytes % 3 != 0) return SRecordResult::kBadRecord;
      if (!typeOk) return SRecordResult::kNoMemoryType;
      if (capacity - n < kBlockHeaderBytes + dataBytes) return SRecordResult::kOutputFull;
      const uint16_t address = HexWord(text + p + 4);
      const uint16_t units = static_cast<uint16_t>(memoryType == 3 ? dataBytes / 6 : dataBytes / 3);
      uint8_t* dst = out + n;
      Put16(dst, address);
      dst[2] = code;
      Put16(dst + 3, units);
      dst[5] = 0;
      for (size_t k = 0; k < dataBytes; ++k) {
        dst[kBlockHeaderBytes + k] = HexByte(text + p + 8 + 2 * k);
      }
      n += kBlockHeaderBytes + dataBytes;
    }
    p = NextRecord(text, length, p + 1, convert);
  }
  return SRecordResult::kOk;
}

}  // namespace

SRecordResult ScanSRecordVersion(const uint8_t* text, size_t length, FileVersion* version,
                                 bool* found) {
  size_t unused = 0;
  return ScanText(text, length, nullptr, 0, unused, version, found);
}

SRecordResult ConvertSRecords(const uint8_t* text, size_t length, uint8_t* out, size_t capacity,
                              size_t* outLength, FileVersion* version, bool* versionFound) {
  if (out == nullptr || *outLength > capacity) return SRecordResult::kOutputFull;
  size_t n = *outLength;
  const SRecordResult result = ScanText(text, length, out, capacity, n, version, versionFound);
  *outLength = n;
  return result;
}

FileVersion ReadBinaryVersion(const uint8_t* data, size_t length, bool* found) {
  static constexpr char kTag[7] = {'V', 'e', 'r', 's', 'i', 'o', 'n'};
  FileVersion v;
  if (found != nullptr) *found = false;
  // The tag and its four words are the last 15 bytes.
  if (data == nullptr || length < 15) return v;
  const uint8_t* tail = data + (length - 15);
  if (std::memcmp(tail, kTag, sizeof kTag) != 0) return v;
  if (found != nullptr) *found = true;
  for (int w = 0; w < 4; ++w) {
    v.words[w] = static_cast<uint16_t>(Get16(tail + 7 + 2 * w));
  }
  return v;
}

}  // namespace vlyn
