// vlynctl versions MANIFEST: the version of each file in the set beside the
// version stamped on the flash.
#include "command.h"
#include "firmware_steps.h"
#include "flash_access.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {
namespace {

// Loads the set, opens the flash and reads the stamped versions before printing anything; each
// failure returns its own exit code and no table is printed.
int RunVersions(const std::string& manifest) {
  int code = kExitOk;
  auto set = LoadSetOrFail(manifest, &code);
  if (!set) return code;
  Session session;
  if ((code = OpenFlash(session))) return code;
  std::vector<bool> missing;
  const PROGRAM_MEDIA_STATUS status = ReadFlashVersions(session, *set, &missing);
  if (status != PROGRAM_MEDIA_OK) {
    // A status that maps to the verify-failed exit code is reported as kExitFailed instead; every
    // other status keeps the code ExitCodeFor gives it.
    return Fail(ExitCodeFor(status) == kExitVerifyFailed ? kExitFailed : ExitCodeFor(status),
                StatusMessage("reading the versions on the flash", status));
  }
  PrintVersionTable(VersionRows(*set, missing), false);
  return kExitOk;
}

Action SetupVersions(CLI::App& command) {
  // Held in a shared_ptr so that the string CLI11 fills while parsing still exists when the
  // returned action runs later.
  auto manifest = std::make_shared<std::string>();
  command.add_option("MANIFEST", *manifest, "Firmware manifest (JSON)")->required();
  return [manifest] { return RunVersions(*manifest); };
}

// Namespace-scope object built at static initialization, carrying the command name, its help text
// and the setup function.
const CommandRegistration registration{
    "versions", "Show the version of each file of a firmware set and the version on the flash",
    SetupVersions};

}  // namespace
}  // namespace vlynctl
