// vlynctl update MANIFEST: bring the player's firmware up to date. Reads the
// versions on the flash, programs the set when a file is newer (or with
// --force), and verifies by reading the versions back. A blank flash gets the
// whole recovery road instead.
#include <algorithm>

#include "command.h"
#include "firmware_steps.h"
#include "flash_access.h"
#include "late_exports.h"
#include "packets.h"
#include "progress.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {
namespace {

// An empty backup path means no backup is taken.
struct UpdateOptions {
  std::string manifest;
  bool force = false;
  std::string backup;
};

// Saves blocks systemAreaStart up to blockCount-1 as raw pages while the follower shows the share
// done. The callback stores the percent atomically because the follower thread loads it at the
// same time.
int Backup(Session& session, const std::string& path) {
  auto view = ViewPlayerFlash(session);
  if (!view) return kExitFailed;
  std::string error;
  double percent = 0.0;
  ProgressFollower follower(&percent, "backup of the system area");
  if (!WriteRawBlocks(*view, PlayerPageReader(session), view->systemAreaStart,
                      view->geometry.blockCount, path, &error,
                      [&percent](double p) { __atomic_store(&percent, &p, __ATOMIC_RELAXED); })) {
    return Fail(kExitFailed, "backup: " + error);
  }
  Say("system area (blocks %u..%u) saved to %s", unsigned(view->systemAreaStart),
      unsigned(view->geometry.blockCount - 1), path.c_str());
  Result()["backup"] = path;
  return kExitOk;
}

int RunUpdate(const UpdateOptions& options) {
  int code = kExitOk;
  auto set = LoadSetOrFail(options.manifest, &code);
  if (!set) return code;
  Session session;
  if ((code = OpenFlash(session))) return code;
  if ((code = RequireReservation())) return code;
  // The export is checked before anything is read, so a library without it stops the command
  // before the flash is touched.
  if (!VLYNCTL_PROVIDES(VlynProgramKestMedia)) return kExitFailed;

  std::vector<bool> missing;
  PROGRAM_MEDIA_STATUS status = ReadFlashVersions(session, *set, &missing);
  // A broken system area on a blank flash is not an error here. The whole set goes through
  // recovery instead, sized by the reservation (measured is false).
  if (status == PROGRAM_MEDIA_SYSTEM_AREA_BROKEN && FlashIsBlank(session)) {
    Say("the flash is blank: installing the set with a full recovery");
    Result()["recovered"] = true;
    return RunRecovery(session, *set, false);
  }
  if (status != PROGRAM_MEDIA_OK) {
    // Nothing has been written yet, so WRITE_FAILED here takes the general failure code rather
    // than the verify code.
    return Fail(ExitCodeFor(status) == kExitVerifyFailed ? kExitFailed : ExitCodeFor(status),
                StatusMessage("reading the versions on the flash", status));
  }

  std::vector<VersionRow> rows = VersionRows(*set, missing);
  bool program = false;
  for (VersionRow& row : rows) {
    // Examples: set 5 over flash 3 gives "program (newer)"; 3 over 3 with --force gives "program
    // (forced)"; 3 over 5 without it gives "keep (flash is newer)".
    const bool newer = !row.flashVersion || row.setVersion > *row.flashVersion;
    if (options.force || newer) {
      row.action = row.flashVersion ? (newer ? "program (newer)" : "program (forced)")
                                    : "program (not on flash)";
      program = true;
    } else {
      // Reached only when the flash has a version, since a missing one always counts as newer.
      row.action = row.setVersion == *row.flashVersion ? "keep (same)" : "keep (flash is newer)";
    }
  }
  if (program) {
    // The library writes the set as a whole: files kept are rewritten too.
    for (VersionRow& row : rows) {
      // rfind at position 0 is a prefix test for "keep".
      if (row.action.rfind("keep", 0) == 0) row.action = "rewrite (same set)";
    }
  }
  PrintVersionTable(rows, true);
  Result()["programmed"] = program;
  if (!program) {
    Say("up to date: nothing to write");
    return kExitOk;
  }
  // The backup runs only when something will be written, and before the scan and the programming.
  if (!options.backup.empty() && (code = Backup(session, options.backup))) return code;

  status = ScanWithProgress(session, &set->info);
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("scan", status));
  {
    // The follower lives only inside this block, so its thread stops and its line ends before the
    // status is reported. Its event goes to the library as the last argument.
    ProgressFollower follower;
    status = VlynProgramKestMedia(session.flashTypes(), 0, set->imagePointers.data(),
                                  set->imageLengths.data(), set->prefixPointers.data(),
                                  set->prefixLengths.data(), &set->info, follower.event());
  }
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(ExitCodeFor(status), StatusMessage("programming the set", status));
  }
  Say("set programmed");
  // Verification reads the versions back, and its result becomes the command's exit code.
  return VerifyVersions(session, *set);
}

Action SetupUpdate(CLI::App& command) {
  auto options = std::make_shared<UpdateOptions>();
  command.add_option("MANIFEST", options->manifest, "Firmware manifest (JSON)")->required();
  command.add_flag("--force", options->force, "Program even when no file is newer");
  command.add_option("--backup", options->backup,
                     "Before programming, save the system area as raw 528-byte pages to FILE");
  return [options] { return RunUpdate(*options); };
}

const CommandRegistration registration{
    "update",
    "Bring the firmware up to date: compare versions, program when the set is newer, verify",
    SetupUpdate};

}  // namespace
}  // namespace vlynctl
