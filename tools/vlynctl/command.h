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

// Exit codes shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoPlayer = 2;  // no player answered the open
inline constexpr int kExitFailed = 3;    // a request to the player failed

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
