// An emulated player whose flash.img a test marks by hand: block tags, system
// markings and version words written straight into the image, then scanned and
// queried through the library.
#ifndef VLYN_TESTS_FLASH_FIXTURE_FLASH_H
#define VLYN_TESTS_FLASH_FIXTURE_FLASH_H

#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn_emu/inspect.h"

namespace vlyn::test {

class FixtureFlash {
 public:
  // A traced player with `flashType`'s geometry, opened in normal mode (which
  // creates flash.img, fully erased).
  explicit FixtureFlash(uint32_t flashType, nlohmann::json extra = nlohmann::json::object())
      : player_(Config(flashType, std::move(extra))), type_(flashType) {
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
    newTrace();
  }
  ~FixtureFlash() {
    VlynFreeMemoryDevice(0);
    VlynCloseDriver();
  }
  FixtureFlash(const FixtureFlash&) = delete;
  FixtureFlash& operator=(const FixtureFlash&) = delete;

  bool opened() const { return opened_; }
  const TempPlayer& player() const { return player_; }
  const FlashGeometry& row() const { return flashGeometryTable[type_]; }
  unsigned long* types() { return types_; }

  // Writes `bytes` at spare offset `offset` of `page` in `block`.
  void setSpare(uint32_t block, uint32_t page, uint32_t offset, const std::vector<uint8_t>& bytes) {
    const uint64_t at = (uint64_t(block) * row().pagesPerBlock + page) * 528 + 512 + offset;
    std::fstream image(player_.file("flash.img"), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(std::streamoff(at));
    image.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The block's tag: data status, block status and spare bytes 6-7 of page 0.
  void setTag(uint32_t block, std::array<uint8_t, 4> tag) {
    setSpare(block, 0, 4, {tag[0], tag[1], tag[2], tag[3]});
  }
  // A system block: page 0 the magic, page 1 'M' and `letter`.
  void markSystemBlock(uint32_t block, uint8_t letter) {
    setTag(block, {0x00, 0x00, 0x51, 0x5A});
    setSpare(block, 1, 4, {0x00, 0x00, 0x4D, letter});
  }
  // A file's first block: the marking and four version words on pages 2-5.
  void markFirstBlock(uint32_t block, uint8_t letter, std::array<uint16_t, 4> words) {
    markSystemBlock(block, letter);
    for (uint32_t i = 0; i < 4; ++i) {
      setSpare(block, 2 + i, 4, {0x00, 0x00, uint8_t(words[i]), uint8_t(words[i] >> 8)});
    }
  }
  // "TotalKiloBytesReserved" as `blocks` whole blocks.
  void reserveBlocks(uint32_t blocks) const {
    player_.setReservedKilobytes(blocks * row().pagesPerBlock / 2);
  }

  std::vector<uint8_t> page(uint32_t block, uint32_t pageInBlock) const {
    auto p = emu::inspect::readBlockPage(player_.dir(), block, pageInBlock);
    return p ? std::vector<uint8_t>(p->begin(), p->end()) : std::vector<uint8_t>();
  }
  // The trace lines written since the last call.
  std::vector<std::string> newTrace() {
    auto lines = emu::inspect::traceLines(player_.dir());
    std::vector<std::string> fresh(lines.begin() + std::min(seen_, lines.size()), lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  static nlohmann::json Config(uint32_t flashType, nlohmann::json extra) {
    nlohmann::json config = {{"flashType", flashType}, {"trace", true}};
    config.update(extra);
    return config;
  }
  TempPlayer player_;
  uint32_t type_;
  unsigned long types_[1] = {type_};
  bool opened_ = false;
  size_t seen_ = 0;
};

}  // namespace vlyn::test

#endif  // VLYN_TESTS_FLASH_FIXTURE_FLASH_H
