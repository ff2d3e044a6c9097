/*
 * Builds a FAT drive image out of the simulated player's flash.img, lets a test change it with
 * mtools, and writes the changes back into the raw flash. AssembleDrive has AssembleDataDrive
 * build the image, then reads the master boot record to learn the byte offset of the first
 * partition, which every mtools command line then carries. CopyOntoFlash reads the leading sectors
 * before and after an mcopy. Each 512-byte sector that differs goes into the flash page of its
 * logical block, found by scanning page 0 of every physical block. A logical block the flash does
 * not hold yet first gets a free, erased block of its zone. ReadFromDrive returns a file's content
 * through mtype.
 */
#include "data_drive.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>

#include "flash_drive_image.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/ecc.h"

namespace vlyn::test {
namespace {

// Flash pages are raw 528-byte records: 512 data bytes followed by a 16-byte spare area, whose
// bytes are read and written at offset kSector within the page.
constexpr uint32_t kSector = 512;
constexpr uint32_t kRawPage = 528;
// Each zone has 1024 physical blocks but holds only 1000 logical block numbers, so physical block
// 1030 with zone offset 5 is logical block 1 * 1000 + 5 = 1005.
constexpr uint32_t kZoneBlocks = 1024;
constexpr uint32_t kZoneLogical = 1000;
// Sectors compared around a copy: the layout and the first clusters.
constexpr uint64_t kComparedSectors = 1 << 16;

// Appends 2>&1 so that mtools error text ends up in the returned output; `status` is the exit
// code, or -1 when the command did not exit normally.
std::string Run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::array<char, 4096> chunk{};
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    output.append(chunk.data(), got);
  const int raw = ::pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

// MTOOLSRC=/dev/null keeps any user mtools configuration out, and the "@@" suffix makes mtools
// address the volume at that byte offset in the image, e.g. "drive.img@@16384" for a partition
// starting at sector 32.
std::string Mtools(const std::string& tool, const DataDrive& drive, const std::string& rest) {
  return "MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + drive.image.string() + "@@" +
         std::to_string(drive.volumeOffset) + "' " + rest;
}

// The buffer is zero-filled first, so a file shorter than `count` sectors reads as zeros past its
// end; an open or read error gives an empty vector instead.
ByteVector ReadSectors(const std::filesystem::path& path, uint64_t count) {
  ByteVector bytes(count * kSector, 0);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (got < 0) return {};
  return bytes;
}

// Page 0 of `block` in flash.img (528 bytes), empty when it cannot be read.
ByteVector FirstPage(int fd, uint32_t block, uint32_t pages) {
  ByteVector page(kRawPage);
  // Byte offset of page 0 is block * pages * 528, e.g. block 3 with 32 pages per block starts at
  // 50688.
  const ssize_t got =
      ::pread(fd, page.data(), page.size(), off_t(uint64_t(block) * pages * kRawPage));
  if (got != ssize_t(kRawPage)) return {};
  return page;
}

// Where each logical block of the drive lies on the flash.
std::map<uint32_t, uint32_t> LogicalBlocks(int fd, uint32_t pages, uint32_t blockCount) {
  std::map<uint32_t, uint32_t> blocks;
  for (uint32_t block = 0; block < blockCount; ++block) {
    const ByteVector page = FirstPage(fd, block, pages);
    // Blocks that cannot be read, or whose spare bytes 4 and 5 are not both 0xFF, are skipped;
    // only bytes 6 and 7 are decoded as the block address field.
    if (page.empty() || page[kSector + 4] != 0xFF || page[kSector + 5] != 0xFF) continue;
    const auto field = DecodeBlockAddressField(page[kSector + 6], page[kSector + 7]);
    // When two physical blocks decode to the same logical number, the higher block number wins
    // because it is stored last.
    if (field) blocks[(block / kZoneBlocks) * kZoneLogical + *field] = block;
  }
  return blocks;
}

}  // namespace

std::string AssembleDrive(const ProgramPlayer& player, const std::string& name, DataDrive* drive) {
  drive->image = player.player().dir() / name;
  // Each 512-byte sector of the drive is one flash page, so the drive holds logicalBlockCount *
  // pagesPerBlock sectors.
  const uint64_t sectors = uint64_t(player.row().logicalBlockCount) * player.row().pagesPerBlock;
  const std::string problem =
      AssembleDataDrive(player.player().dir() / "flash.img", player.row().pagesPerBlock,
                        player.row().blockCount, sectors, drive->image);
  if (!problem.empty()) return problem;
  const ByteVector mbr = ReadSectors(drive->image, 1);
  // The 0x55 0xAA signature in bytes 510 and 511 is required before the partition table is
  // trusted.
  if (mbr.size() != kSector || mbr[510] != 0x55 || mbr[511] != 0xAA) return "no master boot record";
  // Bytes 454 to 457 are the little-endian starting sector of the first partition entry; for
  // example 20 00 00 00 gives 32 sectors, a volumeOffset of 16384 bytes.
  drive->volumeOffset =
      uint64_t(mbr[454] | mbr[455] << 8 | mbr[456] << 16 | uint32_t(mbr[457]) << 24) * kSector;
  return "";
}

std::string CopyOntoFlash(const ProgramPlayer& player, const DataDrive& drive,
                          const std::string& name, const std::string& content) {
  // The comparison covers every sector before the volume plus 65536 more, so with a 16384-byte
  // offset it compares 32 + 65536 sectors; changes beyond that range are not written back.
  const uint64_t compared = drive.volumeOffset / kSector + kComparedSectors;
  const ByteVector before = ReadSectors(drive.image, compared);
  const std::filesystem::path source = drive.image.string() + ".source";
  // The content goes through a temporary file beside the image, which is removed whether mcopy
  // succeeds or not.
  std::ofstream(source, std::ios::binary) << content;
  int status = 0;
  const std::string output =
      Run(Mtools("mcopy", drive, "'" + source.string() + "' ::" + name), &status);
  std::filesystem::remove(source);
  if (status != 0) return "mcopy: " + output;
  const ByteVector after = ReadSectors(drive.image, compared);
  if (before.empty() || after.size() != before.size()) return "cannot read the drive";

  const std::filesystem::path flashPath = player.player().dir() / "flash.img";
  const uint32_t pages = player.row().pagesPerBlock;
  const int fd = ::open(flashPath.c_str(), O_RDWR);
  if (fd < 0) return "cannot open flash.img";
  std::map<uint32_t, uint32_t> logical = LogicalBlocks(fd, pages, player.row().blockCount);
  const FlashDrive* map = DriveFor(0);
  std::string problem;
  // The loop stops at the first problem, so sectors after a failed write are left as they were on
  // the flash.
  for (uint64_t s = 0; s < compared && problem.empty(); ++s) {
    if (std::equal(before.begin() + s * kSector, before.begin() + (s + 1) * kSector,
                   after.begin() + s * kSector)) {
      continue;
    }
    // With one sector per page, sector s lies in logical block s / pages at page s % pages; with
    // 32 pages, sector 100 is page 4 of logical block 3.
    const uint32_t block = uint32_t(s / pages);
    auto found = logical.find(block);
    if (found == logical.end()) {
      // A free, erased block of the zone, below the system area.
      const uint32_t zone = block / kZoneLogical;
      // The search starts 16 blocks into the zone and stops at the zone's end or at the start of
      // drive 0's system area; a candidate must be free in drive 0's map and have an all-0xFF page
      // 0 on the flash.
      uint32_t physical = zone * kZoneBlocks + 16;
      for (; physical < (zone + 1) * kZoneBlocks && physical < map->systemAreaStart; ++physical) {
        if (map->map()[physical] == BLOCK_FREE &&
            FirstPage(fd, physical, pages) == ByteVector(kRawPage, 0xFF)) {
          break;
        }
      }
      if (physical >= (zone + 1) * kZoneBlocks || physical >= map->systemAreaStart) {
        problem = "no free block for logical block " + std::to_string(block);
        break;
      }
      // Every page of the block carries the block address field.
      const uint16_t field = EncodeBlockAddress(block % kZoneLogical);
      for (uint32_t p = 0; p < pages; ++p) {
        uint8_t spare[16];
        std::fill(spare, spare + 16, 0xFF);
        spare[6] = spare[11] = uint8_t(field);
        spare[7] = spare[12] = uint8_t(field >> 8);
        ::pwrite(fd, spare, 16, off_t((uint64_t(physical) * pages + p) * kRawPage + kSector));
      }
      // Recording the new block means the remaining changed sectors of the same logical block go
      // to the same physical block.
      logical[block] = physical;
      found = logical.find(block);
    }
    // Physical 20 with 32 pages and sector 100 gives (20 * 32 + 4) * 528 = 340032; only the 512
    // data bytes are written there, the spare area is left as it was.
    const uint64_t at = (uint64_t(found->second) * pages + s % pages) * kRawPage;
    if (::pwrite(fd, after.data() + s * kSector, kSector, off_t(at)) != kSector) {
      problem = "cannot write flash.img";
    }
  }
  ::close(fd);
  return problem;
}

// On a non-zero exit the mtype output is returned behind a prefix, so a caller comparing against
// the expected content sees a mismatch.
std::string ReadFromDrive(const DataDrive& drive, const std::string& name) {
  int status = 0;
  const std::string output = Run(Mtools("mtype", drive, "::" + name), &status);
  return status == 0 ? output : "mtype failed: " + output;
}

}  // namespace vlyn::test
