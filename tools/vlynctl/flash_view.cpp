/*
 * Classifies every block of a NAND flash from the spare bytes of its first two pages. It then
 * locates the system area at the top of the flash, reads the version stamps of the system files,
 * and can copy raw blocks or rebuild the FAT data drive from the logical blocks. BuildFlashView
 * runs the steps in order: geometry, Classify over the blocks in ascending order,
 * LocateSystemArea, then ReadStamps. The ascending order matters because blocks before the CIS
 * block are classified differently. All page access goes through a PageReader, so the same code
 * serves a player and a dump file.
 */
#include "flash_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "packets.h"
#include "report.h"

namespace vlynctl {
namespace {

constexpr unsigned char kSystemMagic[2] = {0x51, 0x5A};  // "QZ"
// Each zone of 1024 physical blocks carries logical numbers for 1000 logical blocks; Classify adds
// the zone's base to the decoded address.
constexpr uint32_t kZoneBlocks = 1024;
constexpr uint32_t kZoneLogicalBlocks = 1000;

// A raw page is kDataBytes of data followed by its spare bytes.
const unsigned char* Spare(const unsigned char* page) {
  return page + kDataBytes;
}

// The logical block number in a data page's block address field (spare bytes
// 6-7), or nullopt when the field is not a valid address (even parity over the
// 16 bits, 0x10 in the upper bits of the first byte).
std::optional<uint32_t> DecodeBlockAddress(unsigned char low, unsigned char high) {
  if ((low & 0xF8) != 0x10) return std::nullopt;
  if (std::popcount(unsigned(low) | unsigned(high) << 8) % 2 != 0) return std::nullopt;
  // The low 3 bits of the first byte become bits 7-9, and the top 7 bits of the second byte become
  // bits 0-6. Example: 0x12, 0x35 have 2 + 4 set bits (even) and decode to 2 << 7 | 0x1A = 282.
  return uint32_t(low & 0x07) << 7 | uint32_t(high >> 1);
}

// Little-endian 16-bit read.
uint16_t Get16(const unsigned char* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Little-endian 32-bit read; the top byte is widened first so the shift by 24 is done unsigned.
uint32_t Get32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

bool IsSystemLike(const BlockEntry& e) {
  return e.cls == BlockClass::kSystem || e.cls == BlockClass::kSystemFile;
}

// The library's map counts data blocks as free (it cannot tell them apart).
bool IsFreeForScan(const BlockEntry& e) {
  return e.cls == BlockClass::kFree || e.cls == BlockClass::kData;
}

// Until the CIS block is found, a block is either the CIS block or unusable, so every block before
// it comes out kUnusable. After that, the block status byte of page 0 decides: 0xFF means data or
// free, 0x00 with a system marker means system, and anything else means unusable. firstZeroBits is
// written only on the pre-CIS path.
BlockEntry Classify(const unsigned char* page0, const unsigned char* page1, bool cisFound,
                    uint32_t block, uint32_t* firstZeroBits) {
  const unsigned char* s = Spare(page0);
  const unsigned char dataStatus = s[4], blockStatus = s[5];
  BlockEntry entry;
  if (!cisFound) {
    *firstZeroBits = uint32_t(std::popcount(unsigned(uint8_t(~dataStatus))));
    entry.cls =
        blockStatus == 0xFF && *firstZeroBits <= 3 ? BlockClass::kCis : BlockClass::kUnusable;
    return entry;
  }
  if (blockStatus == 0xFF) {
    const auto address = DecodeBlockAddress(s[6], s[7]);
    if (dataStatus == 0xFF && address) {
      entry.cls = BlockClass::kData;
      // Example: physical block 2050 lies in zone 2, so address 282 gives logical block 2 × 1000 +
      // 282 = 2282.
      entry.logical = block / kZoneBlocks * kZoneLogicalBlocks + *address;
    } else {
      entry.cls = BlockClass::kFree;
    }
    return entry;
  }
  const bool magic = s[6] == kSystemMagic[0] && s[7] == kSystemMagic[1];
  // A system block needs block status 0x00 and either the magic pair or 'M' in spare byte 6.
  if (blockStatus != 0x00 || !(magic || s[6] == 'M')) {
    entry.cls = BlockClass::kUnusable;
    return entry;
  }
  entry.cls = BlockClass::kSystem;
  const unsigned char* s1 = Spare(page1);
  // Only a block with the magic on page 0 can name a file. A block with just 'M' on page 0 stays
  // kSystem, as does one whose page-1 letter byte is 0xFF.
  if (magic && s1[6] == 'M' && s1[7] != 0xFF) {
    entry.cls = BlockClass::kSystemFile;
    entry.letter = char(s1[7]);
  }
  return entry;
}

// Walks down from the last block to block 1 and stops at the first free or data block. It counts
// the system blocks in that tail run, stepping over unusable and CIS blocks. With a reservation,
// the start is where the reservedBlocks-th free, data or system block is counted from the top. For
// example, with 3 reserved and a top-down order of system, bad, free, system, the start is the
// fourth block from the top. If the count is never reached, the start stays at the last block.
void LocateSystemArea(FlashView* view) {
  const uint32_t n = view->geometry.blockCount;
  view->systemBlockCount = 0;
  uint32_t runStart = n - 1;
  for (uint32_t b = n - 1; b >= 1; --b) {
    const BlockEntry& e = view->blocks[b];
    if (IsFreeForScan(e)) break;
    if (IsSystemLike(e)) {
      ++view->systemBlockCount;
      runStart = b;
    }
  }
  view->systemAreaStart = n - 1;
  if (view->reservedBlocks == 0) {
    // Without a reservation the area starts at the lowest system block of the tail run, or at the
    // last block when the run holds none.
    if (view->systemBlockCount > 0) view->systemAreaStart = runStart;
    return;
  }
  uint32_t counted = 0;
  for (uint32_t b = n - 1; b >= 1; --b) {
    const BlockEntry& e = view->blocks[b];
    if (IsFreeForScan(e) || IsSystemLike(e)) {
      if (++counted == view->reservedBlocks) {
        view->systemAreaStart = b;
        break;
      }
    }
  }
}

// Scans upward from the area start and keeps one stamp per letter: the first kSystemFile block of
// that letter wins and later ones are skipped. The four version words are the 16-bit little-endian
// values at spare bytes 6-7 of pages 2 to 5 of the file's first block.
bool ReadStamps(FlashView* view, const PageReader& read, std::string* error) {
  const uint32_t p = view->geometry.pagesPerBlock;
  std::vector<char> letters;
  for (uint32_t b = view->systemAreaStart; b < view->geometry.blockCount; ++b) {
    const BlockEntry& e = view->blocks[b];
    if (e.cls != BlockClass::kSystemFile) continue;
    if (std::find(letters.begin(), letters.end(), e.letter) != letters.end()) continue;
    letters.push_back(e.letter);
    // The library looks a 'P' file up by the code of every system block.
    uint32_t first = b;
    if (e.letter == 'P') {
      // For 'P', the first block becomes the lowest kSystem block between the area start and this
      // block, if any.
      for (uint32_t c = view->systemAreaStart; c < b; ++c) {
        if (view->blocks[c].cls == BlockClass::kSystem) {
          first = c;
          break;
        }
      }
    }
    if (p < 8) {
      view->files.push_back({e.letter, first, Version{}});  // 8-page flash carries no stamps
      continue;
    }
    unsigned char pages[4 * kRawPageBytes];
    if (!read(first * p + 2, 4, pages)) {
      *error = Format("cannot read the version pages of block %u", unsigned(first));
      return false;
    }
    Version version{};
    for (int k = 0; k < 4; ++k) version[k] = Get16(Spare(pages + k * kRawPageBytes) + 6);
    view->files.push_back({e.letter, first, version});
  }
  return true;
}

}  // namespace

// Fields are pages per block, block count, logical block count. Types from 4 on, except 12, scale
// linearly. Type 5, for example, gives 32 pages, 2048 blocks and 2000 logical blocks; type 35
// gives 32768 blocks.
std::optional<FlashGeometry> GeometryOf(uint32_t flashType) {
  if (flashType >= 36) return std::nullopt;
  switch (flashType) {
    case 0:
      return FlashGeometry{8, 256, 250};
    case 1:
    case 2:
      return FlashGeometry{8, 512, 250};
    case 3:
      return FlashGeometry{16, 1024, 1000};
    case 12:
      return FlashGeometry{32, 9126, 9000};
  }
  return FlashGeometry{32, 1024 * (flashType - 3), 1000 * (flashType - 3)};
}

// A linear scan over all blocks on each call.
uint32_t FlashView::count(BlockClass cls) const {
  return uint32_t(std::count_if(blocks.begin(), blocks.end(),
                                [cls](const BlockEntry& e) { return e.cls == cls; }));
}

std::optional<FlashView> BuildFlashView(uint32_t flashType, const PageReader& read,
                                        std::optional<uint32_t> reservedKb, std::string* error) {
  const auto geometry = GeometryOf(flashType);
  if (!geometry) {
    *error = Format("flash type %u is not one of the known types 0..35", unsigned(flashType));
    return std::nullopt;
  }
  FlashView view;
  view.flashType = flashType;
  view.geometry = *geometry;
  view.blocks.resize(geometry->blockCount);
  if (reservedKb && *reservedKb > 0) {
    const uint64_t blockBytes = uint64_t(kDataBytes) * geometry->pagesPerBlock;
    // Rounds the reservation up to whole blocks: any bytes past an exact multiple of the block's
    // data size cost one more block.
    view.reservedBlocks = uint32_t((uint64_t(*reservedKb) * 1024 + blockBytes - 1) / blockBytes);
  }
  // Only the first two pages of each block are read for classification; ReadStamps reads more
  // later.
  unsigned char pages[2 * kRawPageBytes];
  bool cisFound = false;
  for (uint32_t b = 0; b < geometry->blockCount; ++b) {
    if (!read(b * geometry->pagesPerBlock, 2, pages)) {
      *error = Format("cannot read the first pages of block %u", unsigned(b));
      return std::nullopt;
    }
    uint32_t zeroBits = 0;
    view.blocks[b] = Classify(pages, pages + kRawPageBytes, cisFound, b, &zeroBits);
    // Once cisFound is set, Classify never returns kCis again, so cisBlock is the first block that
    // qualified.
    if (view.blocks[b].cls == BlockClass::kCis) {
      cisFound = true;
      view.cisBlock = b;
    }
  }
  LocateSystemArea(&view);
  // A failed stamp read discards the whole view.
  if (!ReadStamps(&view, read, error)) return std::nullopt;
  return view;
}

// Returns the first stamp with the letter; ReadStamps keeps at most one per letter.
std::optional<Version> StampedVersion(const FlashView& view, char letter) {
  for (const SystemFileStamp& file : view.files) {
    if (file.letter == letter) return file.version;
  }
  return std::nullopt;
}

nlohmann::json SummaryJson(const FlashView& view) {
  nlohmann::json files = nlohmann::json::array();
  for (const SystemFileStamp& file : view.files) {
    files.push_back({{"letter", std::string(1, file.letter)},
                     {"firstBlock", file.firstBlock},
                     {"version", VersionText(file.version)}});
  }
  // cisBlock becomes null when no block qualified. badBlocks counts kUnusable blocks, which
  // include every block before the CIS block.
  return {{"flashType", view.flashType},
          {"blocks", view.geometry.blockCount},
          {"pagesPerBlock", view.geometry.pagesPerBlock},
          {"badBlocks", view.count(BlockClass::kUnusable)},
          {"cisBlock", view.cisBlock ? nlohmann::json(*view.cisBlock) : nlohmann::json(nullptr)},
          {"systemAreaStart", view.systemAreaStart},
          {"systemBlocks", view.systemBlockCount},
          {"reservedBlocks", view.reservedBlocks},
          {"freeBlocks", view.count(BlockClass::kFree)},
          {"dataBlocks", view.count(BlockClass::kData)},
          {"systemFiles", files}};
}

// Gives the same figures as SummaryJson as text, one line per value and one per stamped system
// file.
std::vector<std::string> SummaryLines(const FlashView& view) {
  std::vector<std::string> lines;
  lines.push_back(Format("flash type:      %u (%u blocks of %u pages)", unsigned(view.flashType),
                         unsigned(view.geometry.blockCount),
                         unsigned(view.geometry.pagesPerBlock)));
  lines.push_back(Format("bad blocks:      %u", unsigned(view.count(BlockClass::kUnusable))));
  lines.push_back(view.cisBlock ? Format("CIS block:       %u", unsigned(*view.cisBlock))
                                : std::string("CIS block:       none (no good block)"));
  lines.push_back(Format("system area:     from block %u, %u system blocks (%u reserved)",
                         unsigned(view.systemAreaStart), unsigned(view.systemBlockCount),
                         unsigned(view.reservedBlocks)));
  lines.push_back(Format("free blocks:     %u", unsigned(view.count(BlockClass::kFree))));
  lines.push_back(Format("data blocks:     %u", unsigned(view.count(BlockClass::kData))));
  for (const SystemFileStamp& file : view.files) {
    lines.push_back(Format("system file %c:   version %s, first block %u", file.letter,
                           VersionText(file.version).c_str(), unsigned(file.firstBlock)));
  }
  return lines;
}

// The output is truncated first. Each block is read in chunks of at most kMaxPagesPerRead pages
// into one buffer, then appended. The first read or write error stops the copy and leaves a
// partial file.
bool WriteRawBlocks(const FlashView& view, const PageReader& read, uint32_t first, uint32_t end,
                    const std::string& out, std::string* error,
                    const std::function<void(double)>& progress) {
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    return false;
  }
  const uint32_t p = view.geometry.pagesPerBlock;
  std::vector<unsigned char> block(size_t(p) * kRawPageBytes);
  bool ok = true;
  for (uint32_t b = first; b < end && ok; ++b) {
    for (uint32_t page = 0; page < p && ok; page += kMaxPagesPerRead) {
      const uint32_t count = std::min(kMaxPagesPerRead, p - page);
      if (!read(b * p + page, count, block.data() + size_t(page) * kRawPageBytes)) {
        *error = Format("cannot read block %u", unsigned(b));
        ok = false;
      }
    }
    if (ok && write(fd, block.data(), block.size()) != ssize_t(block.size())) {
      *error = "cannot write " + out + ": " + std::strerror(errno);
      ok = false;
    }
    // Reports every 64 blocks, based on blocks started. From 0 to 256, for example, it reports 0,
    // 25, 50 and 75, then 100 only after a clean close. An empty range never divides.
    if (progress && (b - first) % 64 == 0) progress(100.0 * (b - first) / (end - first));
  }
  // A close error is reported only when nothing failed before, so the first message is the one
  // kept.
  if (close(fd) != 0 && ok) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && progress) progress(100.0);
  return ok;
}

// Maps each logical number to the lowest physical data block carrying it and counts later carriers
// as duplicates. A sector splits into logical block sector / p and page sector % p, and sectors of
// unmapped blocks read as zeros. The drive is accepted only when logical sector 0 ends in the 0x55
// 0xAA signature.
bool ExportDataDrive(const FlashView& view, const PageReader& read, const std::string& out,
                     std::string* error, std::string* note) {
  const uint32_t p = view.geometry.pagesPerBlock;
  std::map<uint32_t, uint32_t> physical;  // logical block -> physical block
  uint32_t duplicates = 0;
  for (uint32_t b = 0; b < view.blocks.size(); ++b) {
    if (view.blocks[b].cls != BlockClass::kData) continue;
    if (!physical.emplace(view.blocks[b].logical, b).second) ++duplicates;
  }
  auto readSector = [&](uint32_t sector, unsigned char* data) {
    const auto found = physical.find(sector / p);
    if (found == physical.end()) {
      std::memset(data, 0, kDataBytes);
      return true;
    }
    unsigned char raw[kRawPageBytes];
    if (!read(found->second * p + sector % p, 1, raw)) return false;
    std::memcpy(data, raw, kDataBytes);
    return true;
  };
  unsigned char mbr[kDataBytes];
  if (physical.empty() || !readSector(0, mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
    *error =
        "the flash holds no data drive (no master boot record in logical block 0); format it "
        "with `vlynctl format`";
    return false;
  }
  // The start and sector count of the first MBR partition entry.
  const uint32_t start = Get32(mbr + 454), size = Get32(mbr + 458);
  // Each page is one sector, so the logical capacity in sectors is logical blocks × pages per
  // block.
  const uint64_t limit = uint64_t(view.geometry.logicalBlockCount) * p;
  if (size == 0 || uint64_t(start) + size > limit) {
    *error = Format("the partition entry (start %u, %u sectors) does not fit the flash",
                    unsigned(start), unsigned(size));
    return false;
  }
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    return false;
  }
  // Sizing the file up front lets skipped sectors read back as zeros without being written.
  bool ok = ftruncate(fd, off_t(size) * kDataBytes) == 0;
  unsigned char sector[kDataBytes];
  for (uint32_t s = 0; s < size && ok; ++s) {
    const uint32_t absolute = start + s;
    if (physical.find(absolute / p) == physical.end()) continue;  // stays zero
    ok = readSector(absolute, sector) &&
         pwrite(fd, sector, kDataBytes, off_t(s) * kDataBytes) == ssize_t(kDataBytes);
  }
  if (close(fd) != 0) ok = false;
  // Any read, write, truncate or close failure ends in this one message.
  if (!ok) {
    *error = "cannot read the flash or write " + out;
    return false;
  }
  *note = Format("partition of %u sectors from sector %u; %zu logical blocks on the flash",
                 unsigned(size), unsigned(start), physical.size());
  if (duplicates) *note += Format(" (%u duplicate blocks ignored)", unsigned(duplicates));
  return true;
}

}  // namespace vlynctl
