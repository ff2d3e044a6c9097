// Motorola S-record text (records S0, S1 and S9) as the player's firmware files
// carry it, and the version tags of firmware files.
//
// Everything here works on caller-supplied memory: nothing is allocated, and
// nothing is read or written outside the given ranges.
#ifndef VLYN_PROGRAM_SRECORD_H
#define VLYN_PROGRAM_SRECORD_H

#include <cstddef>
#include <cstdint>

namespace vlyn {

// A file's version: the words w1..w4.
struct FileVersion {
  uint16_t words[4] = {0, 0, 0, 0};
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Outcome of reading S-record text.
enum class SRecordResult {
  kOk,
  kChecksum,      // a record's checksum does not match
  kTruncated,     // a record runs past the end of the text
  kBadRecord,     // S0 without an address field, S1 count below 3, S1 data not whole 3-byte words
  kNoMemoryType,  // an S1 record before any S0, or with a memory type other than 1..4
  kOutputFull,    // the converted data do not fit the output (overlapping records)
};

// The value of one hex digit character: c - 48 up to '9', otherwise c - 55,
// low 4 bits only (so 'a'..'f' decode like 'A'..'F').
constexpr uint8_t HexDigit(uint8_t c) {
  return static_cast<uint8_t>((c <= '9' ? c - 48 : c - 55) & 0x0F);
}

// Every S9 record of the text, in order; the last one gives the version (a
// count of 0x0B carries w1..w4 in its data, any other count means 0, 0, 0, 0).
// *found tells whether the text has any S9 record; *version is written only
// then. Only S9 checksums are verified.
SRecordResult ScanSRecordVersion(const uint8_t* text, size_t length, FileVersion* version,
                                 bool* found);

// Converts the text into block headers and data, appending at out[*outLength]
// and never writing at or beyond out[capacity]. Every S0, S1 and S9 record is
// checked; the version is collected as ScanSRecordVersion does. On failure
// *outLength and the version are not meaningful.
SRecordResult ConvertSRecords(const uint8_t* text, size_t length, uint8_t* out, size_t capacity,
                              size_t* outLength, FileVersion* version, bool* versionFound);

// The "Version" tag of a binary file: when the 7 bytes at length - 15 are
// "Version", the 8 bytes after them are w1..w4 (16-bit little-endian);
// otherwise, and for files shorter than 15 bytes, 0, 0, 0, 0. *found (when
// given) tells whether the tag is present.
FileVersion ReadBinaryVersion(const uint8_t* data, size_t length, bool* found = nullptr);

}  // namespace vlyn

#endif  // VLYN_PROGRAM_SRECORD_H
