// vlynctl inspect DUMP --type N: summary, versions, map picture and data drive
// of a raw dump of 528-byte pages, without a player.
#include "command.h"
#include "flash_access.h"
#include "map_picture.h"
#include "options.h"
#include "report.h"

namespace vlynctl {
namespace {

// Filled by the CLI options bound in SetupInspect; --type is required, so the default of 36 is
// never used by a successful parse.
struct InspectOptions {
  std::string dump;
  uint32_t type = 36;
  std::string map;
  std::string exportFat;
};

// Opens the dump, builds the flash view using the reserved size from the registry in use, and
// prints the summary; then it optionally draws the map and exports the data drive. The map is
// written before the export, so a failed export still leaves the map file behind.
int RunInspect(const InspectOptions& options) {
  std::string error;
  auto reader = DumpPageReader(options.dump, options.type, &error);
  // A dump that cannot be opened for the given type counts as a usage error, since it is a file
  // named on the command line.
  if (!reader) return Fail(kExitUsage, error);
  auto view = BuildFlashView(options.type, *reader, ReservedKilobytes(), &error);
  if (!view) return Fail(kExitFailed, options.dump + ": " + error);
  for (const std::string& line : SummaryLines(*view)) Say("%s", line.c_str());
  Result()["summary"] = SummaryJson(*view);
  if (!options.map.empty()) {
    // A map name without a .png or .svg ending is also reported as a usage error.
    if (!DrawMap(*view, options.map, &error)) return Fail(kExitUsage, error);
    Say("block map written to %s", options.map.c_str());
    Result()["map"] = options.map;
  }
  if (!options.exportFat.empty()) {
    std::string note;
    if (!ExportDataDrive(*view, *reader, options.exportFat, &error, &note)) {
      return Fail(kExitFailed, error);
    }
    Say("data drive written to %s: %s", options.exportFat.c_str(), note.c_str());
    Result()["exportFat"] = options.exportFat;
  }
  return kExitOk;
}

Action SetupInspect(CLI::App& command) {
  // Shared so the options outlive this function: CLI11 writes into the fields during parsing, and
  // the returned action reads them afterwards.
  auto options = std::make_shared<InspectOptions>();
  command.add_option("DUMP", options->dump, "Raw dump of 528-byte pages (such as flash.img)")
      ->required();
  command.add_option("--type", options->type, "Flash type the dump was made from (0..35)")
      ->required();
  command.add_option("--map", options->map, "Draw the block map into FILE.png or FILE.svg");
  command.add_option("--export-fat", options->exportFat,
                     "Write the data drive's FAT partition to FILE");
  return [options] { return RunInspect(*options); };
}

const CommandRegistration registration{
    "inspect",
    "Summarise a raw flash dump without a player: blocks, system area, versions, map, data drive",
    SetupInspect};

}  // namespace
}  // namespace vlynctl
