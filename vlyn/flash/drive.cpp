// The flash drive: blocks and pages over the NAND primitives.
#include "vlyn/flash/drive.h"

#include "vlyn/flash/nand.h"

namespace vlyn {
namespace {

// Bytes per raw page on the wire and data bytes per page, in every row.
constexpr uint32_t kRawPage = 528;
// The 16 bytes after these 512 in each 528-byte raw page are the spare area, which is why
// stagedSpare adds this offset to the page start.
constexpr uint32_t kDataPage = 512;
// Tags of at most this many blocks come in one command.
constexpr uint32_t kMaxTagsPerRead = 256;
// Each block's tag is 6 bytes, so 256 tags take 1536 bytes, which is exactly 24 units of 64; 10
// tags take 60 bytes, rounded up to one 64-byte unit.
constexpr uint32_t kTagBytes = 6;

// The NAND primitives return non-zero when the transfer went through; any failure becomes
// kLinkFailed.
FlashResult FromTransfer(int ok) {
  return ok ? FlashResult::kOk : FlashResult::kLinkFailed;
}

}  // namespace

const char* FlashResultName(FlashResult result) {
  switch (result) {
    case FlashResult::kOk:
      return "ok";
    case FlashResult::kNoDrive:
      return "no drive";
    case FlashResult::kNoBuffer:
      return "no buffer";
    case FlashResult::kOutOfRange:
      return "out of range";
    case FlashResult::kLinkFailed:
      return "link failed";
    case FlashResult::kEraseFailed:
      return "erase failed";
  }
  // Reached only by a value outside the listed enumerators.
  return "?";
}

FlashResult FlashDrive::attach(uint32_t type) {
  // Releasing first means a failed attach never leaves buffers of the previous type behind, while
  // the new type stays recorded even when kNoDrive follows.
  release();
  flashType = type;
  const FlashGeometry* geometry = row();
  if (number_ != 0 || geometry == nullptr) return FlashResult::kNoDrive;
  // For a 32-page row this is 32 x 528 = 16896 bytes.
  staging_ = PageBuffer(size_t{geometry->pagesPerBlock} * geometry->rawPageBytes);
  if (!staging_) return FlashResult::kNoBuffer;
  map_ = PageBuffer(geometry->blockCount);
  if (!map_) {
    // The staging buffer is dropped too, so both pointers are null together; mapState_ stays kNone
    // from release.
    staging_.reset();
    return FlashResult::kNoBuffer;
  }
  // Only the scan, through setMapState, can move this to kBuilt, which mapUsableFor requires.
  mapState_ = MapState::kPartial;
  return FlashResult::kOk;
}

void FlashDrive::release() {
  staging_.reset();
  map_.reset();
  mapState_ = MapState::kNone;
}

const uint8_t* FlashDrive::stagedPage(uint32_t i) const {
  // The bound is computed in 64 bits so (i + 1) x 528 cannot wrap: with a 16896-byte buffer, i =
  // 31 ends at 16896 and is accepted, while i = 32 gives null.
  if (!staging_ || (uint64_t(i) + 1) * kRawPage > staging_.size()) return nullptr;
  return staging_.data() + size_t(i) * kRawPage;
}

const uint8_t* FlashDrive::stagedSpare(uint32_t i) const {
  const uint8_t* page = stagedPage(i);
  return page != nullptr ? page + kDataPage : nullptr;
}

bool FlashDrive::mapUsableFor(unsigned long type) const {
  const FlashGeometry* geometry = row();
  return mapState_ == MapState::kBuilt && geometry != nullptr && flashType == type && map_ &&
         staging_ && map_.size() >= geometry->blockCount;
}

uint32_t FlashDrive::addressOf(uint32_t block, uint32_t page) const {
  // Dereferences row() without a check, so every caller tests the geometry first. With 32 pages
  // per block, block 3 page 2 gives (96 + 2) x 512 = 50176.
  return (block * row()->pagesPerBlock + page) * kDataPage;
}

FlashResult FlashDrive::checkPages(uint32_t block, uint32_t page, uint32_t n) const {
  const FlashGeometry* geometry = row();
  if (number_ != 0 || geometry == nullptr) return FlashResult::kNoDrive;
  if (!staging_) return FlashResult::kNoBuffer;
  const uint32_t pages = geometry->pagesPerBlock;
  // Testing n > pages - page instead of page + n > pages avoids wraparound. With 32 pages, page 30
  // and n 3 is rejected (3 > 2).
  if (block >= geometry->blockCount || n == 0 || page >= pages || n > pages - page) {
    return FlashResult::kOutOfRange;
  }
  // The transfer fills whole 64-byte units: n = 1 needs 576 bytes, and n = 32 needs 16896, which
  // exactly fills a 32-page buffer.
  if (uint64_t(UnitsOf64(uint64_t(n) * kRawPage)) * 64 > staging_.size()) {
    return FlashResult::kOutOfRange;
  }
  return FlashResult::kOk;
}

FlashResult FlashDrive::readTags(uint32_t firstBlock, uint32_t count, uint8_t* tags,
                                 size_t tagBytes) {
  const FlashGeometry* geometry = row();
  if (number_ != 0 || geometry == nullptr) return FlashResult::kNoDrive;
  // Only firstBlock is checked against the flash; the batch may run past the last block.
  if (tags == nullptr || count == 0 || count > kMaxTagsPerRead ||
      firstBlock >= geometry->blockCount ||
      tagBytes < size_t{UnitsOf64(uint64_t(count) * kTagBytes)} * 64) {
    return FlashResult::kOutOfRange;
  }
  return FromTransfer(NandReadBlockTags(tags, count, addressOf(firstBlock, 0), kRawPage,
                                        geometry->pagesPerBlock, kDataPage, number_));
}

FlashResult FlashDrive::readPages(uint32_t block, uint32_t page, uint32_t n, uint8_t* dst) {
  const FlashResult checked = checkPages(block, page, n);
  if (!Succeeded(checked)) return checked;
  return FromTransfer(NandReadPages(dst, n, addressOf(block, page), kRawPage, kDataPage, number_));
}

FlashResult FlashDrive::writePages(uint32_t block, uint32_t page, uint32_t n, const uint8_t* src,
                                   const PageForm& form) {
  const FlashResult checked = checkPages(block, page, n);
  if (!Succeeded(checked)) return checked;
  // Checked after checkPages, so drive and range errors take precedence over a null source.
  if (src == nullptr) return FlashResult::kOutOfRange;
  const bool system = form.kind == PageForm::Kind::kSystem;
  const bool cleared = form.kind == PageForm::Kind::kCleared;
  return FromTransfer(NandWritePages(src, n, addressOf(block, page), kRawPage, kDataPage,
                                     form.logicalBlock, system ? 1 : 0, form.fileCode,
                                     cleared ? 1 : 0, number_, system ? form.files : nullptr));
}

FlashResult FlashDrive::writeDataPage(uint32_t block, uint32_t page, const uint8_t* src,
                                      uint32_t logicalBlock) {
  const FlashResult checked = checkPages(block, page, 1);
  if (!Succeeded(checked)) return checked;
  if (src == nullptr) return FlashResult::kOutOfRange;
  return FromTransfer(
      NandWritePage(src, addressOf(block, page), kRawPage, kDataPage, logicalBlock, number_));
}

FlashResult FlashDrive::writeMarkerPage(uint32_t block, uint32_t page, uint16_t value) {
  const FlashResult checked = checkPages(block, page, 1);
  if (!Succeeded(checked)) return checked;
  return FromTransfer(
      NandWriteMarkerPage(addressOf(block, page), kRawPage, kDataPage, value, number_));
}

FlashResult FlashDrive::eraseBlock(uint32_t block, EraseAnswer* answer) {
  const FlashGeometry* geometry = row();
  if (number_ != 0 || geometry == nullptr) return FlashResult::kNoDrive;
  if (block >= geometry->blockCount) return FlashResult::kOutOfRange;
  uint32_t status = 0;
  uint8_t answerByte = 0;
  if (!NandEraseBlock(addressOf(block, 0), geometry->pagesPerBlock, number_, &status,
                      &answerByte)) {
    return FlashResult::kLinkFailed;
  }
  // Written only after the answer was read, so on kLinkFailed the caller's EraseAnswer stays
  // untouched.
  if (answer != nullptr) *answer = EraseAnswer{status, answerByte};
  return status == 0 ? FlashResult::kOk : FlashResult::kEraseFailed;
}

FlashDrive* DriveWithMap(unsigned char drive, unsigned long flashType) {
  FlashDrive* flash = DriveFor(drive);
  return flash != nullptr && flash->mapUsableFor(flashType) ? flash : nullptr;
}

}  // namespace vlyn
