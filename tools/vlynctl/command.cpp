/*
 * Keeps the command registry in a function-local static, created on first use so that
 * registrations from any file find it ready.
 */
#include "command.h"

#include <utility>

namespace vlynctl {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

CommandRegistration::CommandRegistration(std::string name, std::string description, Setup setup) {
  Commands().push_back(Command{std::move(name), std::move(description), setup});
}

}  // namespace vlynctl
