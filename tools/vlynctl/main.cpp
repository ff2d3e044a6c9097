// vlynctl: talks to the player through libvlyn.so.
#include <CLI/CLI.hpp>

#include "command.h"

int main(int argc, char** argv) {
  CLI::App app{"vlynctl: inspect and manage the MP3 player through the Vlyn library"};
  app.require_subcommand(1);
  vlynctl::Action chosen;
  for (const vlynctl::Command& command : vlynctl::Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    vlynctl::Action action = command.setup(*sub);
    sub->callback([&chosen, action] { chosen = action; });
  }
  CLI11_PARSE(app, argc, argv);
  return chosen ? chosen() : vlynctl::kExitOk;
}
