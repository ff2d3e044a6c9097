// vlynctl player create DIR: an emulated player directory, without writing
// player.json by hand.
#include <filesystem>
#include <fstream>

#include "command.h"
#include "flash_view.h"
#include "report.h"

namespace vlynctl {
namespace {

// The defaults match an omitted option: type 11, no card, erase unit 32, device number 0 and every
// flag off.
struct CreateOptions {
  std::string dir;
  uint32_t type = 11;
  std::vector<uint32_t> badBlocks, eraseFail, programFail;
  std::optional<uint32_t> cardSectors;
  uint32_t eraseUnit = 32;
  uint32_t deviceNumber = 0;
  bool recovery = false;
  bool trace = false;
  bool force = false;
};

// Checks every setting before touching the disk. It then writes a player.json that holds only the
// keys differing from those defaults, so device number 0 or an empty fault list leaves no key.
int RunCreate(const CreateOptions& o) {
  namespace fs = std::filesystem;
  const auto geometry = GeometryOf(o.type);
  if (!geometry) return Fail(kExitUsage, "--type must be a flash type 0..35");
  // Blocks count from 0, so a block equal to blockCount is already out of range.
  for (const auto* list : {&o.badBlocks, &o.eraseFail, &o.programFail}) {
    for (uint32_t block : *list) {
      if (block >= geometry->blockCount) {
        return Fail(kExitUsage,
                    Format("block %u is beyond the %u blocks of flash type %u", unsigned(block),
                           unsigned(geometry->blockCount), unsigned(o.type)));
      }
    }
  }
  if (o.deviceNumber > 99) return Fail(kExitUsage, "--device-number must be 0..99");
  const fs::path config = fs::path(o.dir) / "player.json";
  // Without --force, an existing player.json stops the command before anything is written.
  if (fs::exists(config) && !o.force) {
    return Fail(kExitUsage, config.string() + " exists; pass --force to replace it");
  }
  json player = {{"flashType", o.type}};
  if (!o.badBlocks.empty()) player["badBlocks"] = o.badBlocks;
  if (!o.eraseFail.empty()) player["faults"]["eraseFail"] = o.eraseFail;
  if (!o.programFail.empty()) player["faults"]["programFail"] = o.programFail;
  // The erase unit is written only together with --card-sectors; on its own it has no effect.
  if (o.cardSectors) player["card"] = {{"sectors", *o.cardSectors}, {"eraseUnit", o.eraseUnit}};
  if (o.deviceNumber) player["deviceNumber"] = o.deviceNumber;
  if (o.recovery) player["recovery"] = true;
  if (o.trace) player["trace"] = true;
  std::error_code code;
  // A failed directory creation is reported only after the write has been tried, and through the
  // same message; in that case the stream fails to open too.
  fs::create_directories(o.dir, code);
  std::ofstream out(config, std::ios::trunc);
  out << player.dump(2) << '\n';
  if (code || !out) return Fail(kExitUsage, "cannot write " + config.string());
  // A new flash image for the new settings: the player makes it at the next open.
  for (const char* image : {"flash.img", "card.img"}) {
    // The images are deleted only with --force, and a removal error does not change the command's
    // outcome.
    if (o.force) fs::remove(fs::path(o.dir) / image, code);
  }
  Say("player created in %s: flash type %u (%u blocks)%s", o.dir.c_str(), unsigned(o.type),
      unsigned(geometry->blockCount), o.cardSectors ? ", with a card" : "");
  Result()["player"] = {{"dir", o.dir}, {"config", player}};
  return kExitOk;
}

// The options live in a shared_ptr, so the parser fills the same object that the returned action
// reads when it runs. require_subcommand(1) makes exactly one subcommand required.
Action SetupPlayer(CLI::App& command) {
  command.require_subcommand(1);
  auto o = std::make_shared<CreateOptions>();
  CLI::App* create = command.add_subcommand("create", "Create an emulated player directory");
  create->add_option("DIR", o->dir, "Player directory")->required();
  create->add_option("--type", o->type, "Flash type 0..35 (default 11: 128 MiB)");
  // With the ',' delimiter, --bad-blocks 3,7,9 gives three blocks.
  create->add_option("--bad-blocks", o->badBlocks, "Factory-bad blocks (comma-separated)")
      ->delimiter(',');
  create->add_option("--erase-fail", o->eraseFail, "Blocks whose erase fails")->delimiter(',');
  create->add_option("--program-fail", o->programFail, "Blocks that do not keep what is written")
      ->delimiter(',');
  create->add_option("--card-sectors", o->cardSectors, "Insert a memory card of N sectors");
  create->add_option("--erase-unit", o->eraseUnit, "The card's erase unit in blocks (default 32)");
  create->add_option("--device-number", o->deviceNumber, "Number in the device names (0..99)");
  create->add_flag("--recovery", o->recovery, "Answer only to the recovery device names");
  create->add_flag("--trace", o->trace, "Log every transfer to trace.log");
  create->add_flag("--force", o->force, "Replace an existing player.json (and its images)");
  return [o] { return RunCreate(*o); };
}

// Hands the command name, its help line and SetupPlayer to CommandRegistration when this object is
// constructed.
const CommandRegistration registration{"player", "Emulated players: create DIR [options]",
                                       SetupPlayer};

}  // namespace
}  // namespace vlynctl
