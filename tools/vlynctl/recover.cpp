// vlynctl recover MANIFEST: write a set onto a blank or broken flash (scan,
// FAT format with the set, rescan, quick format, verification). Erases the
// data drive.
#include "command.h"
#include "firmware_steps.h"
#include "flash_access.h"

namespace vlynctl {
namespace {

struct RecoverOptions {
  std::string manifest;
  bool measured = false;
};

int RunRecover(const RecoverOptions& options) {
  int code = kExitOk;
  auto set = LoadSetOrFail(options.manifest, &code);
  if (!set) return code;
  Session session;
  if ((code = OpenFlash(session))) return code;
  if ((code = RequireReservation())) return code;
  return RunRecovery(session, *set, options.measured);
}

Action SetupRecover(CLI::App& command) {
  auto options = std::make_shared<RecoverOptions>();
  command.add_option("MANIFEST", options->manifest, "Firmware manifest (JSON)")->required();
  command.add_flag("--measured", options->measured,
                   "Size the data drive from the system blocks found, not from the reservation");
  return [options] { return RunRecover(*options); };
}

const CommandRegistration registration{
    "recover",
    "Blank-flash recovery: write the set into a fresh system area and format the data drive "
    "(erases the data drive)",
    SetupRecover};

}  // namespace
}  // namespace vlynctl
