// What one emulated player is: the settings of its player.json.
//
// Every key is optional; a missing key takes the default documented in
// emu/README.md. Numbers may be given as JSON numbers or as strings in C
// notation ("0x210", "528").
#ifndef VLYN_EMU_PLAYER_CONFIG_H
#define VLYN_EMU_PLAYER_CONFIG_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlyn::emu {

struct CardConfig {
  uint32_t sectors = 0;
  uint8_t eraseUnit = 32;
  uint8_t attribute = 0;
};

struct FaultConfig {
  std::vector<uint32_t> eraseFail;      // blocks whose erase fails
  std::vector<uint32_t> programFail;    // blocks whose programmed data does not read back
  std::vector<uint32_t> timeoutAt;      // transfer numbers that never complete
  std::optional<uint32_t> unplugAt;     // transfer number from which the player is gone
  std::vector<uint32_t> controlFail;    // control codes that fail
  std::vector<uint32_t> controlNoData;  // control codes that succeed with 0 bytes
  uint64_t reconfigureFail = 0;  // reconfigure requests that fail (per open) before one succeeds
};

// The information answer has room for this many entries (bytes 3..62).
inline constexpr uint32_t kInfoAnswerEntries = 10;

struct PlayerConfig {
  uint32_t deviceNumber = 0;
  bool recovery = false;
  uint32_t flashType = 11;
  std::optional<std::array<uint8_t, 6>> flashAnswer;
  uint32_t dccVersion = 0x210;
  std::vector<std::pair<uint32_t, uint32_t>> infoEntries;  // (type, value), 24 bits each
  bool infoEntriesGiven = false;  // infoEntries replaces the default entries
  uint16_t chipWord = 0x3410;
  uint32_t power = 0;
  std::optional<uint32_t> deviceVersion = 0x100;
  uint32_t deviceMode = 1;
  uint32_t chipId = 0x066F3410;
  std::vector<uint32_t> badBlocks;
  FaultConfig faults;
  std::optional<CardConfig> card;
  bool trace = false;

  // The DCC version the firmware itself goes by: the first type-1 entry among
  // those its information answer carries (the first kInfoAnswerEntries), or 0
  // when the answer has none (the library then sends
  // flag-less NAND packets, which the firmware must accept).
  uint32_t firmwareDccVersion() const;
};

// The information answer's entries: infoEntries when given, else the defaults
// (type 0 = 0x000123, type 1 = dccVersion, type 2 = 0x000001).
std::vector<std::pair<uint32_t, uint32_t>> InfoEntriesOf(const PlayerConfig& config);

// Parses player.json text. Returns nothing and sets *error for malformed JSON,
// a key of the wrong type or a value out of range.
std::optional<PlayerConfig> ParsePlayerConfig(const std::string& text, std::string* error);

// player.json larger than this is refused rather than read.
inline constexpr uint64_t kMaxPlayerConfigBytes = uint64_t{4} << 20;

// Reads and parses dir/player.json; it must be a regular file (a link to one
// will do) of at most kMaxPlayerConfigBytes. No value, with *error saying why,
// when it is missing (*missing is then set), not such a file or not valid.
// Creates nothing.
std::optional<PlayerConfig> ReadPlayerConfig(const std::filesystem::path& dir, bool* missing,
                                             std::string* error);

// ReadPlayerConfig, but a missing player.json is created as "{}" and gives
// the defaults.
std::optional<PlayerConfig> LoadPlayerConfig(const std::filesystem::path& dir, std::string* error);

}  // namespace vlyn::emu

#endif  // VLYN_EMU_PLAYER_CONFIG_H
