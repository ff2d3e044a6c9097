// Looking into an emulated player's media from outside: what the player
// directory's flash.img, card.img and trace.log hold, for tests and tools.
//
// Every function takes the player directory's path, only reads, and never
// creates a file: a missing file or a range beyond its end gives no value.
#ifndef VLYN_EMU_INSPECT_H
#define VLYN_EMU_INSPECT_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vlyn::emu::inspect {

inline constexpr uint32_t kRawPageBytes = 528;  // 512 data bytes, then 16 spare bytes
inline constexpr uint32_t kSectorBytes = 512;

using RawPage = std::array<uint8_t, kRawPageBytes>;
// Spare bytes 4-7 of a block's first page: data status, block status and the
// two bytes at 6-7 (block address, system magic or marker value).
using BlockTag = std::array<uint8_t, 4>;

// The flash geometry the player directory describes: player.json's flashType
// (11 when absent) and that row's pages per block and block count.
struct FlashLayout {
  uint32_t flashType = 0;
  uint32_t pagesPerBlock = 0;
  uint32_t blockCount = 0;
};
// player.json is read exactly as the player reads it: no value when the player
// would refuse it (not a regular file, too large, malformed, a bad key).
std::optional<FlashLayout> flashLayout(const std::filesystem::path& playerDir);

// Raw page number `page` (block * pagesPerBlock + page within the block).
std::optional<RawPage> readPage(const std::filesystem::path& playerDir, uint32_t page);
// `count` consecutive raw pages from `firstPage`, 528 bytes each.
std::optional<std::vector<uint8_t>> readPages(const std::filesystem::path& playerDir,
                                              uint32_t firstPage, uint32_t count);
// Page `pageInBlock` of `block`, with the geometry of flashLayout().
std::optional<RawPage> readBlockPage(const std::filesystem::path& playerDir, uint32_t block,
                                     uint32_t pageInBlock);

// The tag of `block`, with the given pages per block or those of flashLayout().
std::optional<BlockTag> blockTag(const std::filesystem::path& playerDir, uint32_t block,
                                 uint32_t pagesPerBlock);
std::optional<BlockTag> blockTag(const std::filesystem::path& playerDir, uint32_t block);

// `count` sectors of card.img from `firstSector`, 512 bytes each.
std::optional<std::vector<uint8_t>> readCardSectors(const std::filesystem::path& playerDir,
                                                    uint32_t firstSector, uint32_t count);

// The lines of trace.log without their line ends; none when it is missing.
std::vector<std::string> traceLines(const std::filesystem::path& playerDir);

}  // namespace vlyn::emu::inspect

#endif  // VLYN_EMU_INSPECT_H
