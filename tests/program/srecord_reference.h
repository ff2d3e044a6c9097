// The S-record scanner written straight from the rules, one byte position at a
// time: the yardstick the library's scanner must match in status, output and
// version for every input (the tests and the fuzz target compare the two).
#ifndef VLYN_TESTS_PROGRAM_SRECORD_REFERENCE_H
#define VLYN_TESTS_PROGRAM_SRECORD_REFERENCE_H

#include <cstddef>
#include <cstdint>

#include "vlyn/program/srecord.h"

namespace vlyn::test {

// With out == nullptr only S9 records are looked at (the version scan).
inline SRecordResult ReferenceScanText(const uint8_t* text, size_t length, uint8_t* out,
                                       size_t capacity, size_t* outLength, FileVersion* version,
                                       bool* versionFound) {
  // Joins the two hex digits at p into one byte, high digit first.
  auto byteAt = [](const uint8_t* p) {
    return static_cast<uint8_t>((HexDigit(p[0]) << 4) | HexDigit(p[1]));
  };
  // Reads four hex digits as a big-endian 16-bit word.
  auto wordAt = [&](const uint8_t* p) {
    return static_cast<uint16_t>((byteAt(p) << 8) | byteAt(p + 2));
  };
  // Memory types 1..4 map to the code nibble in the output header: 1→2, 2→1, 3→3, 4→4.
  constexpr uint8_t kMemoryCode[4] = {2, 1, 3, 4};
  // With out given, S0, S1 and S9 records are converted. Without it, only S9 records are read.
  const bool convert = out != nullptr;
  int memoryType = 0;
  *versionFound = false;
  // A null text succeeds with versionFound left false.
  if (text == nullptr) return SRecordResult::kOk;
  // A starting length already past capacity fails before anything is read.
  if (convert && *outLength > capacity) return SRecordResult::kOutputFull;
  // p moves one byte at a time, even after a whole record, so any 'S' inside that record is looked
  // at again.
  for (size_t p = 0; p + 1 < length; ++p) {
    if (text[p] != 'S') continue;
    const uint8_t kind = text[p + 1];
    if (kind != '9' && (!convert || (kind != '0' && kind != '1'))) continue;
    // A record needs at least "S", the kind and two count digits.
    if (length - p < 4) return SRecordResult::kTruncated;
    const uint8_t* record = text + p + 2;
    const uint8_t count = byteAt(record);
    // The count's bytes take 2 * count digits after the four header characters. For example, count
    // 6 needs 4 + 12 = 16 characters from p.
    if (length - p < 4 + 2 * static_cast<size_t>(count)) return SRecordResult::kTruncated;
    uint8_t sum = 0;
    // k = 0 is the count byte itself. The following count - 1 bytes are address and data, and the
    // checksum is the byte at position count.
    for (size_t k = 0; k < count; ++k) sum = static_cast<uint8_t>(sum + byteAt(record + 2 * k));
    if (static_cast<uint8_t>(255 - sum) != byteAt(record + 2 * static_cast<size_t>(count))) {
      return SRecordResult::kChecksum;
    }
    if (kind == '9') {
      FileVersion v;
      // Only count 0x0B carries four words. Any other S9 still replaces the version with a default
      // FileVersion and counts as found.
      if (count == 0x0B) {
        // The words start after "S9", the two count digits and the four address digits.
        for (int w = 0; w < 4; ++w) v.words[w] = wordAt(text + p + 8 + 4 * w);
      }
      *version = v;
      *versionFound = true;
      continue;
    }
    // S0 and S1 need two address bytes and a checksum, so count must be at least 3.
    if (count < 3) return SRecordResult::kBadRecord;
    if (kind == '0') {
      // The memory type is the fourth address digit, the low digit of the address.
      memoryType = HexDigit(text[p + 7]);
      continue;
    }
    const size_t dataBytes = count - 3u;
    if (dataBytes % 3 != 0) return SRecordResult::kBadRecord;
    if (memoryType < 1 || memoryType > 4) return SRecordResult::kNoMemoryType;
    // Each block takes a 6-byte header plus the data. The check is done before any byte is
    // written.
    if (capacity - *outLength < 6 + dataBytes) return SRecordResult::kOutputFull;
    const uint16_t address = wordAt(text + p + 4);
    // Type 3 counts units of 6 data bytes, the others units of 3. So 3 data bytes of type 3 give 0
    // units.
    const uint16_t units = static_cast<uint16_t>(memoryType == 3 ? dataBytes / 6 : dataBytes / 3);
    uint8_t* dst = out + *outLength;
    // Header layout: the address low byte first, the code in the high nibble of byte 2, the unit
    // count low byte first, then a zero byte.
    dst[0] = static_cast<uint8_t>(address);
    dst[1] = static_cast<uint8_t>(address >> 8);
    dst[2] = static_cast<uint8_t>(kMemoryCode[memoryType - 1] << 4);
    dst[3] = static_cast<uint8_t>(units);
    dst[4] = static_cast<uint8_t>(units >> 8);
    dst[5] = 0;
    for (size_t k = 0; k < dataBytes; ++k) dst[6 + k] = byteAt(text + p + 8 + 2 * k);
    *outLength += 6 + dataBytes;
  }
  return SRecordResult::kOk;
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_PROGRAM_SRECORD_REFERENCE_H
