/*
 * Creates the player's NAND flash and MMC card objects lazily, each on first request, and keeps
 * them for the life of this object. openAll only requests both, so that their images exist from
 * the start. config_ is held by reference, so the PlayerConfig must outlive this object.
 */
#include "player_media.h"

#include "mmc_card.h"
#include "nand_flash.h"
#include "vlyn/flash/geometry.h"

namespace vlyn::emu {

PlayerMedia::PlayerMedia(std::filesystem::path dir, const PlayerConfig& config)
    : dir_(std::move(dir)), config_(config) {}

PlayerMedia::~PlayerMedia() = default;

void PlayerMedia::openAll() {
  flash();
  card();
}

NandFlash& PlayerMedia::flash() {
  if (!flash_) {
    // The geometry row picked by flashType gives pages per block and block count. Bad blocks and
    // the erase and program fault settings come straight from the config.
    const FlashGeometry& geometry = flashGeometryTable[config_.flashType];
    flash_ = std::make_unique<NandFlash>(dir_ / "flash.img", geometry.pagesPerBlock,
                                         geometry.blockCount, config_.badBlocks,
                                         config_.faults.eraseFail, config_.faults.programFail);
  }
  return *flash_;
}

MmcCard* PlayerMedia::card() {
  // Without a card in the config nothing is built, and every call returns null.
  if (!config_.card) return nullptr;
  if (!card_) {
    card_ = std::make_unique<MmcCard>(dir_, config_.card->sectors, config_.card->eraseUnit,
                                      config_.card->attribute);
  }
  return card_.get();
}

}  // namespace vlyn::emu
