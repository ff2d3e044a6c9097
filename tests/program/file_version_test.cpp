// VlynGetFileVersion: version tags of the files in hand into the record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "srec_fixtures.h"
#include "vlyn.h"

namespace {

using vlyn::test::BreakChecksum;
using vlyn::test::Bytes;
using vlyn::test::S0;
using vlyn::test::S1;
using vlyn::test::S9Version;
using vlyn::test::SRecord;

// Preset into every version slot so a test can tell slots the call never wrote from ones it set to
// zero.
constexpr VersionPair kUntouched{0xDEAD, 0xBEEF};

struct VersionFixture {
  // Heap-allocated at its exact size, so that ASan sees any access beyond it.
  std::unique_ptr<BinaryFilesInformation> info = std::make_unique<BinaryFilesInformation>();
  std::vector<std::vector<uint8_t>> content;
  std::vector<unsigned char*> images;
  std::vector<unsigned long> sizes;

  VersionFixture() {
    for (int i = 0; i < 12; ++i) info->fileVersion12[i] = info->fileVersion34[i] = kUntouched;
  }
  void add(std::vector<uint8_t> data, uint32_t isSRecord) {
    info->isSRecord[info->fileCount++] = isSRecord;
    content.push_back(std::move(data));
    // Drops spare capacity so the heap block ends at the last byte.
    content.back().shrink_to_fit();
  }
  // Images and sizes are rebuilt on each run, with empty files passed as null pointers of size 0.
  PROGRAM_MEDIA_STATUS run() {
    images.clear();
    sizes.clear();
    for (auto& c : content) {
      images.push_back(c.empty() ? nullptr : c.data());
      sizes.push_back(c.size());
    }
    return VlynGetFileVersion(images.data(), sizes.data(), info.get());
  }
  bool is(int i, VersionPair v12, VersionPair v34) const {
    return info->fileVersion12[i].first == v12.first &&
           info->fileVersion12[i].second == v12.second &&
           info->fileVersion34[i].first == v34.first && info->fileVersion34[i].second == v34.second;
  }
};

const std::string kBody = S0(1) + "\n" + S1(0, {1, 2, 3}) + "\n";

// S-record files take their last S9 record's words and keep the slot when there is none. Binaries
// write zeros when the tag is missing or the file is too short or empty. Empty S-record text
// leaves the slot alone.
TEST(VlynGetFileVersion, EveryKindOfFile) {
  VersionFixture f;
  f.add(Bytes(kBody + S9Version(0x0102, 0x0304, 0x0506, 0x0708) + "\n"), 1);
  // The trailing S9 with a two-byte body resets the version to zeros.
  f.add(Bytes(kBody + S9Version(1, 2, 3, 4) + "\n" + SRecord('9', {0, 0})), 1);  // reset
  f.add(Bytes(kBody), 1);                                                        // no S9
  f.add(vlyn::test::TaggedBinary(40, 0x1111, 0x2222, 0x3333, 0x4444), 0);
  f.add(std::vector<uint8_t>(40, 'V'), 0);                             // no tag
  f.add({'V', 'e', 'r', 's', 'i', 'o', 'n', 1, 0, 2, 0, 3, 0, 4}, 0);  // 14 bytes: too short
  f.add({}, 0);                                                        // empty binary
  f.add({}, 1);                                                        // empty S-record text
  // Only S9 checksums count here.
  f.add(Bytes(BreakChecksum(S0(1)) + BreakChecksum(S1(0, {1})) + S9Version(9, 8, 7, 6)), 1);
  ASSERT_EQ(f.run(), PROGRAM_MEDIA_OK);

  EXPECT_TRUE(f.is(0, {0x0102, 0x0304}, {0x0506, 0x0708}));
  EXPECT_TRUE(f.is(1, {0, 0}, {0, 0}));
  EXPECT_TRUE(f.is(2, kUntouched, kUntouched));
  EXPECT_TRUE(f.is(3, {0x1111, 0x2222}, {0x3333, 0x4444}));
  EXPECT_TRUE(f.is(4, {0, 0}, {0, 0}));
  EXPECT_TRUE(f.is(5, {0, 0}, {0, 0}));
  EXPECT_TRUE(f.is(6, {0, 0}, {0, 0}));
  EXPECT_TRUE(f.is(7, kUntouched, kUntouched));
  EXPECT_TRUE(f.is(8, {9, 8}, {7, 6}));
  EXPECT_TRUE(f.is(9, kUntouched, kUntouched));  // beyond fileCount
}

// A bad second file ends the call with PROGRAM_MEDIA_BAD_FILE; the first file's version is already
// written, and neither the bad file nor the one after it is touched.
TEST(VlynGetFileVersion, StopsAtTheFirstBadFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bad;
    uint32_t isSRecord;
  };
  // In the second case the S9 record is cut to 20 characters, so its declared length runs past the
  // text.
  for (const Case& k :
       {Case{"S9 checksum", Bytes(kBody + BreakChecksum(S9Version(1, 2, 3, 4))), 1},
        Case{"S9 past the end", Bytes(kBody + S9Version(1, 2, 3, 4).substr(0, 20)), 1},
        Case{"isSRecord 2", Bytes(kBody), 2}, Case{"isSRecord 0xFFFFFFFF", Bytes(kBody), ~0u}}) {
    SCOPED_TRACE(k.name);
    VersionFixture f;
    f.add(vlyn::test::TaggedBinary(20, 5, 6, 7, 8), 0);
    f.add(k.bad, k.isSRecord);
    f.add(vlyn::test::TaggedBinary(20, 1, 1, 1, 1), 0);
    EXPECT_EQ(f.run(), PROGRAM_MEDIA_BAD_FILE);
    EXPECT_TRUE(f.is(0, {5, 6}, {7, 8}));  // earlier files stay written
    EXPECT_TRUE(f.is(1, kUntouched, kUntouched));
    EXPECT_TRUE(f.is(2, kUntouched, kUntouched));
  }
}

// Counts above 12 are refused before any slot is written.
TEST(VlynGetFileVersion, FileCountBeyondTheRecordIsRefused) {
  for (uint32_t count : {13u, 255u, 256u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    VersionFixture f;
    for (int i = 0; i < 12; ++i) f.add(vlyn::test::TaggedBinary(20, 1, 2, 3, 4), 0);
    f.info->fileCount = count;
    EXPECT_EQ(f.run(), PROGRAM_MEDIA_BAD_FILE);
    EXPECT_TRUE(f.is(0, kUntouched, kUntouched));
  }
  // No files: nothing to read.
  VersionFixture none;
  // A zero count reads neither array, so nulls are accepted; a null record is refused.
  EXPECT_EQ(VlynGetFileVersion(nullptr, nullptr, none.info.get()), PROGRAM_MEDIA_OK);
  EXPECT_EQ(VlynGetFileVersion(nullptr, nullptr, nullptr), PROGRAM_MEDIA_BAD_FILE);
}

}  // namespace
