/*
 * Sets up an isolated player directory for one test. The constructor saves three environment
 * variables, creates a unique temporary root, writes player.json and only then points the
 * variables at the new files. The destructor puts the saved values back and deletes the root. The
 * remaining methods write the registry file or read back files the code under test produced.
 */
#include "temp_player.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vlyn::test {
namespace {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// The old values are captured in the initializer list, before any setenv below can overwrite them.
TempPlayer::TempPlayer(const nlohmann::json& config)
    : savedPlayer_(GetEnv("VLYN_PLAYER")),
      savedRegistry_(GetEnv("VLYN_REGISTRY")),
      savedDebugLog_(GetEnv("VLYN_DEBUG_LOG")) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vlyn-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700. On failure the
  // constructor throws before the environment is touched.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  dir_ = root_ / "player";
  std::filesystem::create_directories(dir_);
  // player.json exists before VLYN_PLAYER points at the directory.
  configure(config);
  setenv("VLYN_PLAYER", dir_.c_str(), 1);
  setenv("VLYN_REGISTRY", (root_ / "registry.reg").c_str(), 1);
  setenv("VLYN_DEBUG_LOG", (root_ / "debug.log").c_str(), 1);
}

TempPlayer::~TempPlayer() {
  RestoreEnv("VLYN_PLAYER", savedPlayer_);
  RestoreEnv("VLYN_REGISTRY", savedRegistry_);
  RestoreEnv("VLYN_DEBUG_LOG", savedDebugLog_);
  std::error_code ignored;
  // Removing root_ also removes the player directory, registry file and debug log inside it.
  std::filesystem::remove_all(root_, ignored);
}

void TempPlayer::configure(const nlohmann::json& config) const {
  WriteText(dir_ / "player.json", config.dump(2));
}

void TempPlayer::detach() const {
  // The destructor restores the value that was saved at construction.
  unsetenv("VLYN_PLAYER");
}

void TempPlayer::setReservedKilobytes(std::optional<uint32_t> kilobytes) const {
  std::ostringstream text;
  text << "Windows Registry Editor Version 5.00\r\n\r\n"
       << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params]\r\n";
  if (kilobytes) {
    char value[16];
    // Eight zero-padded hex digits, so 1024 becomes dword:00000400.
    std::snprintf(value, sizeof value, "%08x", *kilobytes);
    text << "\"TotalKiloBytesReserved\"=dword:" << value << "\r\n";
  }
  writeRegistry(text.str());
}

void TempPlayer::writeRegistry(const std::string& text) const {
  WriteText(root_ / "registry.reg", text);
}

std::string TempPlayer::debugLog() const {
  std::ifstream in(root_ / "debug.log", std::ios::binary);
  // A missing log yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TempPlayer::traceLines() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / "trace.log");
  // A missing trace.log yields an empty vector.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<uint8_t> TempPlayer::readFile(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vlyn::test
