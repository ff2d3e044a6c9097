/*
 * Test support for flash programming. FileSetInput gathers files with their letters, S-record
 * flags and prefixes, and keeps the pointer and length arrays that PrepareFileImages takes in step
 * with them; LoadSampleSet fills one from a JSON manifest. ProgramPlayer configures a test player
 * for one flash type and reserved size, opens the driver, and reads the player's flash.img dump as
 * 528-byte pages of 512 data bytes and 16 spare bytes. FilesInSystemArea rebuilds the expected
 * images with PrepareFileImages and walks that dump to check each file's blocks, erased pages and
 * version stamp.
 */
#include "flash_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "srec_fixtures.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/program/file_set.h"

namespace vlyn::test {
namespace {

// Opening at the end lets tellg give the size. The result is empty when the file cannot be opened
// or from lies past its end; otherwise it holds the bytes from offset from onward.
ByteVector ReadWhole(const std::filesystem::path& path, size_t from = 0) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const size_t size = size_t(in.tellg());
  if (from > size) return {};
  ByteVector bytes(size - from);
  in.seekg(std::streamoff(from));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

}  // namespace

void FileSetInput::add(char letter, bool sRecord, ByteVector image, ByteVector prefix) {
  // The new file's slot is the old fileCount. refresh() then rebuilds all four arrays so they line
  // up with images_ and prefixes_ again.
  const uint32_t i = info.fileCount++;
  info.fileLetter[i] = uint8_t(letter);
  info.isSRecord[i] = sRecord ? 1 : 0;
  images_.push_back(std::move(image));
  prefixes_.push_back(std::move(prefix));
  refresh();
}

void FileSetInput::refresh() {
  imagePtrs_.clear();
  prefixPtrs_.clear();
  lengths_.clear();
  prefixLengths_.clear();
  for (size_t i = 0; i < images_.size(); ++i) {
    imagePtrs_.push_back(images_[i].data());
    lengths_.push_back(images_[i].size());
    prefixPtrs_.push_back(prefixes_[i].data());
    prefixLengths_.push_back(prefixes_[i].size());
  }
}

void LoadSampleSet(FileSetInput* set) {
  // The directory comes from the VLYN_FIRMWARE_SAMPLE_DIR macro.
  const std::filesystem::path dir = VLYN_FIRMWARE_SAMPLE_DIR;
  std::ifstream in(dir / "fileset.json");
  const nlohmann::json manifest = nlohmann::json::parse(in);
  for (const auto& file : manifest["files"]) {
    // Only the first character of letter is used, and a file counts as S-record only when
    // isSRecord is 1. A missing prefix key gives an empty prefix, and an unreadable file gives an
    // empty image.
    set->add(file["letter"].get<std::string>()[0], file["isSRecord"].get<int>() == 1,
             ReadWhole(dir / file["image"].get<std::string>()),
             file.contains("prefix") ? ReadWhole(dir / file["prefix"].get<std::string>())
                                     : ByteVector{});
  }
  set->info.bootFileNumber = manifest["bootFileNumber"];
}

ByteVector VersionedBinary(size_t length, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4,
                           uint8_t seed) {
  // Scrambles every byte except the last 15, which keep what TaggedBinary wrote; seed varies the
  // scrambled content.
  ByteVector bytes = TaggedBinary(length, w1, w2, w3, w4);
  for (size_t i = 0; i + 15 < bytes.size(); ++i) bytes[i] = uint8_t(bytes[i] * 7 + seed);
  return bytes;
}

ProgramPlayer::ProgramPlayer(uint32_t flashType, uint32_t reservedKilobytes, nlohmann::json extra)
    : type_(flashType), player_(config(extra)), types_{flashType} {
  player_.setReservedKilobytes(reservedKilobytes);
  // opened_ records whether VlynOpenDriver succeeded; the destructor frees memory device 0 and
  // closes the driver either way.
  opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
}

ProgramPlayer::~ProgramPlayer() {
  VlynFreeMemoryDevice(0);
  VlynCloseDriver();
}

nlohmann::json ProgramPlayer::config(const nlohmann::json& extra) const {
  nlohmann::json config = {{"flashType", type_}};
  // update() lets keys in extra replace flashType; anything but an object is ignored.
  if (extra.is_object()) config.update(extra);
  return config;
}

bool ProgramPlayer::reopen(const nlohmann::json& extra) {
  // The driver is closed before the player is reconfigured, so the new settings take effect on the
  // next open.
  VlynCloseDriver();
  player_.configure(config(extra));
  opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
  return opened_;
}

FlashImage ProgramPlayer::image(uint32_t firstBlock) const {
  // Skips firstBlock blocks of pagesPerBlock 528-byte pages: with 32 pages, block 10 starts at
  // byte 10 × 32 × 528 = 168960.
  return FlashImage{
      ReadWhole(player_.file("flash.img"), size_t(firstBlock) * row().pagesPerBlock * 528),
      firstBlock};
}

ByteVector ProgramPlayer::page(const FlashImage& image, uint32_t block, uint32_t page) const {
  // Blocks before firstBlock and pages not wholly inside the dump give an empty page, which
  // callers treat as missing.
  if (block < image.firstBlock) return {};
  const size_t at = (size_t(block - image.firstBlock) * row().pagesPerBlock + page) * 528;
  if (at + 528 > image.bytes.size()) return {};
  return ByteVector(image.bytes.begin() + at, image.bytes.begin() + at + 528);
}

uint8_t ProgramPlayer::spare(const FlashImage& image, uint32_t block, uint32_t page,
                             uint32_t k) const {
  // Spare byte k sits at offset 512 + k of its page; at() throws std::out_of_range for positions
  // outside the dump.
  return image.bytes.at((size_t(block - image.firstBlock) * row().pagesPerBlock + page) * 528 +
                        512 + k);
}

// Concatenates the 512 data bytes of the first count pages, dropping spare bytes; any missing page
// makes the result empty.
ByteVector ProgramPlayer::blockData(const FlashImage& image, uint32_t block, uint32_t count) const {
  ByteVector data;
  for (uint32_t p = 0; p < count; ++p) {
    const ByteVector raw = page(image, block, p);
    if (raw.empty()) return {};
    data.insert(data.end(), raw.begin(), raw.begin() + 512);
  }
  return data;
}

// Fixed marker values in spare bytes 4–7 of page 0 and bytes 6–7 of page 1, the last of which must
// equal letter.
bool ProgramPlayer::holdsLetter(const FlashImage& image, uint32_t block, uint8_t letter) const {
  return spare(image, block, 0, 4) == 0 && spare(image, block, 0, 5) == 0 &&
         spare(image, block, 0, 6) == 0x51 && spare(image, block, 0, 7) == 0x5A &&
         spare(image, block, 1, 6) == 0x4D && spare(image, block, 1, 7) == letter;
}

// A block counts as retired only when all 16 spare bytes of its first two pages are zero.
bool ProgramPlayer::retired(const FlashImage& image, uint32_t block) const {
  for (uint32_t p = 0; p < 2; ++p) {
    for (uint32_t k = 0; k < 16; ++k) {
      if (spare(image, block, p, k) != 0) return false;
    }
  }
  return true;
}

::testing::AssertionResult FilesInSystemArea(const ProgramPlayer& player, const FlashImage& image,
                                             FileSetInput& set, uint32_t areaStart, bool stamped,
                                             std::vector<uint32_t>* blocksUsed) {
  PreparedFileSet prepared;
  const uint32_t type = player.row().index;
  // The set is prepared again, with the row index as flash type, to get the images the flash
  // should hold.
  if (PrepareFileImages(type, set.images(), set.lengths(), set.prefixes(), set.prefixLengths(),
                        &set.info, &prepared) != PROGRAM_MEDIA_OK) {
    return ::testing::AssertionFailure() << "the set does not build";
  }
  const uint32_t pagesPerBlock = player.row().pagesPerBlock;
  const uint32_t blockBytes = pagesPerBlock * 512;
  const uint32_t blockCount = player.row().blockCount;
  // cursor only moves forward, so files must lie in set order and each file's blocks in order;
  // blocks of other letters are skipped between them.
  uint32_t cursor = areaStart;
  for (uint32_t i = 0; i < set.count(); ++i) {
    const PreparedFile& file = prepared.files[i];
    // A file with no image takes no blocks.
    if (file.length == 0) continue;
    const uint8_t letter = set.info.fileLetter[i];
    // The programmed length rounds up to whole 512-byte pages, and those round up to whole blocks.
    const uint32_t pages = (file.length + 511) / 512;
    const uint32_t blocks = (pages + pagesPerBlock - 1) / pagesPerBlock;
    for (uint32_t k = 0; k < blocks; ++k, ++cursor) {
      while (cursor < blockCount && !player.holdsLetter(image, cursor, letter)) ++cursor;
      if (cursor >= blockCount) {
        return ::testing::AssertionFailure()
               << "file " << i << " ('" << char(letter) << "'): block " << k << " not found";
      }
      if (blocksUsed != nullptr) blocksUsed->push_back(cursor);
      uint32_t written = k + 1 < blocks ? pagesPerBlock : pages - k * pagesPerBlock;
      // A block programmed with a single page is expected to hold two, so two pages are compared.
      if (written == 1) written = 2;
      // Expected data for block k starts k full blocks into the prepared image.
      const ByteVector expected(file.image.data() + size_t(k) * blockBytes,
                                file.image.data() + size_t(k) * blockBytes + written * 512);
      if (player.blockData(image, cursor, written) != expected) {
        return ::testing::AssertionFailure()
               << "file " << i << " ('" << char(letter) << "'): block " << cursor << " differs";
      }
      for (uint32_t p = written; p < pagesPerBlock; ++p) {
        // When stamped, pages 2–5 of a file's first block carry the version words and are left out
        // of the erased-page check.
        if (p >= 2 && p <= 5 && k == 0 && stamped) continue;
        if (player.page(image, cursor, p) != ByteVector(528, 0xFF)) {
          return ::testing::AssertionFailure()
                 << "file " << i << ": page " << p << " of block " << cursor << " not erased";
        }
      }
      if (k == 0 && stamped) {
        for (uint32_t w = 0; w < 4; ++w) {
          // Version word w is read little-endian from spare bytes 6 and 7 of page 2 + w.
          const uint16_t value = uint16_t(player.spare(image, cursor, 2 + w, 6) |
                                          player.spare(image, cursor, 2 + w, 7) << 8);
          if (value != file.version.words[w]) {
            return ::testing::AssertionFailure() << "file " << i << ": version word " << w << " is "
                                                 << value << " in block " << cursor;
          }
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

size_t KeptDriveBuffers() {
  const FlashDrive* drive = DriveFor(0);
  // Counts which of drive 0's staging and map buffers are allocated, from 0 to 2.
  return (drive->staging() != nullptr ? 1 : 0) + (drive->map() != nullptr ? 1 : 0);
}

}  // namespace vlyn::test
