// vlynctl scan: the library's block scan, then a summary of the flash and,
// with --map, a picture of it.
#include "command.h"
#include "flash_access.h"
#include "map_picture.h"
#include "report.h"
#include "status_text.h"

namespace vlynctl {
namespace {

// An empty map means no picture is drawn.
struct ScanOptions {
  std::string map;
};

int RunScan(const ScanOptions& options) {
  Session session;
  if (int code = OpenFlash(session)) return code;
  // A zeroed BinaryFilesInformation, so the scan runs with no firmware set.
  BinaryFilesInformation none{};
  const PROGRAM_MEDIA_STATUS status = ScanWithProgress(session, &none);
  // A scan failure leaves before any summary, and its status picks the exit code and the message.
  if (status != PROGRAM_MEDIA_OK) return Fail(ExitCodeFor(status), StatusMessage("scan", status));
  auto view = ViewPlayerFlash(session);
  // An empty view ends the command as failed, without a message of its own here.
  if (!view) return kExitFailed;
  for (const std::string& line : SummaryLines(*view)) Say("%s", line.c_str());
  Result()["summary"] = SummaryJson(*view);
  // The map comes after the summary, so a map that cannot be drawn still leaves the summary
  // printed and exits with the usage code.
  if (!options.map.empty()) {
    std::string error;
    if (!DrawMap(*view, options.map, &error)) return Fail(kExitUsage, error);
    Say("block map written to %s", options.map.c_str());
    Result()["map"] = options.map;
  }
  return kExitOk;
}

Action SetupScan(CLI::App& command) {
  auto options = std::make_shared<ScanOptions>();
  command.add_option("--map", options->map, "Draw the block map into FILE.png or FILE.svg");
  return [options] { return RunScan(*options); };
}

const CommandRegistration registration{
    "scan",
    "Scan the flash into its block map and summarise it: flash type, bad blocks, CIS block, "
    "system area, free and data blocks",
    SetupScan};

}  // namespace
}  // namespace vlynctl
