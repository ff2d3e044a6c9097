// vlynctl's commands. A command lives in one source file and registers itself
// with a file-scope CommandRegistration; main() builds the command line from
// the registrations.
#ifndef VLYNCTL_COMMAND_H
#define VLYNCTL_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace vlynctl {

// Exit codes shared by the commands (listed in --help and the README).
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;         // the command line or a file named on it is wrong
inline constexpr int kExitNoPlayer = 2;      // no player answered the open
inline constexpr int kExitFailed = 3;        // the player or the library failed a request
inline constexpr int kExitBadFileSet = 4;    // the firmware set is unusable
inline constexpr int kExitVerifyFailed = 5;  // what was written did not read back
inline constexpr int kExitCapacity = 6;      // the flash does not hold the set

// What a command does once its arguments are parsed; returns the exit code.
using Action = std::function<int()>;

// Adds the command's options to its subcommand and returns its action. The
// options bind to variables that the action captures.
using Setup = Action (*)(CLI::App& command);

struct Command {
  std::string name;
  std::string description;
  Setup setup;
};

// Every registered command, in registration order.
std::vector<Command>& Commands();

struct CommandRegistration {
  CommandRegistration(std::string name, std::string description, Setup setup);
};

}  // namespace vlynctl

#endif  // VLYNCTL_COMMAND_H
