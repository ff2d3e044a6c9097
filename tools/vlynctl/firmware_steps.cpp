/*
 * Loads a firmware set and reads back the version the flash holds for each of its files. It prints
 * those versions beside the set's versions as text and JSON, checks them, and runs blank-flash
 * recovery. ReadFlashVersions fills the flash versions in set.info and a per-file missing flag,
 * and VersionRows and VerifyVersions read both. RunRecovery chains scan, FAT format, rescan and
 * quick format, then ends in VerifyVersions. It returns through Fail at the first step whose
 * status is not PROGRAM_MEDIA_OK.
 */
#include "firmware_steps.h"

#include <filesystem>

#include "command.h"
#include "flash_access.h"
#include "late_exports.h"
#include "progress.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {

// exitCode is written only on failure, so the caller must test the optional rather than the code.
std::optional<FileSet> LoadSetOrFail(const std::string& manifest, int* exitCode) {
  std::string error;
  auto set = LoadManifest(manifest, &error);
  if (!set) *exitCode = Fail(kExitBadFileSet, "bad firmware set: " + error);
  return set;
}

// missing is resized to the set and cleared first, even when the export is absent and
// PROGRAM_MEDIA_SCAN_FAILED is returned before any version is touched.
PROGRAM_MEDIA_STATUS ReadFlashVersions(Session& session, FileSet& set, std::vector<bool>* missing) {
  missing->assign(set.size(), false);
  if (!VLYNCTL_PROVIDES(VlynGetFirmwareVersion)) return PROGRAM_MEDIA_SCAN_FAILED;
  for (size_t i = 0; i < set.size(); ++i) {
    // Zeroed so that a file the loop marks missing keeps 0 0 0 0 in the set's record.
    set.info.flashVersion12[i] = {0, 0};
    set.info.flashVersion34[i] = {0, 0};
  }
  // The query stops at the first file whose block it cannot find: ask again
  // without that file (its letter kept aside) until every file is answered.
  BinaryFilesInformation probe = set.info;
  // index[k] is the set position of probe slot k, since each round compacts the remaining files
  // into the first slots of probe.
  std::vector<size_t> index(set.size());
  for (size_t i = 0; i < set.size(); ++i) index[i] = i;
  while (!index.empty()) {
    // probe starts as a copy of set.info, so only the count, the letters and the version slots
    // change between rounds.
    probe.fileCount = uint32_t(index.size());
    for (size_t k = 0; k < index.size(); ++k) {
      probe.fileLetter[k] = set.info.fileLetter[index[k]];
      // The 0xFFFF marker tells slots the library never reached apart from the one it zeroed.
      probe.flashVersion12[k] = {0xFFFF, 0xFFFF};
      probe.flashVersion34[k] = {0xFFFF, 0xFFFF};
    }
    const PROGRAM_MEDIA_STATUS status = VlynGetFirmwareVersion(session.flashTypes(), 0, &probe);
    // Any other status aborts the whole read; versions copied in earlier rounds stay in set.info.
    if (status != PROGRAM_MEDIA_OK && status != PROGRAM_MEDIA_WRITE_FAILED) return status;
    // Files before the failing one were read; the failing one has 0 0 0 0 and
    // the ones after it keep the marker written above.
    size_t failing = index.size();
    // Example with three slots: slot 0 is read, slot 1 fails and is zeroed, slot 2 keeps the
    // marker. The first untouched slot is 2, so failing becomes 1. When slot 0 itself is
    // untouched, failing is 0.
    if (status == PROGRAM_MEDIA_WRITE_FAILED) {
      for (size_t k = 0; k < index.size(); ++k) {
        const bool untouched =
            probe.flashVersion12[k].first == 0xFFFF && probe.flashVersion12[k].second == 0xFFFF &&
            probe.flashVersion34[k].first == 0xFFFF && probe.flashVersion34[k].second == 0xFFFF;
        if (untouched) {
          failing = k == 0 ? 0 : k - 1;
          break;
        }
        failing = k;  // the last one read was the failing one when none is untouched
      }
    }
    // On PROGRAM_MEDIA_OK, failing equals index.size(), so every slot is copied and none is marked
    // missing.
    std::vector<size_t> rest;
    for (size_t k = 0; k < index.size(); ++k) {
      if (k == failing) {
        (*missing)[index[k]] = true;
      } else if (k < failing) {
        set.info.flashVersion12[index[k]] = probe.flashVersion12[k];
        set.info.flashVersion34[index[k]] = probe.flashVersion34[k];
      } else {
        rest.push_back(index[k]);
      }
    }
    // Each failing round removes at least the failing file, so the loop ends once the remainder is
    // empty or a round succeeds.
    if (status == PROGRAM_MEDIA_OK) break;
    index = rest;
  }
  return PROGRAM_MEDIA_OK;
}

// The row's file is the last path component. flashVersion stays nullopt for a missing file, and
// action is left empty for the caller to fill. missing must have at least set.size() entries.
std::vector<VersionRow> VersionRows(const FileSet& set, const std::vector<bool>& missing) {
  std::vector<VersionRow> rows;
  for (size_t i = 0; i < set.size(); ++i) {
    VersionRow row{std::filesystem::path(set.imagePaths[i]).filename().string(),
                   char(set.info.fileLetter[i]), set.fileVersion(i), std::nullopt, ""};
    if (!missing[i]) row.flashVersion = set.flashVersion(i);
    rows.push_back(row);
  }
  return rows;
}

// Writes the same rows twice: as aligned text through Say and as an array under Result()["files"].
// A missing flash version shows as "-" in the text and as null in the JSON. The action column and
// key appear only with withAction.
void PrintVersionTable(const std::vector<VersionRow>& rows, bool withAction) {
  json list = json::array();
  Say("%-16s %-6s %-20s %-20s%s", "file", "letter", "version in set", "on flash",
      withAction ? " action" : "");
  for (const VersionRow& row : rows) {
    const std::string flash = row.flashVersion ? VersionText(*row.flashVersion) : "-";
    Say("%-16s %-6c %-20s %-20s%s%s", row.file.c_str(), row.letter,
        VersionText(row.setVersion).c_str(), flash.c_str(), withAction ? " " : "",
        withAction ? row.action.c_str() : "");
    json entry = {{"file", row.file},
                  {"letter", std::string(1, row.letter)},
                  {"setVersion", VersionText(row.setVersion)},
                  {"flashVersion", row.flashVersion ? json(flash) : json(nullptr)}};
    if (withAction) entry["action"] = row.action;
    list.push_back(entry);
  }
  Result()["files"] = list;
}

// Result()["verified"] is set only when the read-back itself succeeded; a read failure returns
// before it.
int VerifyVersions(Session& session, FileSet& set) {
  std::vector<bool> missing;
  const PROGRAM_MEDIA_STATUS status = ReadFlashVersions(session, set, &missing);
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(kExitVerifyFailed, StatusMessage("reading the versions back", status));
  }
  std::string wrong;
  for (size_t i = 0; i < set.size(); ++i) {
    // A file not found on the flash counts as a mismatch alongside a differing version.
    if (missing[i] || set.flashVersion(i) != set.fileVersion(i)) {
      wrong += Format(" %c (%s on the flash, %s in the set)", char(set.info.fileLetter[i]),
                      missing[i] ? "not found" : VersionText(set.flashVersion(i)).c_str(),
                      VersionText(set.fileVersion(i)).c_str());
    }
  }
  Result()["verified"] = wrong.empty();
  if (!wrong.empty()) {
    return Fail(kExitVerifyFailed, "verification failed:" + wrong +
                                       "; run `vlynctl recover MANIFEST` to write the set afresh");
  }
  Say("verified: every file reads back with the set's version");
  return kExitOk;
}

// False also when the view cannot be built, in which case ViewPlayerFlash has already reported.
// CIS, unusable and free blocks do not make a flash non-blank.
bool FlashIsBlank(Session& session) {
  auto view = ViewPlayerFlash(session);
  return view && view->count(BlockClass::kSystem) == 0 &&
         view->count(BlockClass::kSystemFile) == 0 && view->count(BlockClass::kData) == 0;
}

int RunRecovery(Session& session, FileSet& set, bool measured) {
  // Both exports are checked before the scan, so a missing one stops recovery before anything is
  // written.
  if (!VLYNCTL_PROVIDES(VlynFatFormatEx) || !VLYNCTL_PROVIDES(VlynQuickFormatKest)) {
    return kExitFailed;
  }
  Say("recovery: scan, FAT format with the set, rescan, quick format");
  PROGRAM_MEDIA_STATUS status = ScanWithProgress(session, &set.info);
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("scan", status));
  {
    // The follower lives only for the duration of this library call; the status is checked after
    // it ends.
    ProgressFollower follower;
    status = VlynFatFormatEx(session.flashTypes(), 0, 1, set.imagePointers.data(),
                             set.imageLengths.data(), set.prefixPointers.data(),
                             set.prefixLengths.data(), &set.info, follower.event());
  }
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(ExitCodeFor(status), StatusMessage("FAT format with the set", status));
  }
  Say("system files written");
  status = ScanWithProgress(session, &set.info);
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("rescan", status));
  {
    ProgressFollower follower;
    status =
        VlynQuickFormatKest(session.flashTypes(), 0, measured ? 0 : 1, &set.info, follower.event());
  }
  if (status != PROGRAM_MEDIA_OK) {
    return Fail(ExitCodeFor(status), StatusMessage("quick format", status));
  }
  Say("data drive formatted");
  // The recovery's exit code is the verification's, so a set that does not read back fails with
  // kExitVerifyFailed.
  return VerifyVersions(session, set);
}

}  // namespace vlynctl
