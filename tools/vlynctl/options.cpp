/*
 * Works out the player directory and registry file from the command-line options, the environment
 * and the XDG defaults, and hands them to the library by setting VLYN_PLAYER and VLYN_REGISTRY.
 * Global() is the single options object that the command line fills. ApplyGlobalOptions must run
 * after parsing and before any library call; PlayerDirectory and ReservedKilobytes then read back
 * the environment it set. With --reserve it writes a registry file under /tmp, which the static
 * TemporaryFile deletes at program exit.
 */
#include "options.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace vlynctl {
namespace {

namespace fs = std::filesystem;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? std::string(value) : fallback;
}

fs::path HomeDirectory() {
  return EnvOr("HOME", "/tmp");
}

fs::path DefaultPlayerDirectory() {
  // With HOME=/home/u and no XDG_DATA_HOME this gives /home/u/.local/share/vlyn/player.
  const fs::path data = EnvOr("XDG_DATA_HOME", (HomeDirectory() / ".local" / "share").string());
  return data / "vlyn" / "player";
}

fs::path DefaultRegistryFile() {
  const fs::path config = EnvOr("XDG_CONFIG_HOME", (HomeDirectory() / ".config").string());
  return config / "vlyn" / "registry.reg";
}

// The temporary registry file of --reserve; removed when the program ends.
struct TemporaryFile {
  fs::path path;
  ~TemporaryFile() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
};
// Has static storage, so its destructor deletes the file on a normal exit, not after an abnormal
// termination.
TemporaryFile temporaryRegistry;

}  // namespace

GlobalOptions& Global() {
  // Created on first use and shared, so main's option bindings and the later readers see the same
  // object.
  static GlobalOptions options;
  return options;
}

bool ApplyGlobalOptions(std::string* error) {
  GlobalOptions& options = Global();
  std::string player = options.player;
  // --player comes first, then VLYN_PLAYER, then the default under the data folder.
  if (player.empty()) player = EnvOr("VLYN_PLAYER", DefaultPlayerDirectory().string());
  std::error_code code;
  // Succeeds when the directory already exists, so reruns are not refused.
  fs::create_directories(player, code);
  if (code) {
    *error = "cannot create the player directory " + player + ": " + code.message() +
             " (pass --player DIR with a directory you may write)";
    return false;
  }
  setenv("VLYN_PLAYER", player.c_str(), 1);

  if (!options.registry.empty()) setenv("VLYN_REGISTRY", options.registry.c_str(), 1);
  // Setting VLYN_REGISTRY here, after --registry, means --reserve overrides it for this run.
  if (options.reserveKb) {
    char name[] = "/tmp/vlynctl-registry-XXXXXX";
    // mkstemp replaces the X's and creates the file; the descriptor is closed because the contents
    // are written through ofstream.
    const int fd = mkstemp(name);
    if (fd < 0) {
      *error = "cannot write a temporary registry file for --reserve in /tmp";
      return false;
    }
    close(fd);
    temporaryRegistry.path = name;
    char value[16];
    // For example 4096 becomes "00001000"; eight hex digits and the terminator fit in 16 bytes.
    std::snprintf(value, sizeof value, "%08x", unsigned(*options.reserveKb));
    std::ofstream out(name, std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\r\n\r\n[" << kParamsKey
        << "]\r\n\"TotalKiloBytesReserved\"=dword:" << value << "\r\n";
    if (!out) {
      *error = std::string("cannot write the temporary registry file ") + name;
      return false;
    }
    setenv("VLYN_REGISTRY", name, 1);
  }
  return true;
}

std::string PlayerDirectory() {
  return EnvOr("VLYN_PLAYER", "");
}

std::optional<uint32_t> ReservedKilobytes() {
  // Reads the same file the library will read: VLYN_REGISTRY, else registry.reg under the config
  // folder.
  const fs::path file = EnvOr("VLYN_REGISTRY", DefaultRegistryFile().string());
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // The value inside the Params key; other keys of the file are skipped.
  std::string content = text.str();
  std::string section;
  std::optional<uint32_t> found;
  std::istringstream lines(content);
  std::string line;
  static const std::regex value(
      R"re(^\s*"TotalKiloBytesReserved"\s*=\s*dword:([0-9a-fA-F]{1,8})\s*$)re", std::regex::icase);
  while (std::getline(lines, line)) {
    // Strips the carriage return of CRLF line endings before matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line;
      continue;
    }
    std::smatch match;
    // The section name is compared without regard to case; when the value appears more than once
    // in that section, the last one wins.
    if (std::regex_match(line, match, value) &&
        strcasecmp(section.c_str(), (std::string("[") + kParamsKey + "]").c_str()) == 0) {
      // At most eight hex digits are accepted, so the value always fits in 32 bits.
      found = uint32_t(std::stoul(match[1].str(), nullptr, 16));
    }
  }
  return found;
}

}  // namespace vlynctl
