// A throw-away emulated player for the benchmarks: a player directory (and,
// when asked for, a registry file) that VLYN_PLAYER (and VLYN_REGISTRY) point
// at while the object exists; the variables get back their earlier values.
#ifndef VLYN_BENCH_SUPPORT_BENCH_PLAYER_H
#define VLYN_BENCH_SUPPORT_BENCH_PLAYER_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlyn::bench {

class BenchPlayer {
 public:
  // A player of flash type `flashType`; with `reservedKilobytes`, also a
  // registry whose TotalKiloBytesReserved is that many kilobytes.
  explicit BenchPlayer(uint32_t flashType, std::optional<uint32_t> reservedKilobytes = {}) {
    for (const char* name : {"VLYN_PLAYER", "VLYN_REGISTRY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vlyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::filesystem::create_directories(root_ / "player");
    std::ofstream(root_ / "player" / "player.json") << "{\"flashType\": " << flashType << "}";
    setenv("VLYN_PLAYER", (root_ / "player").c_str(), 1);
    if (reservedKilobytes) {
      char value[16];
      std::snprintf(value, sizeof value, "%08x", *reservedKilobytes);
      std::ofstream(root_ / "registry.reg")
          << "Windows Registry Editor Version 5.00\r\n\r\n"
          << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\r\n"
          << "\"TotalKiloBytesReserved\"=dword:" << value << "\r\n";
      setenv("VLYN_REGISTRY", (root_ / "registry.reg").c_str(), 1);
    }
  }
  ~BenchPlayer() {
    unsetenv("VLYN_PLAYER");
    unsetenv("VLYN_REGISTRY");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  BenchPlayer(const BenchPlayer&) = delete;
  BenchPlayer& operator=(const BenchPlayer&) = delete;

  bool ok() const { return !root_.empty(); }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace vlyn::bench

#endif  // VLYN_BENCH_SUPPORT_BENCH_PLAYER_H
