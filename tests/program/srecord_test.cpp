// The S-record scanner and the version readers on small texts.
#include "vlyn/program/srecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "srec_fixtures.h"
#include "srecord_reference.h"

namespace vlyn {
namespace {

using test::BreakChecksum;
using test::Bytes;
using test::S0;
using test::S1;
using test::S9Version;
using test::SRecord;

// Collects the four outputs of one ConvertSRecords call.
struct Converted {
  SRecordResult result;
  std::vector<uint8_t> data;
  FileVersion version;
  bool versionFound = false;
};

// The output starts at length 0. On any result other than kOk the data is cleared, so those cases
// compare only the status.
Converted Convert(const std::string& text, size_t capacity = 4096) {
  Converted c;
  c.data.assign(capacity, 0);
  size_t length = 0;
  c.result = ConvertSRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             c.data.data(), capacity, &length, &c.version, &c.versionFound);
  c.data.resize(c.result == SRecordResult::kOk ? length : 0);
  return c;
}

// S0 selects type 1 (code 0x20). S1 at address 0 with 3 bytes gives one unit, so the header is 00
// 00 20 01 00 00. The count-3 S9 marks the version found with default words.
TEST(SRecordConvert, ThreeLineExample) {
  const Converted c = Convert("S0030001FB\nS1060000010203F3\nS9030000FC\n");
  ASSERT_EQ(c.result, SRecordResult::kOk);
  EXPECT_EQ(c.data, (std::vector<uint8_t>{0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_TRUE(c.versionFound);
  EXPECT_EQ(c.version, FileVersion{});
}

TEST(SRecordConvert, RecordsAnywhereOtherTypesSkippedDigitsInEitherCase) {
  // No line ends, stray text, S2/S5/S7 records and lower-case hex digits.
  std::string lower = S1(0x1234, {0xAB, 0xCD, 0xEF});
  // Lower-cases the whole record, then restores the leading 'S' so that only the hex digits are
  // lower case.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  lower[0] = 'S';
  // S5, S2 and S7 records and the stray text are skipped. The upper-case S1 and the lower-case one
  // each produce the same block, and with no S9 the version stays unfound.
  const std::string text = "junk" + S0(1) + "S5030001FB" + S1(0x1234, {0xAB, 0xCD, 0xEF}) +
                           "S2080000000102030401S70500000000FA" + "\r\n" +
                           "s1060000010203F3" /* lower-case s starts no record */ + lower + "tail";
  const Converted c = Convert(text);
  ASSERT_EQ(c.result, SRecordResult::kOk);
  // Address 0x1234 stored low byte first, code 0x20 for type 1, and one unit of 3 bytes.
  const std::vector<uint8_t> block{0x34, 0x12, 0x20, 0x01, 0x00, 0x00, 0xAB, 0xCD, 0xEF};
  std::vector<uint8_t> expected = block;
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(c.data, expected);
  EXPECT_FALSE(c.versionFound);
}

TEST(SRecordConvert, MemoryTypesGiveCodeAndUnitCount) {
  struct Case {
    uint8_t type;
    uint8_t codeByte;
    uint16_t units;  // of 6 data bytes
  };
  for (const Case& k : {Case{1, 0x20, 2}, Case{2, 0x10, 2}, Case{3, 0x30, 1}, Case{4, 0x40, 2}}) {
    SCOPED_TRACE(int(k.type));
    // For six data bytes, type 3 gives 1 unit and the other types give 2.
    const Converted c = Convert(S0(k.type) + S1(0xBEEF, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(c.result, SRecordResult::kOk);
    EXPECT_EQ(c.data, (std::vector<uint8_t>{0xEF, 0xBE, k.codeByte, uint8_t(k.units), 0, 0, 1, 2, 3,
                                            4, 5, 6}));
  }
}

TEST(SRecordConvert, MemoryTypeHoldsUntilNextS0) {
  // S0(4) switches the type for the following S1 only. S1(6, {}) carries no data, so it gives a
  // bare header with code 0x40 and 0 units.
  const Converted c = Convert(S0(2) + S1(0, {1, 2, 3}) + S1(3, {4, 5, 6}) + S0(4) + S1(6, {}));
  ASSERT_EQ(c.result, SRecordResult::kOk);
  EXPECT_EQ(c.data, (std::vector<uint8_t>{0, 0, 0x10, 1, 0, 0, 1, 2, 3,  //
                                          3, 0, 0x10, 1, 0, 0, 4, 5, 6,  //
                                          6, 0, 0x40, 0, 0, 0}));
}

TEST(SRecordConvert, BadFiles) {
  struct Case {
    const char* name;
    std::string text;
    SRecordResult result;
  };
  const std::string good = S0(1) + S1(0, {1, 2, 3});
  // For "S900", count 0 sums to 0, so the checksum should be 0xFF, but the "00" read as the
  // checksum is 0. "S9030000F" has 9 characters where 10 are needed. A count-2 record passes its
  // checksum but has no room for an address and checksum.
  const std::vector<Case> cases = {
      {"S0 checksum", BreakChecksum(S0(1)) + S1(0, {1, 2, 3}), SRecordResult::kChecksum},
      {"S1 checksum", S0(1) + BreakChecksum(S1(0, {1, 2, 3})), SRecordResult::kChecksum},
      {"S1 data digit changed", S0(1) + "S1060000010204F3", SRecordResult::kChecksum},
      {"S9 checksum", good + BreakChecksum(SRecord('9', {0, 0})), SRecordResult::kChecksum},
      {"S9 count 0", good + "S900", SRecordResult::kChecksum},
      {"S1 cut short", good + S1(3, {4, 5, 6}).substr(0, 12), SRecordResult::kTruncated},
      {"S9 cut short", good + "S9030000F", SRecordResult::kTruncated},
      {"count cut short", good + "S1F", SRecordResult::kTruncated},
      {"S1 at the very end", good + "S1", SRecordResult::kTruncated},
      {"S1 count 2", S0(1) + SRecord('1', {0}), SRecordResult::kBadRecord},
      {"S1 data of 2 bytes", S0(1) + S1(0, {1, 2}), SRecordResult::kBadRecord},
      {"S1 data of 4 bytes", S0(1) + S1(0, {1, 2, 3, 4}), SRecordResult::kBadRecord},
      {"S0 without address", SRecord('0', {0}) + S1(0, {1, 2, 3}), SRecordResult::kBadRecord},
      {"S1 before any S0", S1(0, {1, 2, 3}) + S0(1), SRecordResult::kNoMemoryType},
      {"memory type 0", S0(0) + S1(0, {1, 2, 3}), SRecordResult::kNoMemoryType},
      {"memory type 5", S0(5) + S1(0, {1, 2, 3}), SRecordResult::kNoMemoryType},
      {"memory type F", S0(0xF) + S1(0, {1, 2, 3}), SRecordResult::kNoMemoryType},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Convert(k.text).result, k.result);
  }
  // A memory type that is never used by an S1 record is harmless.
  EXPECT_EQ(Convert(S0(7) + S0(1) + S1(0, {1, 2, 3})).result, SRecordResult::kOk);
}

TEST(SRecordConvert, NeverWritesBeyondCapacity) {
  const std::string text = S0(1) + S1(0, {1, 2, 3}) + S1(3, {4, 5, 6});
  // Each 3-byte record takes 6 + 3 = 9 bytes, so the two need exactly 18.
  EXPECT_EQ(Convert(text, 18).result, SRecordResult::kOk);
  const Converted shortOne = Convert(text, 17);
  EXPECT_EQ(shortOne.result, SRecordResult::kOutputFull);

  // Output written from an offset counts against the same capacity.
  std::vector<uint8_t> out(20, 0xEE);
  // Starting at 3, 3 + 18 = 21 exceeds 20. Starting at 2, the output ends exactly at 20 and bytes
  // 0 and 1 keep 0xEE.
  size_t length = 3;
  FileVersion v;
  bool found = false;
  EXPECT_EQ(ConvertSRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(),
                            20, &length, &v, &found),
            SRecordResult::kOutputFull);
  length = 2;
  EXPECT_EQ(ConvertSRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(),
                            20, &length, &v, &found),
            SRecordResult::kOk);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[2], 0x00);
}

// Random texts, well formed and damaged, go through the scanner and through
// the reference written straight from the rules: the status, the whole output
// buffer (nothing may be written past the reported length), the length and
// the version must agree, for the conversion and the version scan.
TEST(SRecordConvert, MatchesReferenceOnRandomTexts) {
  // The fixed seed makes every run produce the same texts.
  std::mt19937 rng(4242);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const uint32_t records = 1 + pick(12);
    for (uint32_t r = 0; r < records; ++r) {
      switch (pick(8)) {
        case 0:
          // Types 0..5, so invalid types 0 and 5 appear too.
          text += S0(static_cast<uint8_t>(pick(6)));
          break;
        case 1:
          text += S9Version(static_cast<uint16_t>(rng()), 1, 2, static_cast<uint16_t>(rng()));
          break;
        case 2:
          text += SRecord('9', {0, 0});
          break;
        default: {
          // Data lengths around the vector widths, not always whole words.
          std::vector<uint8_t> data(pick(4) == 0 ? pick(40) : 3 * pick(30));
          for (auto& b : data) b = static_cast<uint8_t>(rng());
          text += S1(static_cast<uint16_t>(rng()), data);
        }
      }
      text += pick(3) == 0 ? "" : "\r\n";
    }
    if (round % 2 == 1 && !text.empty()) {
      // Damage: digits changed (lower case, non-hex, "S" planted inside a
      // record), bytes dropped, the text cut short.
      for (uint32_t k = pick(4); k > 0; --k) {
        // Includes a NUL and a non-ASCII byte alongside hex, non-hex and record-starting
        // characters.
        const char kinds[] = {'S', 'S', 'a', 'f', 'G', '\0', '1', '9', '0', char(0xC3), ':'};
        text[pick(static_cast<uint32_t>(text.size()))] = kinds[pick(sizeof kinds)];
      }
      // Cuts the text to any length from 0 to its full size.
      if (pick(3) == 0) text.resize(pick(static_cast<uint32_t>(text.size()) + 1));
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // One time in four the capacity is smaller than the text, to reach kOutputFull.
    const size_t capacity =
        pick(4) == 0 ? pick(static_cast<uint32_t>(text.size()) + 1) : text.size();
    // A starting offset of 0..3 checks that output already present counts against the capacity.
    const size_t start = pick(4);
    // Both buffers run 8 bytes past capacity, pre-filled with 0xA5, so comparing them whole
    // catches a write past the capacity in either scanner.
    std::vector<uint8_t> out(capacity + 8, 0xA5), ref(capacity + 8, 0xA5);
    size_t outLength = start, refLength = start;
    // Both versions start as 7s, so an unexpected write shows up as a difference.
    FileVersion version{{7, 7, 7, 7}}, refVersion{{7, 7, 7, 7}};
    bool found = true, refFound = true;
    const SRecordResult result =
        ConvertSRecords(bytes, text.size(), out.data(), capacity, &outLength, &version, &found);
    const SRecordResult expected = test::ReferenceScanText(bytes, text.size(), ref.data(), capacity,
                                                           &refLength, &refVersion, &refFound);
    ASSERT_EQ(result, expected) << "round " << round << ": " << text;
    // Length, buffer and version are compared only when both scanners succeed.
    if (result == SRecordResult::kOk) {
      ASSERT_EQ(outLength, refLength) << "round " << round;
      ASSERT_EQ(out, ref) << "round " << round;
      ASSERT_EQ(found, refFound) << "round " << round;
      if (found) {
        ASSERT_EQ(version, refVersion) << "round " << round;
      }
    }

    // Passing a null out puts the reference into its version-only mode, matching
    // ScanSRecordVersion.
    FileVersion scanned{{7, 7, 7, 7}}, refScanned{{7, 7, 7, 7}};
    const SRecordResult scan = ScanSRecordVersion(bytes, text.size(), &scanned, &found);
    const SRecordResult refScan =
        test::ReferenceScanText(bytes, text.size(), nullptr, 0, nullptr, &refScanned, &refFound);
    ASSERT_EQ(scan, refScan) << "round " << round;
    ASSERT_EQ(found, refFound) << "round " << round;
    ASSERT_EQ(scanned, refScanned) << "round " << round;
  }
}

struct VersionScan {
  SRecordResult result;
  FileVersion version;
  bool found;
};

VersionScan ScanVersion(const std::string& text) {
  // The version starts as 9s, so a text without an S9 record shows the version left untouched.
  VersionScan s{SRecordResult::kOk, FileVersion{{9, 9, 9, 9}}, false};
  s.result = ScanSRecordVersion(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                &s.version, &s.found);
  return s;
}

TEST(SRecordVersion, LastS9Wins) {
  const std::string body = S0(1) + S1(0, {1, 2, 3});
  // A count-0x0B S9 record carrying four words, set against the count-3 plain one below.
  const std::string tagged = S9Version(0x0102, 0x0304, 0xA0B0, 0xFFFF);
  const std::string plain = SRecord('9', {0, 0});
  struct Case {
    const char* name;
    std::string text;
    bool found;
    FileVersion version;
  };
  // Each later S9 replaces the earlier one completely. A count other than 0x0B, such as 3 or 5,
  // gives the default version.
  const std::vector<Case> cases = {
      {"count 0x0B carries it", body + tagged, true, {{0x0102, 0x0304, 0xA0B0, 0xFFFF}}},
      {"later count 3 resets", body + tagged + plain, true, {}},
      {"later tag replaces", body + plain + tagged, true, {{0x0102, 0x0304, 0xA0B0, 0xFFFF}}},
      {"other count resets", tagged + SRecord('9', {0, 0, 1, 2}), true, {}},
      {"address field ignored",
       SRecord('9', {0xAB, 0xCD, 0, 1, 0, 2, 0, 3, 0, 4}),
       true,
       {{1, 2, 3, 4}}},
      {"no S9", body, false, {{9, 9, 9, 9}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const VersionScan s = ScanVersion(k.text);
    ASSERT_EQ(s.result, SRecordResult::kOk);
    EXPECT_EQ(s.found, k.found);
    EXPECT_EQ(s.version, k.version);
    // Conversion collects the same version.
    const Converted c = Convert(k.text);
    ASSERT_EQ(c.result, SRecordResult::kOk);
    EXPECT_EQ(c.versionFound, k.found);
    // The version is compared only when found, because Convert starts from a default FileVersion
    // rather than 9s.
    if (k.found) {
      EXPECT_EQ(c.version, k.version);
    }
  }
}

TEST(SRecordVersion, OnlyS9RecordsAreChecked) {
  // The version scan skips S0 and S1 records, so their broken checksums do not matter.
  EXPECT_EQ(
      ScanVersion(BreakChecksum(S0(1)) + BreakChecksum(S1(0, {1})) + S9Version(1, 2, 3, 4)).result,
      SRecordResult::kOk);
  EXPECT_EQ(ScanVersion(S9Version(1, 2, 3, 4) + BreakChecksum(S9Version(1, 2, 3, 4))).result,
            SRecordResult::kChecksum);
  // "S90B00" claims 11 bytes but ends after the count, so it needs 26 characters and has 6.
  EXPECT_EQ(ScanVersion(S9Version(1, 2, 3, 4) + "S90B00").result, SRecordResult::kTruncated);
}

TEST(BinaryVersion, Tag) {
  bool found = true;
  // In the binary tag the words are stored low byte first.
  const std::vector<uint8_t> tagged = test::TaggedBinary(100, 1, 0x0203, 0x0405, 0xFFFE);
  EXPECT_EQ(ReadBinaryVersion(tagged.data(), tagged.size(), &found),
            (FileVersion{{1, 0x0203, 0x0405, 0xFFFE}}));
  EXPECT_TRUE(found);

  // Exactly the tag, nothing in front of it.
  const std::vector<uint8_t> bare = test::TaggedBinary(15, 7, 8, 9, 10);
  EXPECT_EQ(ReadBinaryVersion(bare.data(), bare.size()), (FileVersion{{7, 8, 9, 10}}));

  // The tag must stand exactly 15 bytes before the end.
  std::vector<uint8_t> shifted = tagged;
  // One extra byte moves the tag to 16 bytes from the end, where it is no longer found.
  shifted.push_back(0);
  EXPECT_EQ(ReadBinaryVersion(shifted.data(), shifted.size(), &found), FileVersion{});
  EXPECT_FALSE(found);
  std::vector<uint8_t> lower = tagged;
  // The tag is matched case-sensitively.
  lower[lower.size() - 15] = 'v';
  EXPECT_EQ(ReadBinaryVersion(lower.data(), lower.size()), FileVersion{});

  // Shorter than the tag: read only within the file (heap-exact for ASan).
  for (size_t length = 0; length < 15; ++length) {
    // Copies the last `length` bytes of the bare tag. shrink_to_fit keeps the allocation exactly
    // that size, so lengths 0..14 each test a read bounded by the buffer.
    std::vector<uint8_t> tiny(bare.end() - static_cast<std::ptrdiff_t>(length), bare.end());
    tiny.shrink_to_fit();
    EXPECT_EQ(ReadBinaryVersion(tiny.data(), tiny.size(), &found), FileVersion{});
    EXPECT_FALSE(found);
  }
}

}  // namespace
}  // namespace vlyn
