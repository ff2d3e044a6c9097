#include "vlyn/program/srecord.h"

#include <cstring>

#include "vlyn/frame/packet.h"

namespace vlyn {
namespace {

// Two hex digits, high first.
uint8_t HexByte(const uint8_t* p) {
  return static_cast<uint8_t>((HexDigit(p[0]) << 4) | HexDigit(p[1]));
}

// Four hex digits, most significant first.
uint16_t HexWord(const uint8_t* p) {
  return static_cast<uint16_t>((HexByte(p) << 8) | HexByte(p + 2));
}

// The memory code that a block header carries for memory types 1..4.
constexpr uint8_t kMemoryCode[4] = {2, 1, 3, 4};

// Bytes of a block header in front of each S1 record's data.
constexpr size_t kBlockHeaderBytes = 6;

// Shared by the version scan and the conversion. With out == nullptr only S9
// records are looked at.
SRecordResult ScanText(const uint8_t* text, size_t length, uint8_t* out, size_t capacity,
                       size_t* outLength, FileVersion* version, bool* versionFound) {
  const bool convert = out != nullptr;
  int memoryType = 0;  // none until the first S0
  *versionFound = false;
  if (text == nullptr) return SRecordResult::kOk;

  // A record starts wherever "S0", "S1" or "S9" stands, not only at a line
  // start; everything else is skipped.
  for (size_t p = 0; p + 1 < length; ++p) {
    if (text[p] != 'S') continue;
    const uint8_t kind = text[p + 1];
    if (kind != '9' && (!convert || (kind != '0' && kind != '1'))) continue;

    // "Sx", the count byte, then count bytes: address, data and checksum.
    if (length - p < 4) return SRecordResult::kTruncated;
    const uint8_t* record = text + p + 2;
    const uint8_t count = HexByte(record);
    if (length - p < 4 + 2 * static_cast<size_t>(count)) return SRecordResult::kTruncated;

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
      continue;
    }

    // S0 and S1 carry a 16-bit address field.
    if (count < 3) return SRecordResult::kBadRecord;
    if (kind == '0') {
      // The fourth digit of the address field selects the memory type of the
      // S1 records that follow.
      memoryType = HexDigit(text[p + 7]);
      continue;
    }

    const size_t dataBytes = count - 3u;
    if (dataBytes % 3 != 0) return SRecordResult::kBadRecord;
    if (memoryType < 1 || memoryType > 4) return SRecordResult::kNoMemoryType;
    if (capacity - *outLength < kBlockHeaderBytes + dataBytes) return SRecordResult::kOutputFull;

    const uint16_t address = HexWord(text + p + 4);
    const uint16_t units = static_cast<uint16_t>(memoryType == 3 ? dataBytes / 6 : dataBytes / 3);
    uint8_t* dst = out + *outLength;
    Put16(dst, address);
    dst[2] = static_cast<uint8_t>(kMemoryCode[memoryType - 1] << 4);
    Put16(dst + 3, units);
    dst[5] = 0;
    for (size_t k = 0; k < dataBytes; ++k) {
      dst[kBlockHeaderBytes + k] = HexByte(text + p + 8 + 2 * k);
    }
    *outLength += kBlockHeaderBytes + dataBytes;
  }
  return SRecordResult::kOk;
}

}  // namespace

SRecordResult ScanSRecordVersion(const uint8_t* text, size_t length, FileVersion* version,
                                 bool* found) {
  return ScanText(text, length, nullptr, 0, nullptr, version, found);
}

SRecordResult ConvertSRecords(const uint8_t* text, size_t length, uint8_t* out, size_t capacity,
                              size_t* outLength, FileVersion* version, bool* versionFound) {
  if (out == nullptr || *outLength > capacity) return SRecordResult::kOutputFull;
  return ScanText(text, length, out, capacity, outLength, version, versionFound);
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
