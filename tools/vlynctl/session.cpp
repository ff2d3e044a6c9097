/*
 * Wraps the driver connection and the facts read over it. A Session opens the driver in its
 * constructor and closes it in the destructor only if the open succeeded. identifyFlash fills the
 * flash type that the flash calls take, and dccVersion asks the player until a query succeeds.
 * NoPlayerMessage and Provides turn a missing player or a missing library export into an error
 * text.
 */
#include "session.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "options.h"
#include "packets.h"
#include "report.h"

namespace vlynctl {

Session::Session(DEVICE_STATUS mode) {
  open_ = VlynOpenDriver(mode) != 0;
}

Session::~Session() {
  if (open_) VlynCloseDriver();
}

bool Session::identifyFlash(std::string* error) {
  unsigned long failed = 0;
  // Preset to 36, the value that both this check and flashTypes_ treat as no known type.
  unsigned long type = 36;
  if (VlynGetFlashSizes(&type, &failed) != ACCESS_DEVICE_OK) {
    *error = "the player did not answer the flash-size query; reconnect it and try again";
    return false;
  }
  // Stored even when unknown, so flashType() then reports 36.
  flashTypes_[0] = type;
  if (type >= 36) {
    *error =
        "the player's flash is of no known type (flash type 36); it cannot be scanned, formatted "
        "or programmed";
    return false;
  }
  return true;
}

uint32_t Session::dccVersion() {
  if (!dccKnown_) {
    dccKnown_ = QueryDccVersion(&dcc_);
    // A failed query leaves dccKnown_ false, so the next call asks again; only a success is
    // cached.
    if (!dccKnown_) dcc_ = 0;
  }
  return dcc_;
}

std::string NoPlayerMessage() {
  const std::string dir = PlayerDirectory();
  if (dir.empty()) {
    return "no player attached: no player directory (pass --player DIR or set VLYN_PLAYER)";
  }
  std::ifstream in(std::filesystem::path(dir) / "open-error");
  std::string reason;
  // The player's own reason, the first line of open-error, wins over every guess below.
  if (in && std::getline(in, reason) && !reason.empty()) {
    return "the player at " + dir + " refused to open: " + reason +
           " (mend player.json or the player directory, then try again)";
  }
  // A player.json the player accepts but that no open reaches.
  try {
    std::ifstream config(std::filesystem::path(dir) / "player.json");
    const nlohmann::json player = nlohmann::json::parse(config);
    if (player.value("recovery", false)) {
      return "the player at " + dir +
             " is in recovery mode (\"recovery\": true in player.json) and answers only to the "
             "recovery device names; remove the key to use it normally";
    }
    // Only an unsigned number above 99 is named. An unreadable player.json falls through the catch
    // to the generic text.
    if (player.contains("deviceNumber") && player["deviceNumber"].is_number_unsigned() &&
        player["deviceNumber"].get<uint64_t>() > 99) {
      return "the player at " + dir + " answers to device number " +
             std::to_string(player["deviceNumber"].get<uint64_t>()) +
             " (\"deviceNumber\" in player.json), but only numbers 0 to 99 are opened; set it "
             "to 0..99";
    }
  } catch (const std::exception&) {
  }
  return "no player answers at " + dir +
         " (unplugged, another device number, or a player in recovery mode? see `vlynctl info` "
         "and player.json)";
}

}  // namespace vlynctl

#include "late_exports.h"

namespace vlynctl {

bool Provides(bool present, const char* name) {
  if (!present) {
    PrintError("this libvlyn.so does not provide %s; install a library built with it", name);
  }
  return present;
}

}  // namespace vlynctl
