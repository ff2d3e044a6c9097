// Fixtures for the programming and formatting tests on the emulated player: a
// file set held in memory, a player with its flash, and readers of flash.img.
#ifndef VLYN_TESTS_PROGRAM_FLASH_FIXTURE_H
#define VLYN_TESTS_PROGRAM_FLASH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/program/srecord.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {

using ByteVector = std::vector<uint8_t>;

// flash.img, or its tail from block `firstBlock` on.
struct FlashImage {
  ByteVector bytes;
  uint32_t firstBlock = 0;
  friend bool operator==(const FlashImage&, const FlashImage&) = default;
};

// A firmware file set as a host hands it to the programming calls.
class FileSetInput {
 public:
  FileSetInput() = default;
  FileSetInput(const FileSetInput&) = delete;
  FileSetInput& operator=(const FileSetInput&) = delete;

  // Appends a file (a binary or S-record image and, for S-record files, an
  // optional prefix).
  void add(char letter, bool sRecord, ByteVector image, ByteVector prefix = {});

  BinaryFilesInformation info{};
  unsigned char** images() { return imagePtrs_.data(); }
  unsigned long* lengths() { return lengths_.data(); }
  unsigned char** prefixes() { return prefixPtrs_.data(); }
  unsigned long* prefixLengths() { return prefixLengths_.data(); }
  uint32_t count() const { return info.fileCount; }

 private:
  void refresh();
  std::vector<ByteVector> images_, prefixes_;
  std::vector<unsigned char*> imagePtrs_, prefixPtrs_;
  std::vector<unsigned long> lengths_, prefixLengths_;
};

// The sample set of tools/firmware-sample (P, B, D, F, M, L; boot file 1).
void LoadSampleSet(FileSetInput* set);
// A tagged binary of `length` bytes whose version words are w1..w4.
ByteVector VersionedBinary(size_t length, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4,
                           uint8_t seed);

// A player directory for one flash type, opened in normal mode, with the
// reserved size in kilobytes. The destructor releases the drive's buffers and
// closes the connection.
class ProgramPlayer {
 public:
  ProgramPlayer(uint32_t flashType, uint32_t reservedKilobytes,
                nlohmann::json extra = nlohmann::json::object());
  ~ProgramPlayer();
  ProgramPlayer(const ProgramPlayer&) = delete;
  ProgramPlayer& operator=(const ProgramPlayer&) = delete;

  const TempPlayer& player() const { return player_; }
  const FlashGeometry& row() const { return flashGeometryTable[type_]; }
  uint32_t blockBytesRaw() const { return row().pagesPerBlock * 528; }
  unsigned long* types() { return types_; }
  bool opened() const { return opened_; }

  // Closes, rewrites player.json with `extra` merged into the base settings,
  // and opens again (the drive's map stays as it was).
  bool reopen(const nlohmann::json& extra);

  // flash.img from block `firstBlock` to its end.
  FlashImage image(uint32_t firstBlock = 0) const;
  // Raw page `page` of `block` (528 bytes) out of an image.
  ByteVector page(const FlashImage& image, uint32_t block, uint32_t page) const;
  // Spare byte `k` of page `page` of `block`.
  uint8_t spare(const FlashImage& image, uint32_t block, uint32_t page, uint32_t k) const;
  // The 512 data bytes of `count` pages from page 0 of `block`.
  ByteVector blockData(const FlashImage& image, uint32_t block, uint32_t count) const;
  // True when page 0 carries the system magic and page 1 'M' and `letter`.
  bool holdsLetter(const FlashImage& image, uint32_t block, uint8_t letter) const;
  // True when pages 0 and 1 carry all-zero spare areas.
  bool retired(const FlashImage& image, uint32_t block) const;

 private:
  nlohmann::json config(const nlohmann::json& extra) const;
  uint32_t type_;
  TempPlayer player_;
  unsigned long types_[1];
  bool opened_ = false;
};

// Checks that every file of `set` with an image lies in the system area of
// `image` (from block `areaStart` up), in set order, each block in system form
// with the file's letter and byte for byte its system image; blocks between
// them may be retired or belong to other files. With `stamped`, the first block
// of each file carries its version in pages 2-5. `blocksUsed`, when given,
// receives every block found.
::testing::AssertionResult FilesInSystemArea(const ProgramPlayer& player, const FlashImage& image,
                                             FileSetInput& set, uint32_t areaStart, bool stamped,
                                             std::vector<uint32_t>* blocksUsed = nullptr);

// The buffers drive 0 keeps between calls: its staging buffer and its map
// (0, 1 or 2).
size_t KeptDriveBuffers();

// Runs `call` and checks that it gave back every buffer it obtained, apart from
// those drive 0 keeps between calls; returns what `call` returned.
template <typename Call>
auto CountedCall(Call call) -> decltype(call()) {
  const size_t before = platform::OutstandingAllocations() - KeptDriveBuffers();
  const auto result = call();
  EXPECT_EQ(platform::OutstandingAllocations() - KeptDriveBuffers(), before);
  return result;
}

}  // namespace vlyn::test

#endif  // VLYN_TESTS_PROGRAM_FLASH_FIXTURE_H
