/*
 * Rebuilds a flash data drive in two passes over a raw flash image. The first pass reads the 16
 * spare bytes after the first page's data in each physical block and maps valid block address
 * fields to logical block numbers. It rejects any logical block claimed twice before the output
 * file exists. The second pass copies each mapped block's page data, without spare bytes, to its
 * logical position in a sparse drive file.
 */
#include "flash_drive_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <vector>

namespace vlyn::test {

namespace {

// One raw page is 512 data bytes followed by 16 spare bytes.
constexpr uint32_t kRawPage = 528;
constexpr uint32_t kSector = 512;
// Each zone of 1024 physical blocks carries at most 1000 logical blocks.
constexpr uint32_t kZoneBlocks = 1024;
constexpr uint32_t kZoneLogicalBlocks = 1000;

// Closes the descriptor on every early return.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<uint32_t> DecodeBlockAddressField(uint8_t low, uint8_t high) {
  // With low 0x10 and high 0x02, the marker matches, two bits are set (even), and the value is 0
  // << 7 | 0x02 >> 1 = 1.
  if ((low & 0xF8) != 0x10) return std::nullopt;
  if (std::bitset<16>(uint32_t(low) | uint32_t(high) << 8).count() % 2 != 0) return std::nullopt;
  return uint32_t(low & 0x07) << 7 | uint32_t(high) >> 1;
}

std::string AssembleDataDrive(const std::filesystem::path& flashImage, uint32_t pagesPerBlock,
                              uint32_t blockCount, uint64_t totalSectors,
                              const std::filesystem::path& drive) {
  Fd in(::open(flashImage.c_str(), O_RDONLY));
  if (in.get() < 0) return "cannot open " + flashImage.string();
  const uint64_t blockRaw = uint64_t(pagesPerBlock) * kRawPage;

  std::map<uint32_t, uint32_t> physicalOf;  // logical block -> physical block
  for (uint32_t block = 0; block < blockCount; ++block) {
    uint8_t spare[16];
    if (::pread(in.get(), spare, sizeof spare, off_t(block * blockRaw + kSector)) !=
        ssize_t(sizeof spare)) {
      return "cannot read block " + std::to_string(block);
    }
    if (spare[4] != 0xFF || spare[5] != 0xFF) continue;
    const auto field = DecodeBlockAddressField(spare[6], spare[7]);
    if (!field || *field >= kZoneLogicalBlocks) continue;
    // Physical block 1500 lies in zone 1, so field 5 gives logical block 1 × 1000 + 5 = 1005.
    const uint32_t logical = block / kZoneBlocks * kZoneLogicalBlocks + *field;
    const auto [at, fresh] = physicalOf.emplace(logical, block);
    if (!fresh) {
      return "logical block " + std::to_string(logical) + " in physical blocks " +
             std::to_string(at->second) + " and " + std::to_string(block);
    }
  }

  Fd out(::open(drive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  // Sizing the file first makes every logical block with no physical block read as zeros.
  if (out.get() < 0 || ::ftruncate(out.get(), off_t(totalSectors * kSector)) != 0) {
    return "cannot create " + drive.string();
  }
  std::vector<uint8_t> raw(blockRaw);
  std::vector<uint8_t> sectors(uint64_t(pagesPerBlock) * kSector);
  for (const auto& [logical, block] : physicalOf) {
    if (uint64_t(logical + 1) * pagesPerBlock > totalSectors) {
      return "logical block " + std::to_string(logical) + " lies beyond the drive";
    }
    if (::pread(in.get(), raw.data(), raw.size(), off_t(block * blockRaw)) != ssize_t(raw.size())) {
      return "cannot read block " + std::to_string(block);
    }
    for (uint32_t page = 0; page < pagesPerBlock; ++page) {
      // Keeps the first 512 bytes of each 528-byte page, dropping its spare bytes.
      std::copy_n(raw.data() + page * kRawPage, kSector, sectors.data() + page * kSector);
    }
    const off_t at = off_t(uint64_t(logical) * pagesPerBlock * kSector);
    if (::pwrite(out.get(), sectors.data(), sectors.size(), at) != ssize_t(sectors.size())) {
      return "cannot write " + drive.string();
    }
  }
  return "";
}

}  // namespace vlyn::test
