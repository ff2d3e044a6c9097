/*
 * Turns player.json text into a PlayerConfig. The file is read with a size limit and parsed as
 * JSON, and each known key is checked for type and range. Any problem is thrown as ConfigError
 * inside Parse, and ParsePlayerConfig turns it into an error string and an empty result. Keys
 * absent from the object keep the struct's defaults, and unknown keys are never looked at.
 * LoadPlayerConfig adds one step to ReadPlayerConfig: a missing file is written as "{}" and the
 * defaults are returned.
 */
#include "player_config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "image_file.h"
#include "vlyn/flash/geometry.h"

namespace vlyn::emu {
namespace {

using nlohmann::json;

// A configuration error, caught at the top of ParsePlayerConfig.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts an unsigned JSON number, a non-negative signed one, or a string that starts with a
// digit, read by strtoull with base 0: "0x210" gives 528, "528" gives 528, and "017" is octal,
// giving 15. Any result above max is refused.
uint64_t Number(const json& value, const std::string& key, uint64_t max) {
  uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) throw ConfigError(key + ": negative value");
    result = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    errno = 0;
    // Digits only from the first character: strtoull alone would skip leading
    // blanks and wrap a minus sign around.
    const bool startsWithDigit = !text.empty() && text[0] >= '0' && text[0] <= '9';
    if (startsWithDigit) result = std::strtoull(text.c_str(), &end, 0);
    // end is only read when startsWithDigit holds, because || stops early. errno catches values
    // too large for 64 bits, and *end catches trailing text such as "12k".
    if (!startsWithDigit || *end != '\0' || errno != 0) {
      throw ConfigError(key + ": \"" + text + "\" is not a number");
    }
  } else {
    throw ConfigError(key + ": expected a number");
  }
  if (result > max) throw ConfigError(key + ": value out of range");
  return result;
}

// The default max is the full 32-bit range, so the cast never truncates. Callers pass smaller
// limits, such as 0xFFFFFF for 24-bit fields.
uint32_t Number32(const json& value, const std::string& key, uint64_t max = 0xFFFFFFFFu) {
  return static_cast<uint32_t>(Number(value, key, max));
}

std::vector<uint32_t> NumberList(const json& value, const std::string& key) {
  if (!value.is_array()) throw ConfigError(key + ": expected a list of numbers");
  std::vector<uint32_t> result;
  // Every item is checked under the list's own key, so an error message names the list, not the
  // index.
  for (const json& item : value) result.push_back(Number32(item, key));
  return result;
}

bool Flag(const json& value, const std::string& key) {
  if (!value.is_boolean()) throw ConfigError(key + ": expected true or false");
  return value.get<bool>();
}

PlayerConfig Parse(const json& root) {
  if (!root.is_object()) throw ConfigError("player.json must hold an object");
  PlayerConfig config;
  if (root.contains("deviceNumber"))
    config.deviceNumber = Number32(root["deviceNumber"], "deviceNumber");
  if (root.contains("recovery")) config.recovery = Flag(root["recovery"], "recovery");
  // The mode is derived from recovery (2 or 1) before deviceMode is read further down. An explicit
  // deviceMode therefore overrides this line.
  config.deviceMode = config.recovery ? 2 : 1;
  if (root.contains("flashType")) {
    // flashType is limited to the range 0 .. FLASH_TYPE_COUNT - 1.
    config.flashType = Number32(root["flashType"], "flashType", FLASH_TYPE_COUNT - 1);
  }
  if (root.contains("flashAnswer")) {
    const json& answer = root["flashAnswer"];
    if (!answer.is_array() || answer.size() != 6) {
      throw ConfigError("flashAnswer: expected a list of six bytes");
    }
    std::array<uint8_t, 6> bytes{};
    // Each of the six values must fit in a byte (0..255).
    for (size_t i = 0; i < 6; ++i)
      bytes[i] = static_cast<uint8_t>(Number(answer[i], "flashAnswer", 0xFF));
    config.flashAnswer = bytes;
  }
  if (root.contains("dccVersion"))
    config.dccVersion = Number32(root["dccVersion"], "dccVersion", 0xFFFFFF);
  if (root.contains("infoEntries")) {
    const json& entries = root["infoEntries"];
    if (!entries.is_array())
      throw ConfigError("infoEntries: expected a list of [type, value] pairs");
    for (const json& entry : entries) {
      if (!entry.is_array() || entry.size() != 2) {
        throw ConfigError("infoEntries: expected a list of [type, value] pairs");
      }
      config.infoEntries.emplace_back(Number32(entry[0], "infoEntries", 0xFFFFFF),
                                      Number32(entry[1], "infoEntries", 0xFFFFFF));
    }
    // This is set even for an empty list. "infoEntries": [] therefore replaces the defaults with
    // no entries, and firmwareDccVersion then returns 0.
    config.infoEntriesGiven = true;
  }
  if (root.contains("chipWord"))
    config.chipWord = static_cast<uint16_t>(Number(root["chipWord"], "chipWord", 0xFFFF));
  if (root.contains("power")) config.power = Number32(root["power"], "power", 0xFFFFFF);
  if (root.contains("deviceVersion")) {
    const json& version = root["deviceVersion"];
    // An explicit null clears the default 0x100 to no version. An absent key keeps 0x100.
    config.deviceVersion = version.is_null()
                               ? std::nullopt
                               : std::optional<uint32_t>(Number32(version, "deviceVersion"));
  }
  if (root.contains("deviceMode")) config.deviceMode = Number32(root["deviceMode"], "deviceMode");
  if (root.contains("chipId")) config.chipId = Number32(root["chipId"], "chipId");
  if (root.contains("badBlocks")) config.badBlocks = NumberList(root["badBlocks"], "badBlocks");
  if (root.contains("faults")) {
    const json& faults = root["faults"];
    if (!faults.is_object()) throw ConfigError("faults: expected an object");
    FaultConfig& f = config.faults;
    if (faults.contains("eraseFail"))
      f.eraseFail = NumberList(faults["eraseFail"], "faults.eraseFail");
    if (faults.contains("programFail"))
      f.programFail = NumberList(faults["programFail"], "faults.programFail");
    if (faults.contains("timeoutAt"))
      f.timeoutAt = NumberList(faults["timeoutAt"], "faults.timeoutAt");
    // A null unplugAt is treated like an absent one: the player is never unplugged.
    if (faults.contains("unplugAt") && !faults["unplugAt"].is_null()) {
      f.unplugAt = Number32(faults["unplugAt"], "faults.unplugAt");
    }
    if (faults.contains("controlFail"))
      f.controlFail = NumberList(faults["controlFail"], "faults.controlFail");
    if (faults.contains("controlNoData")) {
      f.controlNoData = NumberList(faults["controlNoData"], "faults.controlNoData");
    }
    if (faults.contains("reconfigureFail")) {
      // The full 64-bit range is allowed here, unlike the 32-bit fields.
      f.reconfigureFail = Number(faults["reconfigureFail"], "faults.reconfigureFail", UINT64_MAX);
    }
  }
  // A null or missing card leaves card empty. Any object, even {}, gives a card with the defaults:
  // 0 sectors, erase unit 32, attribute 0.
  if (root.contains("card") && !root["card"].is_null()) {
    const json& card = root["card"];
    if (!card.is_object()) throw ConfigError("card: expected an object");
    CardConfig c;
    if (card.contains("sectors")) c.sectors = Number32(card["sectors"], "card.sectors");
    if (card.contains("eraseUnit"))
      c.eraseUnit = static_cast<uint8_t>(Number(card["eraseUnit"], "card.eraseUnit", 0xFF));
    if (card.contains("attribute"))
      c.attribute = static_cast<uint8_t>(Number(card["attribute"], "card.attribute", 0xFF));
    config.card = c;
  }
  if (root.contains("trace")) config.trace = Flag(root["trace"], "trace");
  return config;
}

}  // namespace

uint32_t PlayerConfig::firmwareDccVersion() const {
  // Only the entries the answer carries count: a host cannot see the others.
  const auto entries = InfoEntriesOf(*this);
  // A type-1 entry at index 10 or later is not carried in the answer, so it is skipped, and the
  // result is 0 if no earlier one exists.
  for (size_t i = 0; i < entries.size() && i < kInfoAnswerEntries; ++i) {
    if (entries[i].first == 1) return entries[i].second;
  }
  return 0;
}

std::vector<std::pair<uint32_t, uint32_t>> InfoEntriesOf(const PlayerConfig& config) {
  if (config.infoEntriesGiven) return config.infoEntries;
  // With the defaults, dccVersion 0x210 becomes the type-1 entry, which firmwareDccVersion then
  // returns.
  return {{0, 0x000123}, {1, config.dccVersion}, {2, 0x000001}};
}

std::optional<PlayerConfig> ParsePlayerConfig(const std::string& text, std::string* error) {
  try {
    // Only ConfigError and the JSON library's own exceptions are turned into an error string here.
    return Parse(json::parse(text));
  } catch (const ConfigError& e) {
    if (error) *error = e.what();
  } catch (const json::exception& e) {
    if (error) *error = std::string("player.json: ") + e.what();
  }
  return std::nullopt;
}

std::optional<PlayerConfig> ReadPlayerConfig(const std::filesystem::path& dir, bool* missing,
                                             std::string* error) {
  SmallFileError why = SmallFileError::kNone;
  std::string reason;
  std::optional<std::string> text =
      ReadSmallFile(dir / "player.json", kMaxPlayerConfigBytes, &why, &reason);
  // *missing is set from the read's reason whether or not the read succeeded, so it is false for a
  // file that exists but is refused.
  if (missing) *missing = why == SmallFileError::kMissing;
  if (!text) {
    if (error) *error = reason;
    return std::nullopt;
  }
  return ParsePlayerConfig(*text, error);
}

std::optional<PlayerConfig> LoadPlayerConfig(const std::filesystem::path& dir, std::string* error) {
  bool missing = false;
  std::optional<PlayerConfig> config = ReadPlayerConfig(dir, &missing, error);
  if (missing) {
    // Parsing "{}" later yields exactly these defaults: Parse sets deviceMode to 1 because
    // recovery is false, which matches PlayerConfig{}.
    std::ofstream(dir / "player.json", std::ios::binary) << "{}\n";
    return PlayerConfig{};
  }
  return config;
}

}  // namespace vlyn::emu
