// Fuzzes player.json loading and checks the inspection API against it.
//
// The input is the file. The text parser, the file loader the player opens
// with and inspect::flashLayout must agree: the same verdict, and when the
// file is accepted, the flash type and that row's geometry.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "player_config.h"
#include "vlyn/flash/geometry.h"
#include "vlyn_emu/inspect.h"

namespace {

// Stops the run, naming the property that does not hold.
void Fail(const char* what, int line) {
  std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Fail(#condition, __LINE__))

// Never destroyed, so that the removal at exit can still name it.
const std::filesystem::path& PlayerDir() {
  static const std::filesystem::path* const dir = [] {
    char name[] = "/tmp/vlyn-player-fuzz-XXXXXX";
    Check(mkdtemp(name) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(PlayerDir(), ignored);
    });
    return new std::filesystem::path(name);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& dir = PlayerDir();
  {
    std::FILE* out = std::fopen((dir / "player.json").c_str(), "wb");
    Check(out != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, out) == size);
    std::fclose(out);
  }

  std::string error;
  const auto parsed = vlyn::emu::ParsePlayerConfig(text, &error);
  Check(parsed.has_value() == error.empty());
  std::string loadError;
  const auto loaded = vlyn::emu::LoadPlayerConfig(dir, &loadError);
  Check(loaded.has_value() == parsed.has_value());
  const auto layout = vlyn::emu::inspect::flashLayout(dir);
  Check(layout.has_value() == parsed.has_value());
  if (!parsed) return 0;

  Check(loaded->flashType == parsed->flashType && loaded->dccVersion == parsed->dccVersion &&
        loaded->infoEntries == parsed->infoEntries && loaded->badBlocks == parsed->badBlocks);
  Check(parsed->flashType < vlyn::FLASH_TYPE_COUNT);
  const vlyn::FlashGeometry* row = vlyn::GeometryFor(parsed->flashType);
  Check(row != nullptr);
  Check(layout->flashType == parsed->flashType && layout->pagesPerBlock == row->pagesPerBlock &&
        layout->blockCount == row->blockCount);
  // Values are within the widths the answers carry.
  Check(parsed->dccVersion <= 0xFFFFFF && parsed->power <= 0xFFFFFF);
  for (const auto& [type, value] : parsed->infoEntries)
    Check(type <= 0xFFFFFF && value <= 0xFFFFFF);
  const uint32_t dcc = parsed->firmwareDccVersion();
  Check(dcc <= 0xFFFFFF);
  return 0;
}
