#include "vlyn/flash/ecc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ecc_reference.h"

namespace vlyn {
namespace {

using Bytes3 = std::array<unsigned char, 3>;

Bytes3 Ecc(const std::array<unsigned char, 256>& data) {
  Bytes3 out{};
  ComputeEcc256(data.data(), out.data());
  return out;
}

std::array<unsigned char, 256> OneByte(size_t index, unsigned char value) {
  std::array<unsigned char, 256> d{};
  d[index] = value;
  return d;
}

struct KnownCase {
  const char* name;
  std::array<unsigned char, 256> data;
  Bytes3 ecc;
};

std::vector<KnownCase> KnownCases() {
  std::array<unsigned char, 256> ones;
  ones.fill(0xFF);
  std::array<unsigned char, 256> ramp;
  for (size_t i = 0; i < 256; ++i) ramp[i] = static_cast<unsigned char>(i);
  std::array<unsigned char, 256> abc{};
  std::memcpy(abc.data(), "abc", 3);

  return {
      {"zeros", {}, {0xFF, 0xFF, 0xFF}},
      {"all 0xFF", ones, {0xFF, 0xFF, 0xFF}},
      {"0x00..0xFF", ramp, {0xFF, 0xFF, 0xFF}},
      {"byte0=01", OneByte(0, 0x01), {0xAA, 0xAA, 0xAB}},
      {"byte0=02", OneByte(0, 0x02), {0xAA, 0xAA, 0xA7}},
      {"byte0=80", OneByte(0, 0x80), {0xAA, 0xAA, 0x57}},
      {"byte1=01", OneByte(1, 0x01), {0xA9, 0xAA, 0xAB}},
      {"byte16=01", OneByte(16, 0x01), {0xAA, 0xA9, 0xAB}},
      {"byte128=01", OneByte(128, 0x01), {0xAA, 0x6A, 0xAB}},
      {"abc", abc, {0xFC, 0xFF, 0xC3}},
  };
}

TEST(ComputeEcc256, KnownVectors) {
  for (const KnownCase& c : KnownCases()) {
    EXPECT_EQ(Ecc(c.data), c.ecc) << c.name;
    Bytes3 ref{};
    test::ReferenceEcc256(c.data.data(), ref.data());
    EXPECT_EQ(ref, c.ecc) << "reference, " << c.name;
  }
}

// Every single set bit at every position: each line and column parity is
// exercised on its own.
TEST(ComputeEcc256, EverySingleBitMatchesReference) {
  for (size_t i = 0; i < 256; ++i) {
    for (int b = 0; b < 8; ++b) {
      const auto d = OneByte(i, static_cast<unsigned char>(1u << b));
      Bytes3 ref{};
      test::ReferenceEcc256(d.data(), ref.data());
      ASSERT_EQ(Ecc(d), ref) << "byte " << i << " bit " << b;
    }
  }
}

TEST(ComputeEcc256, RandomBlocksMatchReference) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> buffer(256 + 8);
  for (int round = 0; round < 20000; ++round) {
    // Unaligned starts too: the data is read in words.
    const size_t offset = size_t(round % 8);
    for (auto& v : buffer) v = static_cast<unsigned char>(byte(rng));
    if (round % 5 == 0) {  // sparse blocks
      for (size_t i = 0; i < buffer.size(); ++i) {
        if (byte(rng) < 240) buffer[i] = 0;
      }
    }
    Bytes3 fast{}, ref{};
    ComputeEcc256(buffer.data() + offset, fast.data());
    test::ReferenceEcc256(buffer.data() + offset, ref.data());
    ASSERT_EQ(fast, ref) << "round " << round;
  }
}

// Every implementation the build carries that this processor runs gives the
// same bytes as the reference, on the known vectors above and on random
// blocks, aligned or not.
TEST(ComputeEcc256, EveryImplementationMatchesReference) {
  const auto variants = EccVariants();
  ASSERT_FALSE(variants.empty());
  EXPECT_EQ(variants.back().feature, nullptr) << "the last one needs no processor feature";
  std::vector<std::array<unsigned char, 256>> blocks;
  blocks.push_back({});
  blocks.back().fill(0xFF);
  for (size_t i = 0; i < 256; ++i) {
    blocks.push_back(OneByte(i, static_cast<unsigned char>(1u << (i % 8))));
  }
  std::mt19937 rng(97);
  for (int round = 0; round < 500; ++round) {
    std::array<unsigned char, 256> d;
    for (auto& v : d) v = static_cast<unsigned char>(rng());
    blocks.push_back(d);
  }
  std::vector<Bytes3> refs(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b)
    test::ReferenceEcc256(blocks[b].data(), refs[b].data());
  std::vector<unsigned char> shifted(512 + 64);
  for (const EccVariant& variant : variants) {
    if (!EccVariantSupported(variant)) continue;
    SCOPED_TRACE(variant.name);
    // Offsets up to 63: the widest implementations read 64-byte words.
    for (size_t b = 0; b < blocks.size(); ++b) {
      Bytes3 out{};
      const size_t offset = b % 64;
      std::memcpy(shifted.data() + offset, blocks[b].data(), 256);
      variant.compute(shifted.data() + offset, out.data());
      ASSERT_EQ(out, refs[b]) << "block " << b;
    }
    for (const KnownCase& c : KnownCases()) {
      Bytes3 out{};
      variant.compute(c.data.data(), out.data());
      EXPECT_EQ(out, c.ecc) << c.name;
    }
    // The page form: block b is the first half, block b + 1 the second; the
    // second half's code comes first.
    for (size_t b = 0; b + 1 < blocks.size(); ++b) {
      const size_t offset = (b * 7) % 64;
      std::memcpy(shifted.data() + offset, blocks[b].data(), 256);
      std::memcpy(shifted.data() + offset + 256, blocks[b + 1].data(), 256);
      std::array<unsigned char, 6> out{};
      variant.computePage(shifted.data() + offset, out.data());
      ASSERT_EQ(Bytes3({out[0], out[1], out[2]}), refs[b + 1]) << "page " << b;
      ASSERT_EQ(Bytes3({out[3], out[4], out[5]}), refs[b]) << "page " << b;
    }
  }
  // The portable implementation always runs.
  EXPECT_TRUE(EccVariantSupported(variants.back()));
}

// The selected page form gives, for every page, the two codes the spare area
// stores: bytes 256..511 first, then bytes 0..255.
TEST(ComputeEccPage, MatchesTwoHalfCodesInSpareOrder) {
  std::mt19937 rng(4711);
  std::vector<unsigned char> buffer(512 + 64);
  for (int round = 0; round < 2000; ++round) {
    for (auto& v : buffer) v = static_cast<unsigned char>(rng());
    if (round % 3 == 0) {  // one half blank, as erased flash reads
      std::fill_n(buffer.begin() + 256 * (round % 2), 256 + 64, 0xFF);
    }
    const unsigned char* page = buffer.data() + round % 64;
    std::array<unsigned char, 6> out{};
    ComputeEccPage(page, out.data());
    Bytes3 first{}, second{};
    test::ReferenceEcc256(page, first.data());
    test::ReferenceEcc256(page + 256, second.data());
    ASSERT_EQ(Bytes3({out[0], out[1], out[2]}), second) << "round " << round;
    ASSERT_EQ(Bytes3({out[3], out[4], out[5]}), first) << "round " << round;
    Bytes3 viaHalves{};
    ComputeEcc256(page + 256, viaHalves.data());
    ASSERT_EQ(viaHalves, second) << "round " << round;
  }
}

// The feature lists: every listed feature is needed, an unknown name is never
// taken as present, and no list means no requirement.
TEST(EccVariantSupported, FeatureLists) {
  auto supported = [](const char* features) {
    return EccVariantSupported(EccVariant{"probe", nullptr, nullptr, features});
  };
  EXPECT_TRUE(supported(nullptr));
  EXPECT_FALSE(supported(""));
  EXPECT_FALSE(supported("no-such-feature"));
#if defined(__x86_64__)
  EXPECT_TRUE(supported("sse2"));  // part of x86-64
  EXPECT_FALSE(supported("sse2,no-such-feature"));
  EXPECT_FALSE(supported("no-such-feature,sse2"));
  EXPECT_FALSE(supported("sse2,"));
#endif
  // A variant runs exactly when each feature it lists is there on its own.
  for (const EccVariant& variant : EccVariants()) {
    if (variant.feature == nullptr) continue;
    SCOPED_TRACE(variant.name);
    const std::string list = variant.feature;
    bool all = true;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = std::min(list.find(',', start), list.size());
      all = all && supported(list.substr(start, comma - start).c_str());
      start = comma + 1;
    }
    EXPECT_EQ(EccVariantSupported(variant), all);
  }
}

TEST(EncodeBlockAddress, KnownVectors) {
  struct Case {
    unsigned int block;
    unsigned char low, high;
  };
  const Case cases[] = {
      {0, 0x10, 0x01}, {1, 0x10, 0x02}, {999, 0x17, 0xCF}, {1023, 0x17, 0xFF}, {1024, 0x10, 0x01},
  };
  for (const Case& c : cases) {
    const uint16_t v = EncodeBlockAddress(c.block);
    EXPECT_EQ(v & 0xFF, c.low) << c.block;
    EXPECT_EQ(v >> 8, c.high) << c.block;
  }
}

TEST(EncodeBlockAddress, MatchesReferenceEvenParityAndIgnoresHighBits) {
  for (unsigned int b = 0; b < 1024; ++b) {
    const uint16_t v = EncodeBlockAddress(b);
    ASSERT_EQ(v, test::ReferenceBlockAddress(b)) << b;
    ASSERT_EQ(__builtin_popcount(v) % 2, 0) << b;
    ASSERT_EQ(EncodeBlockAddress(b + 1024), v) << b;
    ASSERT_EQ(EncodeBlockAddress(b | 0xFFFFFC00u), v) << b;
  }
}

}  // namespace
}  // namespace vlyn
