// The media of one open player: its NAND flash and, when configured, its MMC
// card. The driver opens both when the player is opened, so that a player
// directory holds its images (created when missing) as soon as it is in use.
#ifndef VLYN_EMU_PLAYER_MEDIA_H
#define VLYN_EMU_PLAYER_MEDIA_H

#include <filesystem>
#include <memory>

#include "player_config.h"

namespace vlyn::emu {

class NandFlash;
class MmcCard;

class PlayerMedia {
 public:
  PlayerMedia(std::filesystem::path dir, const PlayerConfig& config);
  ~PlayerMedia();

  // Opens flash.img and, with a card, card.img; creates them when missing.
  // Throws when an image cannot be opened.
  void openAll();

  // flash.img with the flashType row's geometry. Throws when it cannot be opened.
  NandFlash& flash();
  // card.img, or null when no card is configured. Throws when it cannot be opened.
  MmcCard* card();

 private:
  std::filesystem::path dir_;
  const PlayerConfig& config_;
  std::unique_ptr<NandFlash> flash_;
  std::unique_ptr<MmcCard> card_;
};

}  // namespace vlyn::emu

#endif  // VLYN_EMU_PLAYER_MEDIA_H
