// The sample firmware set from tools/firmware-sample: versions as its manifest
// lists them, and every file builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/program/file_set.h"
#include "vlyn_platform/testing.h"

namespace {

// The directory comes from the VLYN_FIRMWARE_SAMPLE_DIR macro, so the sample set's location is
// fixed when the test is built.
const std::filesystem::path kSampleDir = VLYN_FIRMWARE_SAMPLE_DIR;

// Reads the whole file as bytes. If the file cannot be opened, the stream yields nothing and the
// result is an empty vector rather than an error.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads the manifest and every listed image and prefix. Each vector is indexed by file number in
// manifest order, which is also the order of the entries in info.
struct SampleSet {
  BinaryFilesInformation info{};
  std::vector<std::vector<uint8_t>> images, prefixes;
  // The pointer and length arrays are the C-style arguments the library calls take. They are
  // filled only once every file is loaded.
  std::vector<unsigned char*> imagePtrs, prefixPtrs;
  std::vector<unsigned long> lengths, prefixLengths;
  nlohmann::json manifest;

  SampleSet() {
    std::ifstream in(kSampleDir / "fileset.json");
    manifest = nlohmann::json::parse(in);
    info.bootFileNumber = manifest["bootFileNumber"];
    for (const auto& file : manifest["files"]) {
      // fileCount serves both as the next index and, after the loop, as the number of files.
      const uint32_t i = info.fileCount++;
      info.fileLetter[i] = static_cast<uint8_t>(file["letter"].get<std::string>()[0]);
      info.isSRecord[i] = file["isSRecord"];
      images.push_back(ReadAll(kSampleDir / file["image"].get<std::string>()));
      // A file with no "prefix" entry gets an empty vector, so its prefix length is 0.
      prefixes.push_back(file.contains("prefix")
                             ? ReadAll(kSampleDir / file["prefix"].get<std::string>())
                             : std::vector<uint8_t>{});
    }
    for (size_t i = 0; i < images.size(); ++i) {
      imagePtrs.push_back(images[i].data());
      lengths.push_back(images[i].size());
      prefixPtrs.push_back(prefixes[i].data());
      prefixLengths.push_back(prefixes[i].size());
    }
  }
};

// VlynGetFileVersion fills two pairs per file: fileVersion12 holds manifest words 0 and 1, and
// fileVersion34 holds words 2 and 3.
TEST(SampleFirmwareSet, VersionsMatchTheManifest) {
  SampleSet set;
  ASSERT_GE(set.info.fileCount, 4u);
  ASSERT_EQ(VlynGetFileVersion(set.imagePtrs.data(), set.lengths.data(), &set.info),
            PROGRAM_MEDIA_OK);
  for (uint32_t i = 0; i < set.info.fileCount; ++i) {
    const auto& version = set.manifest["files"][i]["version"];
    // Names the image in any failure message from this iteration.
    SCOPED_TRACE(set.manifest["files"][i]["image"].get<std::string>());
    EXPECT_EQ(set.info.fileVersion12[i].first, version[0]);
    EXPECT_EQ(set.info.fileVersion12[i].second, version[1]);
    EXPECT_EQ(set.info.fileVersion34[i].first, version[2]);
    EXPECT_EQ(set.info.fileVersion34[i].second, version[3]);
  }
}

TEST(SampleFirmwareSet, BuildsAndFitsAReservedArea) {
  vlyn::test::TempPlayer player;
  SampleSet set;
  // The baseline is taken after SampleSet is built, so only allocations made inside the block
  // below are counted.
  const size_t before = vlyn::platform::OutstandingAllocations();
  {
    // The inner scope destroys prepared before the final allocation check, so anything it holds
    // must be released by then.
    vlyn::PreparedFileSet prepared;
    ASSERT_EQ(
        vlyn::PrepareFileImages(11, set.imagePtrs.data(), set.lengths.data(), set.prefixPtrs.data(),
                                set.prefixLengths.data(), &set.info, &prepared),
        PROGRAM_MEDIA_OK);
    for (uint32_t i = 0; i < set.info.fileCount; ++i) {
      EXPECT_GT(prepared.files[i].length, 0u);
      const auto& version = set.manifest["files"][i]["version"];
      for (int w = 0; w < 4; ++w) EXPECT_EQ(prepared.files[i].version.words[w], version[w]);
    }
    // One block per file: six blocks fit below seven, not below six.
    player.setReservedKilobytes(6 * 16);
    // 6 * 16 = 96 kilobytes is reserved here, against 112 on the next call.
    EXPECT_EQ(vlyn::CheckSystemCapacity(11, prepared), PROGRAM_MEDIA_NO_CAPACITY);
    player.setReservedKilobytes(7 * 16);
    EXPECT_EQ(vlyn::CheckSystemCapacity(11, prepared), PROGRAM_MEDIA_OK);
  }
  // Every allocation made by preparing and checking the set has been released.
  EXPECT_EQ(vlyn::platform::OutstandingAllocations(), before);
}

}  // namespace
