/*
 * Reads a player directory's stored state for inspection: the flash geometry from player.json, raw
 * pages and block tags from flash.img, card sectors from card.img, and the lines of trace.log.
 * Every image read goes through ReadRange, which refuses any range not wholly inside the file, so
 * a missing or short image gives no value rather than partial bytes. Block-addressed reads first
 * get the layout from flashLayout to bound their block and page numbers.
 */
#include "vlyn_emu/inspect.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "player_config.h"
#include "vlyn/flash/geometry.h"

namespace vlyn::emu::inspect {
namespace {

// Reads `size` bytes at `offset` of `file`; no value when the file is missing or
// shorter than offset + size.
std::optional<std::vector<uint8_t>> ReadRange(const std::filesystem::path& file, uint64_t offset,
                                              uint64_t size) {
  std::error_code error;
  uint64_t fileSize = std::filesystem::file_size(file, error);
  // Comparing size with fileSize - offset, not offset + size with fileSize, cannot overflow; e.g.
  // offset 10, size 8 in a 16-byte file: 8 > 6, no value.
  if (error || offset > fileSize || size > fileSize - offset) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A read cut short, e.g. by the file shrinking after file_size, still gives no value.
  if (static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<FlashLayout> flashLayout(const std::filesystem::path& playerDir) {
  // player.json is read as the player reads it; a missing one means the defaults.
  bool missing = false;
  std::optional<PlayerConfig> config = ReadPlayerConfig(playerDir, &missing, nullptr);
  // Only a player.json that exists but cannot be read fails; a missing one falls through to the
  // default type.
  if (!config && !missing) return std::nullopt;
  const uint32_t type = config ? config->flashType : PlayerConfig{}.flashType;
  // The bound check keeps out-of-range types from reaching GeometryFor.
  const FlashGeometry* row = type < FLASH_TYPE_COUNT ? GeometryFor(type) : nullptr;
  if (row == nullptr) return std::nullopt;
  return FlashLayout{type, row->pagesPerBlock, row->blockCount};
}

std::optional<std::vector<uint8_t>> readPages(const std::filesystem::path& playerDir,
                                              uint32_t firstPage, uint32_t count) {
  // Widening to 64 bits keeps firstPage * kRawPageBytes from wrapping for large page numbers.
  return ReadRange(playerDir / "flash.img", uint64_t{firstPage} * kRawPageBytes,
                   uint64_t{count} * kRawPageBytes);
}

std::optional<RawPage> readPage(const std::filesystem::path& playerDir, uint32_t page) {
  auto bytes = readPages(playerDir, page, 1);
  if (!bytes) return std::nullopt;
  RawPage raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return raw;
}

std::optional<RawPage> readBlockPage(const std::filesystem::path& playerDir, uint32_t block,
                                     uint32_t pageInBlock) {
  auto layout = flashLayout(playerDir);
  if (!layout || pageInBlock >= layout->pagesPerBlock || block >= layout->blockCount) {
    return std::nullopt;
  }
  // For example, block 2 with 32 pages per block and pageInBlock 5 reads page 69.
  return readPage(playerDir, block * layout->pagesPerBlock + pageInBlock);
}

std::optional<BlockTag> blockTag(const std::filesystem::path& playerDir, uint32_t block,
                                 uint32_t pagesPerBlock) {
  // Reads bytes 516 to 519 of the block's first raw page; no block bound is checked here, only the
  // file's end.
  uint64_t at = (uint64_t{block} * pagesPerBlock) * kRawPageBytes + 512 + 4;
  auto bytes = ReadRange(playerDir / "flash.img", at, 4);
  if (!bytes) return std::nullopt;
  return BlockTag{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

std::optional<BlockTag> blockTag(const std::filesystem::path& playerDir, uint32_t block) {
  auto layout = flashLayout(playerDir);
  if (!layout || block >= layout->blockCount) return std::nullopt;
  return blockTag(playerDir, block, layout->pagesPerBlock);
}

std::optional<std::vector<uint8_t>> readCardSectors(const std::filesystem::path& playerDir,
                                                    uint32_t firstSector, uint32_t count) {
  return ReadRange(playerDir / "card.img", uint64_t{firstSector} * kSectorBytes,
                   uint64_t{count} * kSectorBytes);
}

std::vector<std::string> traceLines(const std::filesystem::path& playerDir) {
  std::vector<std::string> lines;
  std::ifstream in(playerDir / "trace.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF lines; a missing trace.log gives an empty list.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vlyn::emu::inspect
