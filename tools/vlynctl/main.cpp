// vlynctl: talks to the player through libvlyn.so.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "command.h"
#include "options.h"
#include "report.h"

#ifndef VLYN_VERSION
// Fallback for builds that do not define VLYN_VERSION, so --version still prints something.
#define VLYN_VERSION "0"
#endif

namespace {

// Printed under the help text; the codes listed are the values of the kExit constants that the
// commands return.
constexpr char kFooter[] = R"(Exit codes:
  0  done
  1  usage: the command line, or a file named on it, is wrong
  2  no player answers (the reason is printed)
  3  the player or the library failed a request
  4  the firmware set is bad (manifest or file)
  5  verification failed: what was written does not read back
  6  the flash does not hold the set (capacity, or no reserved size)

Environment: VLYN_PLAYER (player directory, default $XDG_DATA_HOME/vlyn/player),
VLYN_REGISTRY (registry file), VLYN_DEBUG_LOG (library debugger output).)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vlynctl: bring the MP3 player's firmware up to date, and inspect and manage its "
      "flash and memory card through the Vlyn library"};
  app.name("vlynctl");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("vlynctl ") + VLYN_VERSION);
  // Exactly one command must be given; zero or two is a parse error and yields the usage exit
  // code.
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command
  vlynctl::GlobalOptions& global = vlynctl::Global();
  app.add_option("--player", global.player, "Player directory (in place of VLYN_PLAYER)")
      ->type_name("DIR");
  app.add_option("--registry", global.registry, "Registry file (in place of VLYN_REGISTRY)")
      ->type_name("FILE");
  app.add_option("--reserve", global.reserveKb,
                 "Reserved system area in kilobytes for this run (\"TotalKiloBytesReserved\")")
      ->type_name("KB");
  app.add_flag("--json", global.json, "Machine-readable output: one JSON document");
  app.add_flag("-v,--verbose", global.verbose, "More detail on standard error");
  app.add_flag("-q,--quiet", global.quiet, "No progress display");

  // Stays empty until parsing runs the chosen subcommand's callback. Every command's setup binds
  // its options before parsing begins.
  vlynctl::Action chosen;
  for (const vlynctl::Command& command : vlynctl::Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    vlynctl::Action action = command.setup(*sub);
    // Only the callback of the subcommand actually given runs, so chosen ends up holding that
    // command's action.
    sub->callback([&chosen, action] { chosen = action; });
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error; code 0 (help or version) maps to
    // the ok exit code, anything else to the usage code.
    const int code = app.exit(e);
    return code == 0 ? vlynctl::kExitOk : vlynctl::kExitUsage;
  }
  std::string error;
  // Runs after parsing and before the action, so the environment the library reads is in place
  // before any library call.
  if (!vlynctl::ApplyGlobalOptions(&error)) {
    return vlynctl::Finish(vlynctl::Fail(vlynctl::kExitUsage, error));
  }
  // An empty action leads to the ok exit code; Finish receives the code whether the action
  // succeeded or failed.
  return vlynctl::Finish(chosen ? chosen() : vlynctl::kExitOk);
}
