// The emulated player's MMC card, backed by the player directory's card.img.
//
// card.img holds the card's raw 512-byte sectors and is created zero-filled.
// The CSD register starts as a value computed from the card's size; once it is
// programmed the new value is kept in the player directory's card-csd.bin (16
// bytes) and read back from there by every later object on that directory.
#ifndef VLYN_EMU_MMC_CARD_H
#define VLYN_EMU_MMC_CARD_H

#include <array>
#include <cstdint>
#include <filesystem>

namespace vlyn::emu {

class MmcCard {
 public:
  static constexpr uint32_t kSectorBytes = 512;

  // The 16-bit status word: bits 12..9 hold the card state (4, transfer) and bit 8
  // says the card is ready for data, as in the low half of the MMC R1 status; bit
  // 0 is set while the last sector command addressed sectors outside the card.
  static constexpr uint16_t kStatusReady = 0x0900;
  static constexpr uint16_t kStatusAddressError = 0x0001;

  // Opens `playerDir`/card.img, creating it zero-filled with `sectors` sectors when
  // missing. An existing image of another size is kept as card.img.old (replacing
  // an earlier one) and a fresh image is created. Throws std::system_error when
  // the image cannot be created or opened.
  MmcCard(std::filesystem::path playerDir, uint32_t sectors, uint8_t eraseUnit, uint8_t attribute);
  ~MmcCard();
  MmcCard(const MmcCard&) = delete;
  MmcCard& operator=(const MmcCard&) = delete;

  uint32_t sectors() const { return sectors_; }
  uint8_t eraseUnit() const { return eraseUnit_; }
  uint8_t attribute() const { return attribute_; }

  // Sector transfers. A range outside the card changes nothing, fills `out` with
  // zeros for a read, sets the address-error bit of the status word and returns
  // false. A successful call clears the error bits.
  bool read(uint32_t firstSector, uint32_t count, uint8_t* out) const;
  bool write(uint32_t firstSector, uint32_t count, const uint8_t* in);
  // Erases sectors firstSector..lastSector inclusive: they read as zero.
  bool erase(uint32_t firstSector, uint32_t lastSector);

  std::array<uint8_t, 18> cid() const;
  std::array<uint8_t, 16> csd() const;
  uint32_t ocr() const;
  uint16_t status() const { return status_; }

  // Programs the CSD register; the value persists in card-csd.bin.
  bool programCsd(const uint8_t* csd16);

 private:
  std::filesystem::path dir_;
  uint32_t sectors_;
  uint8_t eraseUnit_;
  uint8_t attribute_;
  int fd_ = -1;
  mutable uint16_t status_ = kStatusReady;
};

}  // namespace vlyn::emu

#endif  // VLYN_EMU_MMC_CARD_H
