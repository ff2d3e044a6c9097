// Options that every command takes, and the environment they set up for the
// library: the player directory, the registry file and a reserved size for one
// run.
#ifndef VLYNCTL_OPTIONS_H
#define VLYNCTL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace vlynctl {

struct GlobalOptions {
  std::string player;                 // --player DIR
  std::string registry;               // --registry FILE
  std::optional<uint32_t> reserveKb;  // --reserve KB
  bool json = false;                  // --json
  int verbose = 0;                    // -v (repeatable)
  bool quiet = false;                 // --quiet
};

GlobalOptions& Global();

// Points the library at the player directory and the registry file the options
// name (VLYN_PLAYER, VLYN_REGISTRY). Without --player, VLYN_PLAYER is kept
// when set, else a player directory under the user's data folder is created.
// With --reserve a temporary registry file holding that reservation is written
// for this run (removed at exit). Returns false with a message on failure.
bool ApplyGlobalOptions(std::string* error);

// The player directory in use after ApplyGlobalOptions.
std::string PlayerDirectory();

// "TotalKiloBytesReserved" as the library will read it from the registry file
// in use; nullopt when the value is absent.
std::optional<uint32_t> ReservedKilobytes();

// The registry path the library reads, as a key line of a registry file.
inline constexpr char kParamsKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\DORN\\DORN Marlet 120 MP3 Player\\Params";

}  // namespace vlynctl

#endif  // VLYNCTL_OPTIONS_H
