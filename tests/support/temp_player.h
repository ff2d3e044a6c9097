// A throw-away player directory, registry file and debugger log for one test.
//
// The constructor creates a fresh directory, writes player.json and points
// VLYN_PLAYER, VLYN_REGISTRY and VLYN_DEBUG_LOG at it; the destructor restores
// the environment and removes everything.
#ifndef VLYN_TESTS_TEMP_PLAYER_H
#define VLYN_TESTS_TEMP_PLAYER_H

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vlyn::test {

class TempPlayer {
 public:
  explicit TempPlayer(const nlohmann::json& config = nlohmann::json::object());
  ~TempPlayer();
  TempPlayer(const TempPlayer&) = delete;
  TempPlayer& operator=(const TempPlayer&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // Rewrites player.json (takes effect at the next open).
  void configure(const nlohmann::json& config) const;
  // Detaches the player: VLYN_PLAYER is unset until the destructor.
  void detach() const;

  // Writes the registry file; no value: the key exists without the value.
  void setReservedKilobytes(std::optional<uint32_t> kilobytes) const;
  // Writes arbitrary registry-file text.
  void writeRegistry(const std::string& text) const;

  std::string debugLog() const;
  std::vector<std::string> traceLines() const;
  std::vector<uint8_t> readFile(const std::string& name) const;

 private:
  std::filesystem::path root_;  // registry file and debugger log
  std::filesystem::path dir_;   // the player directory, inside root_
  std::optional<std::string> savedPlayer_, savedRegistry_, savedDebugLog_;
};

}  // namespace vlyn::test

#endif  // VLYN_TESTS_TEMP_PLAYER_H
