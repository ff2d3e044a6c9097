// vlynctl's own read-only view of a NAND flash, built from raw 528-byte pages:
// the block classes the library's scan gives, refined by file letter and by
// data blocks that carry a logical block number; the system area; the version
// stamps; and the data drive reassembled from its logical blocks.
//
// The same view is built from a player (pages read through the library's
// transport exports) and from a dump file (no player, no library device path):
// a dump is evidence that must stay unchanged, and the library's scan both
// needs a device and writes (it clears the blocks in front of the CIS block),
// so inspecting a dump follows the scan's rules without carrying them out.
#ifndef VLYNCTL_FLASH_VIEW_H
#define VLYNCTL_FLASH_VIEW_H

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"

namespace vlynctl {

struct FlashGeometry {
  uint32_t pagesPerBlock;
  uint32_t blockCount;
  uint32_t logicalBlockCount;
};

// Rows 0..35 of the flash geometry table; nullopt for 36 and above.
std::optional<FlashGeometry> GeometryOf(uint32_t flashType);

// Reads `count` raw pages (at most one block's worth, within one block) from
// page `page` into out (count × 528 bytes).
using PageReader = std::function<bool(uint32_t page, uint32_t count, unsigned char* out)>;

enum class BlockClass : uint8_t {
  kUnusable,    // bad, or cleared in front of the CIS block
  kCis,         // the CIS block
  kSystem,      // system block of no listed file (or of the letter 'P')
  kSystemFile,  // system block of file `letter`
  kData,        // good block carrying a logical block number
  kFree,        // erased good block
};

struct BlockEntry {
  BlockClass cls = BlockClass::kFree;
  char letter = 0;       // kSystemFile, kSystem of 'P'
  uint32_t logical = 0;  // kData
};

struct SystemFileStamp {
  char letter;
  uint32_t firstBlock;
  Version version;
};

struct FlashView {
  uint32_t flashType = 36;
  FlashGeometry geometry{};
  std::vector<BlockEntry> blocks;
  std::optional<uint32_t> cisBlock;
  uint32_t systemAreaStart = 0;
  uint32_t systemBlockCount = 0;       // system blocks in the tail, as the library counts them
  uint32_t reservedBlocks = 0;         // from "TotalKiloBytesReserved" (0: not configured)
  std::vector<SystemFileStamp> files;  // first block at or above the area start, per letter

  uint32_t count(BlockClass cls) const;
};

// Builds the view. `reservedKb` is "TotalKiloBytesReserved" (nullopt: not
// configured; the system area is then the tail run of system blocks).
std::optional<FlashView> BuildFlashView(uint32_t flashType, const PageReader& read,
                                        std::optional<uint32_t> reservedKb, std::string* error);

// The view as JSON and as summary lines.
nlohmann::json SummaryJson(const FlashView& view);
std::vector<std::string> SummaryLines(const FlashView& view);

// The version stamped for `letter`, when the view found its first block.
std::optional<Version> StampedVersion(const FlashView& view, char letter);

// Writes the data drive's FAT partition (from the boot sector on) reassembled
// from the logical blocks into `out`. Returns false with a message when the
// flash holds no data drive.
bool ExportDataDrive(const FlashView& view, const PageReader& read, const std::string& out,
                     std::string* error, std::string* note);

// Writes the raw pages of blocks [first, end) to `out` in page order.
bool WriteRawBlocks(const FlashView& view, const PageReader& read, uint32_t first, uint32_t end,
                    const std::string& out, std::string* error,
                    const std::function<void(double)>& progress);

}  // namespace vlynctl

#endif  // VLYNCTL_FLASH_VIEW_H
