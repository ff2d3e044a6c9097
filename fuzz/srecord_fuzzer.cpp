// Fuzzes the S-record scanner, the version readers and the file-set
// preparation with arbitrary file contents.
//
// Input: one control byte, then the file. Bits 0-1 of the control byte select
// the kind the record claims (0 binary, 1 S-record, 2 invalid), bits 2-4 a
// prefix length (0..7 bytes, taken from the file's start), and the whole byte
// a conversion capacity for the direct scanner call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/program/srecord_reference.h"
#include "vlyn.h"
#include "vlyn/program/file_set.h"
#include "vlyn/program/srecord.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  // An exactly sized heap copy, so that any read past the file is caught.
  std::vector<uint8_t> file(data + 1, data + size);
  file.shrink_to_fit();
  const uint8_t* text = file.empty() ? nullptr : file.data();

  // Version readers.
  bool found = false;
  vlyn::FileVersion version;
  const vlyn::SRecordResult scan = vlyn::ScanSRecordVersion(text, file.size(), &version, &found);
  bool tagged = false;
  vlyn::ReadBinaryVersion(text, file.size(), &tagged);

  // The version scan gives what the byte-by-byte reference gives.
  bool refFound = false;
  vlyn::FileVersion refVersion;
  Check(vlyn::test::ReferenceScanText(text, file.size(), nullptr, 0, nullptr, &refVersion,
                                      &refFound) == scan);
  Check(refFound == found && (!found || refVersion == version));

  // The scanner into an exactly sized output of varying capacity, beside the
  // reference: same status and, on success, the same bytes everywhere.
  const size_t capacity = size_t(control) * 3;
  auto out = std::make_unique<uint8_t[]>(capacity + 1);
  auto refOut = std::make_unique<uint8_t[]>(capacity + 1);
  std::memset(out.get(), 0x5A, capacity + 1);
  std::memset(refOut.get(), 0x5A, capacity + 1);
  size_t outLength = control & 7;
  size_t refLength = outLength;
  vlyn::FileVersion convertedVersion;
  bool convertedFound = false;
  const vlyn::SRecordResult converted = vlyn::ConvertSRecords(
      text, file.size(), out.get(), capacity, &outLength, &convertedVersion, &convertedFound);
  const vlyn::SRecordResult refConverted = vlyn::test::ReferenceScanText(
      text, file.size(), refOut.get(), capacity, &refLength, &refVersion, &refFound);
  Check(converted == refConverted);
  if (converted == vlyn::SRecordResult::kOk) {
    Check(outLength == refLength && std::memcmp(out.get(), refOut.get(), capacity + 1) == 0);
  }
  if (converted == vlyn::SRecordResult::kOk) {
    Check(outLength <= capacity);
    // The conversion checks S9 records as the version scan does and finds the
    // same version.
    Check(scan == vlyn::SRecordResult::kOk);
    Check(convertedFound == found);
    Check(!found || convertedVersion == version);
  }

  // The exported version call and the file-set preparation on one file.
  auto info = std::make_unique<BinaryFilesInformation>();
  info->fileCount = 1;
  info->isSRecord[0] = control & 3;
  unsigned char* images[1] = {file.empty() ? nullptr : file.data()};
  unsigned long lengths[1] = {file.size()};
  VlynGetFileVersion(images, lengths, info.get());

  const size_t prefixLength = (control >> 2) & 7;
  std::vector<uint8_t> prefix(data + 1, data + 1 + (prefixLength < file.size() ? prefixLength : 0));
  prefix.shrink_to_fit();
  unsigned char* prefixes[1] = {prefix.empty() ? nullptr : prefix.data()};
  unsigned long prefixLengths[1] = {prefix.size()};
  vlyn::PreparedFileSet set;
  const PROGRAM_MEDIA_STATUS status =
      vlyn::PrepareFileImages(0, images, lengths, prefixes, prefixLengths, info.get(), &set);
  if (status == PROGRAM_MEDIA_OK && !file.empty()) {
    const vlyn::PreparedFile& prepared = set.files[0];
    Check(prepared.image && prepared.length <= prepared.image.size());
  }
  return 0;
}
