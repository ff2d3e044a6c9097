// The emulated player's NAND flash, backed by the player directory's flash.img.
//
// The image holds every page as 528 bytes (512 data bytes, then 16 spare bytes),
// pages in order of page number (block * pagesPerBlock + page). The file is
// mapped shared, so every change is in the file as soon as the call returns and
// several objects on the same image (two open handles, two processes) see the
// same bytes.
//
// Should the file be cut short while it is mapped, an access that touches the
// part that is gone fails (returns false) instead of ending the process, and
// the file does not grow back; accesses to the part still there go on working
// (see mapped_guard.h). No access asks the file's size.
#ifndef VLYN_EMU_NAND_FLASH_H
#define VLYN_EMU_NAND_FLASH_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vlyn::emu {

class NandFlash {
 public:
  static constexpr uint32_t kPageBytes = 528;
  static constexpr uint32_t kDataBytes = 512;
  static constexpr uint32_t kSpareBytes = 16;
  // Spare byte that marks a factory-bad block (0x00 in the block's first page).
  static constexpr uint32_t kBadBlockMarkByte = 5;

  // Opens `image`, creating it erased (all 0xFF) with spare byte 5 of the first
  // page of each of `badBlocks` set to 0x00 when it is missing. An existing image
  // whose size is not blockCount * pagesPerBlock * 528 belongs to another
  // geometry: it is kept as "<image>.old" (replacing an earlier one) and a fresh
  // image is created. Throws std::system_error when the image cannot be created
  // or mapped, std::invalid_argument for a zero geometry.
  NandFlash(std::filesystem::path image, uint32_t pagesPerBlock, uint32_t blockCount,
            std::vector<uint32_t> badBlocks = {}, std::vector<uint32_t> eraseFail = {},
            std::vector<uint32_t> programFail = {});
  ~NandFlash();
  NandFlash(const NandFlash&) = delete;
  NandFlash& operator=(const NandFlash&) = delete;

  const std::filesystem::path& image() const { return image_; }
  uint32_t pagesPerBlock() const { return pagesPerBlock_; }
  uint32_t blockCount() const { return blockCount_; }
  uint32_t pageCount() const { return pagesPerBlock_ * blockCount_; }

  // True while the image file still holds the whole flash (asks the file's
  // size: a system call; the accesses below do not use it).
  bool intact() const;

  // Reads `count` bytes at byte `offset` of page `page`. Returns false, and fills
  // `out` with 0xFF, when the range is outside the page or the page outside the
  // flash or the image.
  bool read(uint32_t page, uint32_t offset, uint8_t* out, uint32_t count) const;

  // Programs bytes at `offset` of page `page`: new = old AND data (NAND clears
  // bits only). In programFail blocks the data bytes do not read back as
  // written: at page offset i, bit (i % 8) keeps its old value; the spare area is
  // programmed normally. Returns false, changing nothing, for a range outside the
  // page or a page outside the flash or the image.
  bool program(uint32_t page, uint32_t offset, const uint8_t* data, uint32_t count);

  // Whole raw pages `first` .. first + count - 1, in one piece (528 bytes a
  // page): read into *out (replacing its contents) or into `out` (count * 528
  // bytes), or programmed from `data` as program() does page by page. Return
  // false, changing nothing, when a page is outside the flash; when one is
  // outside an image cut short they return false too, the vector form leaving
  // *out empty, the raw-pointer form having filled part of `out`, programming
  // changing nothing (unless the image is cut while it runs).
  bool readPages(uint32_t first, uint32_t count, std::vector<uint8_t>* out) const;
  bool readPages(uint32_t first, uint32_t count, uint8_t* out) const;
  bool programPages(uint32_t first, uint32_t count, const uint8_t* data);

  // Erases a block to 0xFF. Returns false and changes nothing for eraseFail
  // blocks and blocks outside the flash or the image (a false for a block that
  // is not an eraseFail block, inside the flash, means the image is cut short).
  bool erase(uint32_t block);

  bool eraseFails(uint32_t block) const;
  bool programFails(uint32_t block) const;

 private:
  uint8_t* pageAt(uint32_t page) const { return base_ + size_t{page} * kPageBytes; }
  bool pagesInside(uint32_t first, uint32_t count) const {
    return first < pageCount() && count <= pageCount() - first;
  }
  // program() once its range and the image are checked.
  void programChecked(uint32_t page, uint32_t offset, const uint8_t* data, uint32_t count);

  std::filesystem::path image_;
  uint32_t pagesPerBlock_;
  uint32_t blockCount_;
  std::vector<uint32_t> eraseFail_;    // sorted
  std::vector<uint32_t> programFail_;  // sorted
  int fd_ = -1;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vlyn::emu

#endif  // VLYN_EMU_NAND_FLASH_H
