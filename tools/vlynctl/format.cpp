// vlynctl format and erase-data: the quick format of the data drive, and the
// erase of the data blocks beyond the first zone.
#include "command.h"
#include "flash_access.h"
#include "late_exports.h"
#include "progress.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {
namespace {

// A missing quick-format export returns kExitFailed before the scan. The scan and the format both
// get an empty file record, so no system file is passed to the library.
int RunFormat(bool measured) {
  Session session;
  if (int code = OpenFlash(session)) return code;
  if (!VLYNCTL_PROVIDES(VlynQuickFormatKest)) return kExitFailed;
  BinaryFilesInformation none{};
  PROGRAM_MEDIA_STATUS status = ScanWithProgress(session, &none);
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("scan", status));
  {
    ProgressFollower follower;
    status =
        VlynQuickFormatKest(session.flashTypes(), 0, measured ? 0 : 1, &none, follower.event());
  }
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(ExitCodeFor(status), StatusMessage("quick format", status));
  }
  Say("data drive formatted (%s)",
      measured ? "sized from the system blocks found" : "sized from the reservation");
  Result()["formatted"] = true;
  return kExitOk;
}

// Runs the same open and scan as RunFormat, then the library's data-area erase. Each failure
// returns the exit code its status maps to.
int RunEraseData() {
  Session session;
  if (int code = OpenFlash(session)) return code;
  if (!VLYNCTL_PROVIDES(VlynFatEraseDataArea)) return kExitFailed;
  BinaryFilesInformation none{};
  PROGRAM_MEDIA_STATUS status = ScanWithProgress(session, &none);
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("scan", status));
  {
    ProgressFollower follower;
    status = VlynFatEraseDataArea(session.flashTypes(), 0, follower.event());
  }
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(ExitCodeFor(status), StatusMessage("erasing the data area", status));
  }
  Say("data blocks beyond the first zone erased");
  Result()["erased"] = true;
  return kExitOk;
}

Action SetupFormat(CLI::App& command) {
  // The flag lives in a shared_ptr because the parser writes it after SetupFormat returns, and the
  // returned action reads it when it runs.
  auto measured = std::make_shared<bool>(false);
  command.add_flag("--measured", *measured,
                   "Size the data drive from the system blocks found, not from the reservation");
  return [measured] { return RunFormat(*measured); };
}

// erase-data takes no options of its own.
Action SetupEraseData(CLI::App& /*command*/) {
  return RunEraseData;
}

// Namespace-scope registrations pair each command name and help text with its setup function.
const CommandRegistration formatRegistration{
    "format", "Quick-format the data drive (FAT12/FAT16); the system area is kept", SetupFormat};
const CommandRegistration eraseRegistration{
    "erase-data", "Erase the good data blocks beyond the flash's first zone", SetupEraseData};

}  // namespace
}  // namespace vlynctl
