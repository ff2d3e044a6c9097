// vlynctl dump OUT [--system-area]: the flash (or its reserved system area) as
// raw 528-byte pages, read through the library's page reads.
#include "command.h"
#include "flash_access.h"
#include "progress.h"
#include "report.h"

namespace vlynctl {
namespace {

// Dumps the player's flash to a file. By default it starts at block 0; with --system-area it
// starts at the system area's first block. Either way it runs to the last block, then reports the
// file, the first block, the block count and the size in bytes. A ProgressFollower watches a
// percent value that the WriteRawBlocks callback stores atomically. SetupDump binds the options to
// a shared DumpOptions that the returned action reads after parsing.
struct DumpOptions {
  std::string out;
  bool systemArea = false;
};

int RunDump(const DumpOptions& options) {
  Session session;
  if (int code = OpenFlash(session)) return code;
  const auto geometry = *GeometryOf(session.flashType());
  FlashView whole;
  whole.flashType = session.flashType();
  whole.geometry = geometry;
  uint32_t first = 0;
  // With --system-area, the player's own flash view replaces the bare geometry view and supplies
  // the block where the dump starts.
  if (options.systemArea) {
    auto view = ViewPlayerFlash(session);
    if (!view) return kExitFailed;
    whole = *view;
    first = view->systemAreaStart;
  }
  std::string error;
  double percent = 0.0;
  bool ok = false;
  {
    ProgressFollower follower(&percent, "dump");
    ok = WriteRawBlocks(whole, PlayerPageReader(session), first, geometry.blockCount, options.out,
                        &error,
                        [&percent](double p) { __atomic_store(&percent, &p, __ATOMIC_RELAXED); });
  }
  if (!ok) return Fail(kExitFailed, "dump: " + error);
  // Blocks times pages times 528 bytes: for example, 1024 blocks of 32 pages from block 0 give
  // 17301504 bytes.
  const uint64_t bytes = uint64_t(geometry.blockCount - first) * geometry.pagesPerBlock * 528;
  Say("blocks %u..%u (%llu bytes) written to %s", unsigned(first),
      unsigned(geometry.blockCount - 1), static_cast<unsigned long long>(bytes),
      options.out.c_str());
  Result()["dump"] = {{"file", options.out},
                      {"firstBlock", first},
                      {"blocks", geometry.blockCount - first},
                      {"bytes", bytes}};
  return kExitOk;
}

Action SetupDump(CLI::App& command) {
  auto options = std::make_shared<DumpOptions>();
  command.add_option("OUT", options->out, "Output file")->required();
  command.add_flag("--system-area", options->systemArea, "Only the reserved system area");
  return [options] { return RunDump(*options); };
}

const CommandRegistration registration{
    "dump", "Read the whole flash (or its system area) into a file of raw 528-byte pages",
    SetupDump};

}  // namespace
}  // namespace vlynctl
