// Card format and erase: a fresh FAT12/FAT16 file system, the file-system
// area cleared, or the whole card cleared, with progress.
#include <cstring>

#include "vlyn.h"
#include "vlyn/card/card_layout.h"
#include "vlyn/card/mmc.h"
#include "vlyn/frame/page_buffer.h"
#include "vlyn/frame/progress.h"

namespace vlyn {

namespace {

constexpr double kProgressDone = 100.0;

// Progress ends at 100 on success and on failure; the shared cell goes through
// StoreProgressPercent rather than a plain write, and a null pointer means no progress is kept.
void Finish(double* progress) {
  if (progress == ProgressCell()) {
    StoreProgressPercent(kProgressDone);
  } else if (progress != nullptr) {
    *progress = kProgressDone;
  }
}

void Advance(double* progress) {
  AdvanceProgress(progress, 1.0);
}

// Writes the 512 bytes of `sector` to blocks first .. first + count - 1.
bool WriteRun(unsigned char card, uint32_t first, uint32_t count, uint8_t* sector) {
  // Stops at the first block that fails; the blocks before it stay written.
  for (uint32_t i = 0; i < count; ++i) {
    if (!VlynMMCWriteBlock(card, first + i, sector)) return false;
  }
  return true;
}

// Block 0 holds the MBR, block 1 the boot sector, then two FATs of f sectors and 16 root sectors.
// With f = 9 the FATs take blocks 2..19, the second starting at 11, and the root takes 20..35.
bool WriteLayout(unsigned char card, const CardFormatLayout& layout, uint8_t* sector) {
  const uint32_t f = layout.fatSectors;
  BuildCardMasterBootRecord(layout, sector);
  if (!VlynMMCWriteBlock(card, 0, sector)) return false;
  BuildCardBootSector(layout, sector);
  if (!VlynMMCWriteBlock(card, 1, sector)) return false;
  std::memset(sector, 0, 512);
  if (!WriteRun(card, 2, 2 * f, sector)) return false;
  // The reserved FAT entries: media byte 0xF8, then 0xFF fill. FAT12 packs both entries into three
  // bytes; FAT16 needs four.
  sector[0] = 0xF8;
  sector[1] = 0xFF;
  sector[2] = 0xFF;
  if (layout.fat16) sector[3] = 0xFF;
  // The same sector heads both FATs, at block 2 and at block f + 2.
  if (!VlynMMCWriteBlock(card, 2, sector)) return false;
  if (!VlynMMCWriteBlock(card, f + 2, sector)) return false;
  std::memset(sector, 0, 512);
  return WriteRun(card, 2 * f + 2, CARD_ROOT_SECTORS, sector);
}

// Clears blocks 0 .. n - 1: erase commands of the card's erase unit, then the
// leftover blocks written with zeros one by one.
bool ClearCardStart(unsigned char card, uint64_t n, double* progress) {
  // If detection fails, VlynMMCDetectMedia still stores the default unit, so `unit` is usable
  // either way.
  unsigned char unit = MMC_DEFAULT_ERASE_UNIT;
  VlynMMCDetectMedia(card, nullptr, nullptr, nullptr, &unit);
  const uint64_t commands = unit == 0 ? 0 : n / unit;
  const uint64_t leftover = unit == 0 ? n : n % unit;
  // One progress step per hundredth of the erase commands. With n = 100000 and unit 32 there are
  // 3125 commands and step 31, so progress advances at k = 3100, 3069, ..., 0: 101 times.
  uint64_t step = (unit == 0 ? n : commands) / 100;
  if (step < 1) step = 1;
  uint64_t start = 0;
  // k counts down, so the last command (k = 0) always advances the progress.
  for (uint64_t k = commands; k-- > 0;) {
    if (!VlynMMCErase(card, static_cast<unsigned long>(start), unit, nullptr)) return false;
    start += unit;
    if (k % step == 0) Advance(progress);
  }
  // Blocks short of a whole erase unit are written with zeros one by one. With n = 100 and unit
  // 32, three erases cover blocks 0..95 and blocks 96..99 are written.
  if (leftover == 0) return true;
  PageBuffer zero(512);
  if (!zero) return false;
  for (uint64_t i = 0; i < leftover; ++i) {
    if (!VlynMMCWriteBlock(card, static_cast<unsigned long>(start + i), zero.data())) return false;
  }
  return true;
}

}  // namespace
}  // namespace vlyn

using namespace vlyn;

int VlynMMCFormat(unsigned char card, unsigned long sectors, double* progress) {
  PageBuffer sector(512);
  // Allocation failure returns 0 before Finish, so the progress is not set to 100.
  if (!sector) return 0;
  CardFormatLayout layout{};
  // A card the planner refuses gets nothing written.
  const bool done = PlanCardFormat(sectors, &layout) && WriteLayout(card, layout, sector.data());
  sector.reset();
  Finish(progress);
  return done ? 1 : 0;
}

int VlynMMCEraseFileSystemSectors(unsigned char card, unsigned long sectors, double* progress) {
  // Only the leading file-system sectors are cleared, a count taken from the card size, for
  // example 128 for a card above 64 MiB.
  const bool done = ClearCardStart(card, CardFileSystemSectors(sectors), progress);
  Finish(progress);
  return done ? 1 : 0;
}

int VlynMMCEraseAllBlocks(unsigned char card, unsigned long sectors, double* progress) {
  // Every one of the card's `sectors` blocks is cleared, starting at block 0.
  const bool done = ClearCardStart(card, sectors, progress);
  Finish(progress);
  return done ? 1 : 0;
}
