// Retiring a block in cleared form.
#include <cstdint>

#include "vlyn/flash/drive_state.h"
#include "vlyn/program/system_area.h"

namespace vlyn {
namespace {

// The data of the two cleared pages.
constexpr uint32_t kRetiredPages = 2;
constexpr uint32_t kPageDataBytes = 512;
constexpr uint8_t kZeroPages[kRetiredPages * kPageDataBytes] = {};

}  // namespace

FlashResult RetireBlock(FlashDrive& drive, uint32_t block) {
  uint8_t* map = drive.map();
  if (map != nullptr && block < drive.mapBytes()) map[block] = BLOCK_UNUSABLE;
  return drive.writePages(block, 0, kRetiredPages, kZeroPages, PageForm::Cleared());
}

}  // namespace vlyn
