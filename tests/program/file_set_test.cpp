// System images, size rules, PrepareFileImages and the capacity check.
#include "vlyn/program/file_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "srec_fixtures.h"
#include "temp_player.h"
#include "vlyn_platform/testing.h"

namespace vlyn {
namespace {

using platform::OutstandingAllocations;
using test::BreakChecksum;
using test::Bytes;
using test::S0;
using test::S1;
using test::S9Version;

// Row index into flashGeometryTable, passed as the flash type to PrepareFileImages and
// CheckSystemCapacity; the block sizes expected below assume this row.
constexpr unsigned long kRow4 = 4;  // 512-byte pages, 32 pages per block: 16384-byte blocks
const FlashGeometry* const kGeometry4 = &flashGeometryTable[kRow4];
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// SectorRound stores x bytes as 510-byte payloads in 512-byte sectors, and BlockRound rounds that
// sector total up to the row's block size: 4081 bytes need 9 sectors (4608 bytes), which is one
// 16384-byte block in row 4 but two 4096-byte blocks (8192) in row 0.
TEST(SizeRules, SectorAndBlockRound) {
  struct Case {
    uint32_t x, sector, block4, block0;  // row 4: 16384-byte blocks; row 0: 4096-byte blocks
  };
  for (const Case& k :
       {Case{0, 0, 0, 0}, Case{1, 512, 16384, 4096}, Case{510, 512, 16384, 4096},
        Case{511, 1024, 16384, 4096}, Case{4080, 4096, 16384, 4096}, Case{4081, 4608, 16384, 8192},
        Case{16320, 16384, 16384, 16384}, Case{16321, 16896, 32768, 20480}}) {
    SCOPED_TRACE(k.x);
    EXPECT_EQ(SectorRound(k.x), k.sector);
    EXPECT_EQ(BlockRound(k.x, kGeometry4), k.block4);
    EXPECT_EQ(BlockRound(k.x, &flashGeometryTable[0]), k.block0);
  }
  EXPECT_EQ(BlockRound(1000, nullptr), 0u);  // no block size: 0
}

// 8388607 sectors of 512 bytes make 0xFFFFFE00, the last multiple of 512 below 2^32. One more byte
// needs an 8388608th sector, 2^32 bytes, which must come back empty rather than wrap to 0.
TEST(SizeRules, OverflowIsRefusedNotWrapped) {
  // The largest x whose sector count still fits: 8388607 sectors.
  const uint32_t lastFitting = 8388607u * 510;
  EXPECT_EQ(SectorRound(lastFitting), 8388607u * 512);
  EXPECT_EQ(SectorRound(lastFitting + 1), std::nullopt);
  EXPECT_EQ(SectorRound(kMax32), std::nullopt);
  // Sector-rounded fits, block-rounded does not.
  EXPECT_EQ(BlockRound(lastFitting, kGeometry4), std::nullopt);
  // Removing 16320 bytes (32 sectors) leaves 8388575 sectors, 0xFFFFBE00 bytes, which rounds up to
  // the last 16384-byte boundary below 2^32.
  EXPECT_EQ(BlockRound(lastFitting - 16320, kGeometry4), 0xFFFFC000u);
}

// The encoder reads 3-byte little-endian words, forms S, 512, the words, 0 and shifts that right
// by one bit as one number. Here the words are 0x200000, 1, 0x030201, 0xFFFFFF and 0, so S = (512
// + sum) & 0xFFFFFF = 0x230401. The first output word is S's bit 0 (01 00 00) and the second is S
// >> 1 = 0x118200 (00 82 11).
TEST(SystemImage, ThreeLineExample) {
  std::vector<uint8_t> image = {0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x01, 0x02,
                                0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  // The 0xAA filler after the 15 image bytes must be overwritten; the returned length includes the
  // nine added bytes.
  image.resize(24, 0xAA);
  EXPECT_EQ(EncodeSystemImage(image.data(), 15, 24), 24u);
  EXPECT_EQ(image, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x82, 0x11, 0x00, 0x01,
                                         0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x80, 0x00,
                                         0x81, 0x81, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00}));
  // Not whole words, or no room for the nine added bytes: refused, untouched.
  std::vector<uint8_t> odd(16, 0x55);
  // 4 bytes is not a whole number of 3-byte words.
  EXPECT_EQ(EncodeSystemImage(odd.data(), 4, 16), std::nullopt);
  // 6 + 9 = 15 bytes would not fit the 14-byte buffer.
  EXPECT_EQ(EncodeSystemImage(odd.data(), 6, 14), std::nullopt);
  EXPECT_EQ(odd, std::vector<uint8_t>(16, 0x55));
}

// Against the rule taken word by word, for sizes around the 48-byte blocks
// the encoder works in, long enough for its byte-lane sums to be emptied on
// the way, with all-ones words, and with bytes past the image that must not
// count (the word after the image is 0).
TEST(SystemImage, MatchesWordByWordRule) {
  // A fixed seed makes every failing case repeat.
  std::mt19937 random(11);
  for (size_t words : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 340u, 4079u, 4080u, 4081u, 9000u}) {
    // -1 picks random bytes; 0x00 and 0xFF give all-zero and all-ones words.
    for (int fill : {-1, 0x00, 0xFF}) {
      SCOPED_TRACE(testing::Message() << words << " words, fill " << fill);
      const size_t n = 3 * words;
      // Nine bytes hold the added S, 512 and trailing words, plus 16 bytes of slack that the
      // encoder must leave at 0xFF.
      std::vector<uint8_t> image(n + 9 + 16);
      for (uint8_t& b : image) b = static_cast<uint8_t>(fill < 0 ? random() : unsigned(fill));
      for (size_t k = n; k < image.size(); ++k) image[k] = 0xFF;  // beyond the image
      auto get = [&](size_t j) {
        return uint32_t(image[3 * j]) | uint32_t(image[3 * j + 1]) << 8 |
               uint32_t(image[3 * j + 2]) << 16;
      };
      // The sum starts at 512 because the constant second word is summed with the image words,
      // then cut to 24 bits.
      uint32_t check = 512;
      for (size_t j = 0; j < words; ++j) check += get(j);
      check &= 0xFFFFFF;
      // x is the unshifted sequence S, 512, words..., 0.
      std::vector<uint32_t> x = {check, 512};
      for (size_t j = 0; j < words; ++j) x.push_back(get(j));
      x.push_back(0);
      // Everything past n + 9 is expected to stay 0xFF, so a write beyond the returned length
      // fails the comparison.
      std::vector<uint8_t> expected(image.size(), 0xFF);
      for (size_t j = 0; j <= words + 2; ++j) {
        // Output word j is x[j-1] >> 1 with x[j]'s bit 0 as bit 23. Word 0 is only S's bit 0, and
        // the last word takes its top bit from the trailing 0.
        const uint32_t y = j == 0 ? (check & 1) : (x[j - 1] >> 1) | (x[j] & 1) << 23;
        expected[3 * j] = static_cast<uint8_t>(y);
        expected[3 * j + 1] = static_cast<uint8_t>(y >> 8);
        expected[3 * j + 2] = static_cast<uint8_t>(y >> 16);
      }
      ASSERT_EQ(EncodeSystemImage(image.data(), n, n + 9), n + 9);
      ASSERT_EQ(image, expected);
    }
  }
}

// Shifting the image left by one bit as one number gives back S, 512 and the
// words; S is their sum plus 512.
TEST(SystemImage, ShiftIsReversible) {
  std::mt19937 random(7);
  auto word = [](const std::vector<uint8_t>& v, size_t j) {
    return uint32_t(v[3 * j]) | uint32_t(v[3 * j + 1]) << 8 | uint32_t(v[3 * j + 2]) << 16;
  };
  for (size_t words : {0u, 1u, 2u, 5u, 341u}) {
    SCOPED_TRACE(words);
    std::vector<uint8_t> original(words * 3);
    for (uint8_t& b : original) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> image = original;
    image.resize(original.size() + 9);
    ASSERT_EQ(EncodeSystemImage(image.data(), original.size(), image.size()), image.size());

    // Y(0) is bit 0 of S; Y(j) holds bits 1..23 of X(j-1) and, on top, bit 0 of X(j).
    ASSERT_LE(word(image, 0), 1u);
    // Bit 23 of the last word is bit 0 of the trailing zero word.
    EXPECT_EQ(word(image, words + 2) >> 23, 0u);
    std::vector<uint32_t> x;
    for (size_t j = 1; j <= words + 2; ++j) {
      // Bit 0 of X(j-1) is the whole of Y(0) for the first value and bit 23 of Y(j-1) after that.
      // The low 23 bits of Y(j), shifted left, restore bits 1..23.
      const uint32_t low = j == 1 ? word(image, 0) : word(image, j - 1) >> 23;
      x.push_back(((word(image, j) & 0x7FFFFF) << 1) | low);
    }
    uint32_t sum = 512;
    for (size_t j = 0; j < words; ++j) {
      EXPECT_EQ(x[j + 2], word(original, j));
      sum += word(original, j);
    }
    // S must equal the original words' sum plus 512, truncated to 24 bits.
    EXPECT_EQ(x[0], sum & 0xFFFFFF);
    EXPECT_EQ(x[1], 512u);
  }
}

// Binaries are spread 510 bytes to a 512-byte sector, with the last two bytes of each sector and
// the tail of the final sector zero; 1021 bytes, for example, need three sectors, 1536 bytes.
TEST(BinaryPacking, SectorsOf510Bytes) {
  for (size_t length : {1u, 509u, 510u, 511u, 1020u, 1021u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> file(length);
    // Values 1..251 are never zero, so a file byte landing in a padding position shows as a
    // mismatch.
    for (size_t k = 0; k < length; ++k) file[k] = static_cast<uint8_t>(k % 251 + 1);
    const size_t sectors = (length + 509) / 510;
    std::vector<uint8_t> out(sectors * 512, 0);
    ASSERT_EQ(PackBinarySectors(file.data(), length, out.data(), out.size()), sectors * 512);
    for (size_t k = 0; k < out.size(); ++k) {
      const size_t sector = k / 512, at = k % 512, source = sector * 510 + at;
      EXPECT_EQ(out[k], at < 510 && source < length ? file[source] : 0) << k;
    }
    // A buffer one byte short of the whole sectors is refused outright.
    EXPECT_EQ(PackBinarySectors(file.data(), length, out.data(), out.size() - 1), std::nullopt);
  }
}

// One file set with up to 12 files, kept alive for the call.
struct FileSetFixture {
  BinaryFilesInformation info{};
  std::vector<std::vector<uint8_t>> content, prefix;
  // Rebuilt from content and prefix on every prepare(); the pointers hold only while those vectors
  // are left unchanged.
  std::vector<unsigned char*> images, prefixes;
  std::vector<unsigned long> lengths, prefixLengths;

  // Writes at index fileCount with no bound check, so the tests call it at most 12 times and set
  // larger counts by hand; letters run 'A', 'B', ... by position.
  void add(std::vector<uint8_t> data, uint32_t isSRecord, std::vector<uint8_t> pre = {}) {
    info.isSRecord[info.fileCount] = isSRecord;
    info.fileLetter[info.fileCount] = static_cast<uint8_t>('A' + info.fileCount);
    ++info.fileCount;
    content.push_back(std::move(data));
    prefix.push_back(std::move(pre));
  }
  void addSRecord(const std::string& text, std::vector<uint8_t> pre = {}) {
    add(Bytes(text), 1, std::move(pre));
  }
  // An empty content or prefix is passed as a null pointer with length 0.
  PROGRAM_MEDIA_STATUS prepare(PreparedFileSet* set, unsigned long flashType = kRow4) {
    images.clear();
    prefixes.clear();
    lengths.clear();
    prefixLengths.clear();
    for (size_t i = 0; i < content.size(); ++i) {
      images.push_back(content[i].empty() ? nullptr : content[i].data());
      lengths.push_back(content[i].size());
      prefixes.push_back(prefix[i].empty() ? nullptr : prefix[i].data());
      prefixLengths.push_back(prefix[i].size());
    }
    return PrepareFileImages(flashType, images.data(), lengths.data(), prefixes.data(),
                             prefixLengths.data(), &info, set);
  }
};

// Its image equals the bytes ThreeLineExample expects, so converting kExample must yield that
// test's 15-byte plain image before encoding.
const std::string kExample = "S0030001FB\r\nS1060000010203F3\r\nS9030000FC\r\n";
const std::vector<uint8_t> kExampleImage = {0x01, 0x00, 0x00, 0x00, 0x82, 0x11, 0x00, 0x01,
                                            0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x80, 0x00,
                                            0x81, 0x81, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00};

// Copies only the first length bytes; the buffer behind image can be larger.
std::vector<uint8_t> ImageOf(const PreparedFile& file) {
  return {file.image.data(), file.image.data() + file.length};
}

TEST(PrepareFileImages, MixedSet) {
  // Each non-empty file holds one buffer while set lives, counted against this baseline.
  const size_t before = OutstandingAllocations();
  {
    FileSetFixture f;
    f.addSRecord(kExample);
    f.add(test::TaggedBinary(511, 1, 2, 3, 4), 0);
    f.add({}, 1);  // no image: nothing is built
    f.addSRecord(kExample + S9Version(0x0100, 0x0002, 0x0030, 0x0400));
    std::vector<uint8_t> untagged(510, 0x5A);
    f.add(untagged, 0, {1, 2, 3, 4});  // a binary's prefix only widens its buffer
    PreparedFileSet set;
    ASSERT_EQ(f.prepare(&set), PROGRAM_MEDIA_OK);
    EXPECT_EQ(set.count, 5u);
    // Four buffers for five files, because the empty third file allocates none.
    EXPECT_EQ(OutstandingAllocations(), before + 4);

    EXPECT_EQ(ImageOf(set.files[0]), kExampleImage);
    // kExample's S9 carries no version words, so the version stays zero while versionFound is set.
    EXPECT_EQ(set.files[0].version, FileVersion{});
    EXPECT_TRUE(set.files[0].versionFound);
    EXPECT_GE(set.files[0].image.size(), 3u * 16384);  // block-rounded, tripled

    // 511 bytes need two 510-byte sectors: byte 510 opens the second sector at offset 512, and the
    // rest of that sector is zero.
    EXPECT_EQ(set.files[1].length, 1024u);
    EXPECT_EQ(set.files[1].image.data()[512], f.content[1][510]);
    EXPECT_EQ(set.files[1].image.data()[513], 0);
    EXPECT_EQ(set.files[1].version, (FileVersion{{1, 2, 3, 4}}));

    EXPECT_EQ(set.files[2].length, 0u);
    EXPECT_FALSE(set.files[2].image);

    EXPECT_EQ(set.files[3].length, 24u);
    // The S9 version record appended after kExample's S9 sets the version; the image stays 24
    // bytes.
    EXPECT_EQ(set.files[3].version, (FileVersion{{0x0100, 0x0002, 0x0030, 0x0400}}));

    EXPECT_EQ(set.files[4].length, 512u);
    EXPECT_EQ(std::memcmp(set.files[4].image.data(), untagged.data(), 510), 0);
    EXPECT_EQ(set.files[4].version, FileVersion{});
    EXPECT_FALSE(set.files[4].versionFound);
  }
  // Destroying set releases every buffer.
  EXPECT_EQ(OutstandingAllocations(), before);
}

// The prefix bytes become 3-byte words stored byte-reversed ahead of the converted records, so A1
// A2 A3 becomes A3 A2 A1. The plain image grows from 15 to 21 bytes and encodes to 30.
TEST(PrepareFileImages, PrefixWordsSwappedInFront) {
  FileSetFixture f;
  f.addSRecord(kExample, {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3});
  PreparedFileSet set;
  ASSERT_EQ(f.prepare(&set), PROGRAM_MEDIA_OK);
  ASSERT_EQ(set.files[0].length, 30u);

  // Encoding the expected plain image gives the same result.
  std::vector<uint8_t> plain = {0xA3, 0xA2, 0xA1, 0xB3, 0xB2, 0xB1, 0x00, 0x00, 0x20, 0x01, 0x00,
                                0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  plain.resize(30);
  ASSERT_EQ(EncodeSystemImage(plain.data(), 21, 30), 30u);
  EXPECT_EQ(ImageOf(set.files[0]), plain);
}

// Each failing set must return its status with set.count 0 and no buffer left allocated, including
// buffers already built for earlier good files.
TEST(PrepareFileImages, BadSetsAndFilesReleaseEverything) {
  struct Case {
    const char* name;
    std::function<void(FileSetFixture&)> build;
    PROGRAM_MEDIA_STATUS status;
  };
  const std::vector<uint8_t> bin(600, 1);
  const std::vector<Case> cases = {
      {"prefix of 4 bytes",
       [](auto& f) {
         // A 4-byte prefix is not a whole number of 3-byte words.
         f.addSRecord(kExample, {1, 2, 3, 4});
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"S1 checksum in file 3",
       [&](auto& f) {
         f.add(bin, 0);
         f.addSRecord(kExample);
         // The third file fails after two files were built, so their buffers must be freed as
         // well.
         f.addSRecord(S0(1) + BreakChecksum(S1(0, {1, 2, 3})));
         f.add(bin, 0);
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"S0 checksum",
       [](auto& f) {
         f.addSRecord(BreakChecksum(S0(1)) + S1(0, {1, 2, 3}));
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"S9 checksum",
       [](auto& f) { f.addSRecord(kExample + BreakChecksum(S9Version(1, 2, 3, 4))); },
       PROGRAM_MEDIA_BAD_FILE},
      {"S1 before S0",
       [](auto& f) {
         f.addSRecord(S1(0, {1, 2, 3}));
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"record past the end", [](auto& f) { f.addSRecord(kExample + "S106"); },
       PROGRAM_MEDIA_BAD_FILE},
      {"isSRecord 2", [&](auto& f) { f.add(bin, 2); }, PROGRAM_MEDIA_BAD_FILE},
      {"isSRecord 2 without image",
       [&](auto& f) {
         f.add(bin, 0);
         // isSRecord 2 is refused even though this file has no image to build.
         f.add({}, 2);
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"no files", [](auto&) {}, PROGRAM_MEDIA_BAD_FILE},
      {"13 files",
       [&](auto& f) {
         for (int i = 0; i < 12; ++i) f.add(bin, 0);
         // add() fills only 12 slots, so the count of 13 is set directly.
         f.info.fileCount = 13;
       },
       PROGRAM_MEDIA_BAD_FILE},
      {"fileCount 0xFFFFFFFF",
       [&](auto& f) {
         for (int i = 0; i < 12; ++i) f.add(bin, 0);
         f.info.fileCount = 0xFFFFFFFF;
       },
       PROGRAM_MEDIA_BAD_FILE},
  };
  const size_t before = OutstandingAllocations();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FileSetFixture f;
    k.build(f);
    PreparedFileSet set;
    EXPECT_EQ(f.prepare(&set), k.status);
    EXPECT_EQ(OutstandingAllocations(), before);
    EXPECT_EQ(set.count, 0u);
  }
  // Twelve files are fine.
  FileSetFixture f;
  // Twelve is the largest count accepted.
  for (int i = 0; i < 12; ++i) f.add(bin, 0);
  PreparedFileSet set;
  EXPECT_EQ(f.prepare(&set), PROGRAM_MEDIA_OK);
}

TEST(PrepareFileImages, SizesBeyond32BitsAreRefused) {
  const size_t before = OutstandingAllocations();
  // None of these reads the image: the sizes are refused first.
  static uint8_t tiny[16] = {'S'};
  BinaryFilesInformation info{};
  info.fileCount = 1;
  unsigned char* images[1] = {tiny};
  unsigned char* prefixes[1] = {tiny};
  struct Case {
    const char* name;
    uint32_t isSRecord;
    unsigned long length, prefix;
    unsigned long flashType;
  };
  // Two prefix and length halves of 2^31 sum to exactly 2^32. 8388607 × 510 sector-rounds to
  // 0xFFFFFE00, with no block boundary after it. S-record buffers are tripled: 0x60000000 rounds
  // to 1616929280 bytes, and three times that exceeds 2^32.
  const std::vector<Case> cases = {
      {"length 2^32 - 1", 0, kMax32, 0, kRow4},
      {"length + prefix wraps", 0, 0x80000000ul, 0x80000000ul, kRow4},
      {"block rounding", 0, 8388607ul * 510, 0, kRow4},
      {"tripling", 1, 0x60000000ul, 0, kRow4},
      {"tripling with prefix", 1, 0x30000000ul, 0x30000000ul, kRow4},
      {"unknown flash type", 0, 100, 0, FLASH_TYPE_UNKNOWN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // tiny serves as both image and prefix; only the sizes change between cases.
    info.isSRecord[0] = k.isSRecord;
    unsigned long lengths[1] = {k.length};
    unsigned long prefixLengths[1] = {k.prefix};
    PreparedFileSet set;
    EXPECT_EQ(PrepareFileImages(k.flashType, images, lengths, prefixes, prefixLengths, &info, &set),
              PROGRAM_MEDIA_NO_IMAGE_BUFFER);
    EXPECT_EQ(OutstandingAllocations(), before);
  }
  // Where unsigned long has 64 bits, a length of 2^32 + 10 must be refused rather than cut to 10.
  if constexpr (sizeof(unsigned long) > 4) {
    unsigned long lengths[1] = {static_cast<unsigned long>(0x100000000ull + 10)};
    unsigned long prefixLengths[1] = {0};
    PreparedFileSet set;
    EXPECT_EQ(PrepareFileImages(kRow4, images, lengths, prefixes, prefixLengths, &info, &set),
              PROGRAM_MEDIA_NO_IMAGE_BUFFER);
  }
}

// An S1 record whose data field is the given text itself: the scan decodes any
// character as a digit, and it finds the records inside the text too.
std::string WrapRecord(std::string inner) {
  while (inner.size() % 6 != 0) inner += '0';
  // The count covers two address bytes, the data bytes and one checksum byte. Padding to a
  // multiple of 6 characters keeps the data a whole number of 3-byte words.
  const uint8_t count = static_cast<uint8_t>(3 + inner.size() / 2);
  uint8_t sum = count;
  // The address bytes are zero, so only count and data add to the sum whose ones' complement is
  // the checksum.
  for (size_t k = 0; k < inner.size(); k += 2)
    sum += HexDigit(inner[k]) << 4 | HexDigit(inner[k + 1]);
  char head[9], tail[3];
  // Eight characters plus the terminator.
  std::snprintf(head, sizeof head, "S1%02X0000", count);
  std::snprintf(tail, sizeof tail, "%02X", uint8_t(255 - sum));
  return head + inner + tail;
}

// Nested records yield more data than three times the text; the conversion
// stops at the end of the buffer instead of running past it.
TEST(PrepareFileImages, NestedRecordsCannotOverrunTheBuffer) {
  // Starts from an empty S1 record and wraps it until the text reaches 480 characters, each layer
  // containing all the ones before it.
  std::string nested = S1(0, {});
  while (nested.size() < 480) nested = WrapRecord(nested);
  std::string text = S0(1);
  for (int k = 0; k < 100; ++k) text += nested;

  // Converted without a limit, the text gives far more than its buffer holds.
  const size_t buffer = 3 * *BlockRound(static_cast<uint32_t>(text.size()), kGeometry4);
  std::vector<uint8_t> unlimited(4 * buffer);
  size_t length = 0;
  FileVersion version;
  bool found = false;
  // Converting into four times that space succeeds and reports the real output length.
  ASSERT_EQ(ConvertSRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                            unlimited.data(), unlimited.size(), &length, &version, &found),
            SRecordResult::kOk);
  ASSERT_GT(length, buffer);

  const size_t before = OutstandingAllocations();
  FileSetFixture f;
  f.addSRecord(text);
  PreparedFileSet set;
  // With only the real buffer, the conversion has to fail as a bad file rather than write past it.
  EXPECT_EQ(f.prepare(&set), PROGRAM_MEDIA_BAD_FILE);
  EXPECT_EQ(OutstandingAllocations(), before);
}

// Each test gets a fresh player_, whose reserved size decides what CheckSystemCapacity accepts.
class CapacityTest : public ::testing::Test {
 protected:
  test::TempPlayer player_;
};

// Reserved kilobytes round up to whole 16384-byte blocks, and the files' block total must be
// strictly below them. One block fails against 16 KB (one block) and passes at 17 KB; a zero or
// absent reserved size fails.
TEST_F(CapacityTest, StrictlyBelowTheReservedBlocks) {
  // 512 packed bytes and 16384 packed bytes are one block each (16384 is
  // sector-rounded again to 16896 bytes: two blocks).
  const uint32_t oneBlock[2] = {512, 0};
  const uint32_t threeBlocks[2] = {512, 16384};
  struct Case {
    std::optional<uint32_t> kilobytes;
    const uint32_t* lengths;
    PROGRAM_MEDIA_STATUS status;
  };
  for (const Case& k :
       {Case{16, oneBlock, PROGRAM_MEDIA_NO_CAPACITY},
        Case{17, oneBlock, PROGRAM_MEDIA_OK},  // 17 KB: 2 blocks
        Case{32, oneBlock, PROGRAM_MEDIA_OK}, Case{48, threeBlocks, PROGRAM_MEDIA_NO_CAPACITY},
        Case{49, threeBlocks, PROGRAM_MEDIA_OK}, Case{0, oneBlock, PROGRAM_MEDIA_NO_CAPACITY},
        Case{std::nullopt, oneBlock, PROGRAM_MEDIA_NO_CAPACITY}}) {
    SCOPED_TRACE(k.kilobytes.value_or(12345));
    player_.setReservedKilobytes(k.kilobytes);
    EXPECT_EQ(CheckSystemCapacity(kRow4, k.lengths, 2), k.status);
  }
}

TEST_F(CapacityTest, NoRegistryUnknownTypeOrHugeTotal) {
  const uint32_t nothing[1] = {0};
  // No registry file at all: nothing fits, not even an empty set.
  EXPECT_EQ(CheckSystemCapacity(kRow4, nothing, 1), PROGRAM_MEDIA_NO_CAPACITY);

  player_.setReservedKilobytes(4000000);  // about 244,000 blocks
  EXPECT_EQ(CheckSystemCapacity(kRow4, nothing, 1), PROGRAM_MEDIA_OK);
  // An unknown flash type has no block size and is refused even with room to spare.
  EXPECT_EQ(CheckSystemCapacity(FLASH_TYPE_UNKNOWN, nothing, 1), PROGRAM_MEDIA_NO_CAPACITY);
  // Twelve lengths that each round to almost 4 GiB: the total is refused.
  uint32_t huge[12];
  // Each length sector-rounds to 2155839488 bytes, already a whole number of blocks, so the twelve
  // sum far past 2^32 and must not wrap into a small total.
  for (uint32_t& length : huge) length = 0x7FFF0000;
  EXPECT_EQ(CheckSystemCapacity(kRow4, huge, 12), PROGRAM_MEDIA_NO_CAPACITY);
  uint32_t wraps[12];
  // kMax32 cannot be sector-rounded at all.
  for (uint32_t& length : wraps) length = kMax32;
  EXPECT_EQ(CheckSystemCapacity(kRow4, wraps, 12), PROGRAM_MEDIA_NO_CAPACITY);
}

// This overload takes the prepared files' lengths and sector-rounds each again, giving 4 blocks in
// all; 64 KB is exactly 4 blocks and fails, while 65 KB rounds up to 5.
TEST_F(CapacityTest, PreparedSetIsCheckedByItsProgrammedLengths) {
  FileSetFixture f;
  f.addSRecord(kExample);                       // 24 bytes: 1 block
  f.add(std::vector<uint8_t>(16 * 510, 3), 0);  // 8192 bytes: 1 block
  f.add(std::vector<uint8_t>(33 * 510, 3), 0);  // 16896 bytes: 2 blocks
  PreparedFileSet set;
  ASSERT_EQ(f.prepare(&set), PROGRAM_MEDIA_OK);
  player_.setReservedKilobytes(64);  // 4 blocks
  EXPECT_EQ(CheckSystemCapacity(kRow4, set), PROGRAM_MEDIA_NO_CAPACITY);
  player_.setReservedKilobytes(65);  // 5 blocks
  EXPECT_EQ(CheckSystemCapacity(kRow4, set), PROGRAM_MEDIA_OK);
}

}  // namespace
}  // namespace vlyn
