// Steps that versions, update and recover share: loading the set, reading the
// versions on the flash, the version table, and the read-back verification.
#ifndef VLYNCTL_FIRMWARE_STEPS_H
#define VLYNCTL_FIRMWARE_STEPS_H

#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "session.h"

namespace vlynctl {

// Loads the manifest; reports the mistake (exit 4) and returns nullopt.
std::optional<FileSet> LoadSetOrFail(const std::string& manifest, int* exitCode);

// VlynGetFirmwareVersion into the set's record. Status 6 (a file not on the
// flash) is not a failure here: `missing` tells which files were not found.
PROGRAM_MEDIA_STATUS ReadFlashVersions(Session& session, FileSet& set, std::vector<bool>* missing);

// One row per file: file, letter, version in the set, on the flash, action.
struct VersionRow {
  std::string file;
  char letter;
  Version setVersion;
  std::optional<Version> flashVersion;
  std::string action;
};

std::vector<VersionRow> VersionRows(const FileSet& set, const std::vector<bool>& missing);
void PrintVersionTable(const std::vector<VersionRow>& rows, bool withAction);

// Reads the versions back and compares them with the set's. Returns 0, or
// exit 5 (or the failure's code) after reporting.
int VerifyVersions(Session& session, FileSet& set);

// The fully blank flash test: no system block and no data block.
bool FlashIsBlank(Session& session);

// Blank-flash recovery: scan, FAT format with the set, rescan, quick format,
// verification. Returns the exit code.
int RunRecovery(Session& session, FileSet& set, bool measured);

}  // namespace vlynctl

#endif  // VLYNCTL_FIRMWARE_STEPS_H
