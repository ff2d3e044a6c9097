// The card format's layout and its two header sectors.
#include "vlyn/card/card_layout.h"

#include <cstring>

#include "vlyn/frame/packet.h"

namespace vlyn {

namespace {

// Largest cluster counts for FAT12 and FAT16; a FAT12 volume is clamped at the first.
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;

// Entries a FAT of `fatSectors` sectors holds.
uint64_t FatEntries(bool fat16, uint32_t fatSectors) {
  // FAT16 entries take 2 bytes, so 256 fit in a sector; FAT12 entries take 12 bits, counted over
  // all the bits, so 9 sectors hold 9 x 4096 / 12 = 3072.
  return fat16 ? uint64_t(fatSectors) * 256 : uint64_t(fatSectors) * 4096 / 12;
}

// Whole clusters in a volume of `volumeSectors`, 0 when it ends before its
// data area.
uint64_t DataClusters(uint64_t volumeSectors, uint32_t fatSectors) {
  const uint32_t overhead = CardOverheadSectors(fatSectors);
  // With F = 9 the overhead is 1 + 18 + 16 = 35 sectors, so 10035 volume sectors give 10000 / 32 =
  // 312 clusters.
  return volumeSectors > overhead ? (volumeSectors - overhead) / CARD_SECTORS_PER_CLUSTER : 0;
}

}  // namespace

bool PlanCardFormat(uint64_t sectors, CardFormatLayout* layout) {
  if (sectors < 2 || sectors > UINT32_MAX) return false;
  // The partition starts at sector 1, so it covers every sector except the MBR in sector 0.
  const uint32_t p = uint32_t(sectors - 1);
  const bool fat16 = p > CARD_FAT12_LIMIT;
  // The cluster estimate ceil(P / 32) and F = ceil(clusters x 1.5 / 512) or
  // ceil(clusters x 2 / 512), exact in integers.
  const uint64_t estimate = (uint64_t(p) + CARD_SECTORS_PER_CLUSTER - 1) / CARD_SECTORS_PER_CLUSTER;
  // For a 65536-sector card, P = 65535 is FAT12: the estimate is 2048 clusters and F = (6144 +
  // 1023) / 1024 = 7. That FAT holds 2389 entries against 2047 + 2 needed, so the loop below keeps
  // F = 7.
  uint64_t fat = fat16 ? (estimate * 2 + 511) / 512 : (estimate * 3 + 1023) / 1024;
  while (FatEntries(fat16, uint32_t(fat)) < DataClusters(p, uint32_t(fat)) + 2) ++fat;
  // The boot sector stores F in 16 bits.
  if (fat > 0xFFFF) return false;

  uint32_t volume = p;
  uint64_t clusters = DataClusters(p, uint32_t(fat));
  if (!fat16 && clusters > kFat12MaxClusters) {
    // The declared volume ends after the overhead, 4084 whole clusters and 31 sectors that form no
    // further cluster; the rest of the partition is left out of the volume.
    volume = CardOverheadSectors(uint32_t(fat)) + kFat12MaxClusters * CARD_SECTORS_PER_CLUSTER +
             CARD_SECTORS_PER_CLUSTER - 1;
    clusters = kFat12MaxClusters;
  }
  // Clusters are 0 when the partition is not larger than the overhead plus one cluster's 32
  // sectors.
  if (clusters == 0 || (fat16 && clusters > kFat16MaxClusters)) return false;
  layout->fat16 = fat16;
  layout->partitionSectors = p;
  layout->volumeSectors = volume;
  layout->fatSectors = uint32_t(fat);
  return true;
}

void BuildCardMasterBootRecord(const CardFormatLayout& layout, uint8_t out[512]) {
  std::memset(out, 0, 512);
  // A single partition entry at 0x1BE: active flag, type 0x06 for FAT16 or 0x01 for FAT12, start
  // sector 1 and length P; the sector ends with the 55 AA signature.
  out[0x1BE] = 0x80;
  out[0x1C2] = layout.fat16 ? 0x06 : 0x01;
  Put32(out + 0x1C6, 1);
  Put32(out + 0x1CA, layout.partitionSectors);
  out[0x1FE] = 0x55;
  out[0x1FF] = 0xAA;
}

void BuildCardBootSector(const CardFormatLayout& layout, uint8_t out[512]) {
  std::memset(out, 0, 512);
  // Jump bytes with a zero offset, a blank OEM name, then 512 bytes per sector, 32 sectors per
  // cluster, 1 reserved sector, 2 FATs and 16 x 512 / 32 = 256 root entries.
  out[0x00] = 0xEB;
  out[0x02] = 0x90;
  std::memset(out + 0x03, ' ', 8);
  Put16(out + 0x0B, 512);
  out[0x0D] = CARD_SECTORS_PER_CLUSTER;
  Put16(out + 0x0E, 1);
  out[0x10] = 2;
  Put16(out + 0x11, CARD_ROOT_SECTORS * 512 / 32);
  // At 65536 sectors and above the 16-bit field at 0x13 stays zero and the 32-bit total at 0x20 is
  // used instead.
  if (layout.volumeSectors < 0x10000) {
    Put16(out + 0x13, layout.volumeSectors);
  } else {
    Put32(out + 0x20, layout.volumeSectors);
  }
  out[0x15] = 0xF8;
  Put16(out + 0x16, layout.fatSectors);
  // One sector per track and one head; the hidden sectors are 1, the partition's start sector.
  Put16(out + 0x18, 1);
  Put16(out + 0x1A, 1);
  Put32(out + 0x1C, 1);
  // Extended boot signature 0x29, followed by a blank volume label and the type string at 0x36.
  out[0x26] = 0x29;
  std::memset(out + 0x2B, ' ', 11);
  std::memcpy(out + 0x36, layout.fat16 ? "FAT16   " : "FAT12   ", 8);
  out[0x1FE] = 0x55;
  out[0x1FF] = 0xAA;
}

uint32_t CardFileSystemSectors(uint64_t sectors) {
  // Whole MiB; 4 GiB and more count as above 64.
  const uint64_t mib = sectors / 2048;
  // An 8 MiB card (16384 sectors) gives 64. Cards under 1 MiB have mib 0 and fall through to 48.
  if (mib == 1) return 32;
  if (mib <= 4) return 48;
  if (mib <= 32) return 64;
  if (mib <= 64) return 96;
  return 128;
}

}  // namespace vlyn
