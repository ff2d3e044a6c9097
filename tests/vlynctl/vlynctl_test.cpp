// vlynctl's commands end to end against emulated players: clean, with bad
// blocks, with faults and with a card; exit codes, --json parsed back, the
// block map pictures, dumps, inspection and the exported data drive.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat_check.h"
#include "flash_drive_image.h"
#include "temp_player.h"
#include "vlynctl_run.h"

namespace vlyn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Manifest of the sample firmware set: every update, versions and recover run below takes this
// path unless a test writes its own copy.
const std::string kSet = std::string(VLYN_SAMPLE_SET) + "/fileset.json";
constexpr uint32_t kType = 5;  // 2048 blocks of 32 pages: quick to scan and program
// kRawPage is the byte count per page that the backup file uses: the forced-update test expects
// blocks × kPages × kRawPage bytes.
constexpr uint32_t kBlocks = 2048, kPages = 32, kRawPage = 528;
// The scan test expects systemBlocks 64 and systemAreaStart kBlocks − 64 = 1984, both following
// from this reservation.
constexpr uint32_t kReserveKb = 1024;  // 64 blocks

// Flash type 5 with blocks 3 and 7 marked bad, which is why scans report badBlocks 2. Keys in
// extra replace or add to these through update(). For example, Config({{"trace", true}}) keeps the
// type and bad blocks and turns tracing on.
json Config(json extra = json::object()) {
  json config = {{"flashType", kType}, {"badBlocks", {3, 7}}};
  config.update(extra);
  return config;
}

// Each test gets its own TempPlayer built from Config(), with the 1024 KB reservation set before
// any command runs.
class VlynctlTest : public ::testing::Test {
 protected:
  // A test that clears the reservation afterwards, as the exit-six test does, sees the tool ask
  // for --reserve.
  void SetUp() override { player_.setReservedKilobytes(kReserveKb); }
  TempPlayer& player() { return player_; }
  // Output files go in the player directory's parent, beside the player's own files such as
  // flash.img rather than among them.
  fs::path work(const std::string& name) const { return player_.dir().parent_path() / name; }

  // Uses EXPECT, not ASSERT: a nonzero exit is recorded, but the run is still returned and the
  // test goes on with it.
  ToolRun mustRun(const std::string& arguments) {
    ToolRun run = RunVlynctl(arguments);
    EXPECT_EQ(run.exitCode, 0) << arguments << "\n" << Describe(run);
    return run;
  }

  // A set installed on a blank flash (the update takes the recovery road).
  void install() {
    // mustRun has already recorded a failure. This ASSERT also ends install() so json() is not
    // read from a failed run.
    const ToolRun run = mustRun("update --json " + kSet);
    ASSERT_EQ(run.exitCode, 0);
    // The flash starts blank, so the update has to go through recovery and reports recovered true.
    EXPECT_EQ(run.json()["recovered"], true);
    EXPECT_EQ(run.json()["verified"], true);
  }

  // Constructed before SetUp, so the reservation applies to a player that already has this
  // configuration.
  TempPlayer player_{Config()};
};

// --- Command line -----------------------------------------------------------

TEST(VlynctlCommandLine, HelpVersionAndUsageErrors) {
  // Made for its effect on the runs: while attached it gives vlynctl a player directory. The
  // default-directory test detaches one to leave VLYN_PLAYER unset.
  TempPlayer player;
  const ToolRun help = RunVlynctl("--help");
  EXPECT_EQ(help.exitCode, 0);
  // Each fragment must appear in the help text, including the line that explains exit code 6.
  for (const char* text : {"Exit codes:", "6  the flash does not hold the set", "update", "recover",
                           "export-fat", "--reserve KB"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const ToolRun version = RunVlynctl("--version");
  EXPECT_EQ(version.exitCode, 0);
  // rfind at position 0 is a starts-with test: the version output must begin with "vlynctl ".
  EXPECT_EQ(version.out.rfind("vlynctl ", 0), 0u) << version.out;
  // Each of these command lines is a usage error, and every usage error exits with 1.
  for (const char* wrong : {"", "frobnicate", "scan --no-such-option", "update", "card",
                            "inspect x.img", "--reserve lots info"}) {
    EXPECT_EQ(RunVlynctl(wrong).exitCode, 1) << wrong;
  }
}

TEST(VlynctlCommandLine, DefaultPlayerDirectoryIsCreatedUnderTheDataFolder) {
  TempPlayer player;
  player.detach();  // VLYN_PLAYER unset
  const fs::path data = player.dir().parent_path() / "data";
  // The value is copied into a std::string because setenv may invalidate the pointer getenv
  // returned.
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const ToolRun run = RunVlynctl("info");
  // Restores the caller's XDG_DATA_HOME, or removes it, so later tests see the environment
  // unchanged.
  if (saved) {
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  // With no player named, info creates the player under $XDG_DATA_HOME/vlyn/player, including its
  // flash.img.
  EXPECT_TRUE(fs::exists(data / "vlyn" / "player" / "flash.img"));
}

// --- Firmware manifest ------------------------------------------------------

struct ManifestCase {
  const char* what;
  json manifest;
  // Substring that must appear in stderr, written in the tool's own pointer style such as
  // files[1].letter.
  const char* field;  // the error names this field
};

// Each case is the good manifest with exactly one change. versions must exit 4 and name the
// changed field.
TEST(VlynctlManifest, EveryMistakeNamesItsField) {
  TempPlayer player(Config());
  const fs::path dir = player.dir().parent_path() / "set";
  // Works on a copy so the edits never touch the shared sample set.
  fs::copy(VLYN_SAMPLE_SET, dir);
  // The file the "prefix not words" case points its prefix at: four text characters.
  std::ofstream(dir / "odd.pre") << "1234";
  const json good = json::parse(std::ifstream(dir / "fileset.json"));
  // Replaces the single value at a JSON pointer such as "/files/0/letter", leaving the rest of the
  // good manifest as it is.
  auto with = [&good](const std::string& pointer, json value) {
    json m = good;
    m[json::json_pointer(pointer)] = std::move(value);
    return m;
  };
  // Removing a key can't go through with(), which only assigns, so the missing-letter manifest is
  // built by hand.
  json noLetter = good;
  noLetter["files"][1].erase("letter");
  const std::vector<ManifestCase> cases = {
      {"letter missing", noLetter, "files[1].letter"},
      {"two letters", with("/files/0/letter", "PQ"), "files[0].letter"},
      {"letter twice", with("/files/2/letter", "P"), "files[2].letter"},
      {"kind unknown", with("/files/3/kind", "elf"), "files[3].kind"},
      {"isSRecord 2", with("/files/3/isSRecord", 2), "files[3].isSRecord"},
      {"image missing", with("/files/4/image", "nothere.bin"), "files[4].image"},
      {"prefix not words", with("/files/0/prefix", "odd.pre"), "files[0].prefix"},
      {"boot number 0", with("/bootFileNumber", 0), "bootFileNumber"},
      {"boot number 7", with("/bootFileNumber", 7), "bootFileNumber"},
      {"version differs", with("/files/2/version", json{2, 16, 256, 1}), "files[2].version"},
      {"no files", with("/files", json::array()), "files"},
  };
  for (const ManifestCase& c : cases) {
    // trunc overwrites the previous case's manifest. The file sits next to the copied images.
    std::ofstream(dir / "bad.json", std::ios::trunc) << c.manifest.dump();
    const ToolRun run = RunVlynctl("versions " + (dir / "bad.json").string());
    EXPECT_EQ(run.exitCode, 4) << c.what << "\n" << Describe(run);
    EXPECT_NE(run.err.find(c.field), std::string::npos) << c.what << "\n" << Describe(run);
  }
  // Unparseable JSON, cut off inside the files array, also exits with 4.
  std::ofstream(dir / "bad.json", std::ios::trunc) << "{\"files\": [";
  EXPECT_EQ(RunVlynctl("versions " + (dir / "bad.json").string()).exitCode, 4);
}

// --- Update, recover, versions ----------------------------------------------

bool WritesTheFlash(const std::vector<std::string>& trace) {
  // True when any trace line starts with one of the three write packets, so a read-only run
  // returns false.
  for (const std::string& line : trace) {
    // erase (0x04), write pages (0x01) and write page (0x00) packets of class 1
    for (const char* packet : {"W 15 0401", "W 21 0101", "W 15 0001"}) {
      // Prefix match: the packet text must be at the very start of the line.
      if (line.rfind(packet, 0) == 0) return true;
    }
  }
  return false;
}

TEST_F(VlynctlTest, UpdateInstallsOnABlankFlashAndTheSecondRunWritesNothing) {
  install();
  // Tracing is turned on only after install(), so the trace checked below comes from the second
  // update.
  player().configure(Config({{"trace", true}}));
  const json again = mustRun("update --json " + kSet).json();
  EXPECT_EQ(again["programmed"], false);
  // The sample set has six files; each must match the flash and be kept.
  ASSERT_EQ(again["files"].size(), 6u);
  for (const json& file : again["files"]) {
    EXPECT_EQ(file["setVersion"], file["flashVersion"]) << file;
    EXPECT_EQ(file["action"], "keep (same)") << file;
  }
  EXPECT_FALSE(WritesTheFlash(player().traceLines()));

  const ToolRun versions = mustRun("versions --json " + kSet);
  // The dotted form of the version stamp read back from flash for file 2.
  EXPECT_EQ(versions.json()["files"][2]["flashVersion"], "2.16.256.8197");
  EXPECT_EQ(versions.json()["files"][0]["letter"], "P");
}

TEST_F(VlynctlTest, UpdateForceProgramsAfterBackingUpTheSystemArea) {
  install();
  player().configure(Config({{"trace", true}}));
  const fs::path backup = work("system-area.bin");
  const ToolRun run = mustRun("update --force --json --backup " + backup.string() + " " + kSet);
  EXPECT_EQ(run.json()["programmed"], true);
  EXPECT_EQ(run.json()["verified"], true);
  EXPECT_EQ(run.json()["files"][0]["action"], "program (forced)");
  EXPECT_TRUE(WritesTheFlash(player().traceLines()));
  // Backup size: (1024 / 16) = 64 blocks × 32 pages × 528 bytes = 1,081,344 bytes.
  EXPECT_EQ(fs::file_size(backup), uint64_t(kReserveKb / 16) * kPages * kRawPage);
}

TEST_F(VlynctlTest, UpdateOfANewerSetProgramsOnlyThenAndSaysWhy) {
  install();
  const fs::path dir = work("newer");
  fs::copy(VLYN_SAMPLE_SET, dir);
  // font.bin ends with its "Version" tag: raise word 4 from 7 to 8.
  std::fstream font(dir / "font.bin", std::ios::in | std::ios::out | std::ios::binary);
  // Overwrites the last two bytes with 08 00, the value 8 with its low byte first.
  font.seekp(-2, std::ios::end);
  font.put(8).put(0);
  font.close();
  json manifest = json::parse(std::ifstream(dir / "fileset.json"));
  // The manifest must state the image's new version. A mismatch is the "version differs" manifest
  // error, which exits with 4.
  manifest["files"][3]["version"] = {1, 0, 0, 8};
  std::ofstream(dir / "fileset.json", std::ios::trunc) << manifest.dump();
  const ToolRun run = mustRun("update --json " + (dir / "fileset.json").string());
  EXPECT_EQ(run.json()["files"][3]["action"], "program (newer)");
  // Only file 3 is newer, but the other files of the same run are reported as rewritten rather
  // than kept.
  EXPECT_EQ(run.json()["files"][0]["action"], "rewrite (same set)");
  const ToolRun versions = mustRun("versions --json " + (dir / "fileset.json").string());
  EXPECT_EQ(versions.json()["files"][3]["flashVersion"], "1.0.0.8");
}

TEST_F(VlynctlTest, ReservationAndCapacityFailuresExitWithSix) {
  // With no reservation the tool refuses and tells the user to pass --reserve.
  player().setReservedKilobytes(std::nullopt);
  ToolRun run = RunVlynctl("update " + kSet);
  EXPECT_EQ(run.exitCode, 6) << Describe(run);
  EXPECT_NE(run.err.find("--reserve"), std::string::npos) << Describe(run);
  // 32 KB is 32 / 16 = 2 blocks, too few for the set, so recovery fails with NO_CAPACITY.
  run = RunVlynctl("--reserve 32 recover " + kSet);  // two blocks cannot hold the set
  EXPECT_EQ(run.exitCode, 6) << Describe(run);
  EXPECT_NE(run.err.find("NO_CAPACITY"), std::string::npos) << Describe(run);
}

TEST_F(VlynctlTest, RecoverOnAFlashWhoseSystemAreaKeepsNothingFailsVerification) {
  std::vector<uint32_t> tail;
  // Blocks 1984 through 2047, the whole 64-block system area, all fail programming. Recovery keeps
  // nothing and exits 5.
  for (uint32_t b = kBlocks - 64; b < kBlocks; ++b) tail.push_back(b);
  player().configure(Config({{"faults", {{"programFail", tail}}}}));
  const ToolRun run = RunVlynctl("recover " + kSet);
  EXPECT_EQ(run.exitCode, 5) << Describe(run);
  EXPECT_NE(run.err.find("WRITE_FAILED"), std::string::npos) << Describe(run);
}

TEST_F(VlynctlTest, DeviceFailuresAndMissingPlayerHaveTheirExitCodes) {
  // With no device version the scan fails, giving exit 3 and SCAN_FAILED.
  player().configure(Config({{"deviceVersion", nullptr}}));
  ToolRun run = RunVlynctl("versions " + kSet);
  EXPECT_EQ(run.exitCode, 3) << Describe(run);
  EXPECT_NE(run.err.find("SCAN_FAILED"), std::string::npos) << Describe(run);

  player().configure(Config({{"deviceNumber", 200}}));  // refused: out of range
  run = RunVlynctl("scan");
  EXPECT_EQ(run.exitCode, 2) << Describe(run);
  // With --json, the failure itself comes back as JSON carrying exitCode and error.
  const json failed = RunVlynctl("scan --json").json();
  EXPECT_EQ(failed["exitCode"], 2);
  EXPECT_NE(failed["error"].get<std::string>().find("deviceNumber"), std::string::npos);
}

// --- Scan, map, dump, inspect -----------------------------------------------

struct Pixel {
  uint8_t r, g, b;
  // The defaulted comparison compares r, g and b.
  bool operator==(const Pixel&) const = default;
};

// The map draws 128 blocks per row in 6-pixel cells after a 10-pixel margin; +3 samples the cell's
// middle. For block 1000: x = 10 + 104·6 + 3 = 637 and y = 10 + 7·6 + 3 = 55.
Pixel PixelOfBlock(cairo_surface_t* image, uint32_t block) {
  const int x = 10 + int(block % 128) * 6 + 3, y = 10 + int(block / 128) * 6 + 3;
  const unsigned char* row =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  // Reads one ARGB32 pixel as a native 32-bit word. Red sits in bits 16–23, and alpha is dropped.
  const uint32_t value = reinterpret_cast<const uint32_t*>(row)[x];
  return {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

TEST_F(VlynctlTest, ScanSummarisesTheFlashAndDrawsItsMap) {
  install();
  const fs::path png = work("map.png"), svg = work("map.svg");
  const ToolRun run = mustRun("scan --json --map " + png.string());
  const json summary = run.json()["summary"];
  EXPECT_EQ(summary["flashType"], kType);
  EXPECT_EQ(summary["badBlocks"], 2);
  EXPECT_EQ(summary["cisBlock"], 0);
  EXPECT_EQ(summary["systemBlocks"], 64);
  EXPECT_EQ(summary["systemAreaStart"], kBlocks - 64);
  EXPECT_EQ(summary["systemFiles"].size(), 6u);

  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  // 128 cells of 6 pixels plus two 10-pixel margins gives 788.
  EXPECT_EQ(cairo_image_surface_get_width(image), 2 * 10 + 128 * 6);
  // 2048 / 128 = 16 rows of cells. With margins and 11 × 18 pixels below the grid, the total is
  // 324.
  EXPECT_EQ(cairo_image_surface_get_height(image), 10 + 16 * 6 + 10 + 11 * 18 + 10);
  // Cairo requires a flush before its pixel data is read directly.
  cairo_surface_flush(image);
  EXPECT_EQ(PixelOfBlock(image, 0), (Pixel{0xE6, 0xB8, 0x00}));     // CIS
  EXPECT_EQ(PixelOfBlock(image, 3), (Pixel{0x20, 0x20, 0x20}));     // bad
  EXPECT_EQ(PixelOfBlock(image, 1000), (Pixel{0xE4, 0xE4, 0xE4}));  // free
  // Block 2046, inside the system area that starts at 1984. It only has to differ from the free
  // and bad colours.
  const Pixel file = PixelOfBlock(image, kBlocks - 62);             // a system file
  for (const Pixel& cls : {Pixel{0xE4, 0xE4, 0xE4}, Pixel{0x20, 0x20, 0x20}}) {
    EXPECT_FALSE(file == cls);
  }
  cairo_surface_destroy(image);

  mustRun("scan --map " + svg.string());
  const std::string text = ReadText(svg);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  // The XML parse check runs only when python3 is available.
  if (std::system("command -v python3 >/dev/null") == 0) {
    EXPECT_EQ(std::system(("python3 -c 'import sys, xml.etree.ElementTree as t; "
                           "sys.exit(0 if t.parse(sys.argv[1]).getroot().tag.endswith(\"svg\") "
                           "else 1)' " +
                           svg.string())
                              .c_str()),
              0);
  }
  // An unsupported map extension is a usage error, exit 1.
  EXPECT_EQ(RunVlynctl("scan --map " + work("map.gif").string()).exitCode, 1);
}

TEST_F(VlynctlTest, DumpEqualsTheFlashImageAndInspectAgreesWithThePlayer) {
  install();
  const fs::path dump = work("dump.bin");
  mustRun("dump " + dump.string());
  // The dump must equal the player's flash.img byte for byte.
  EXPECT_EQ(ReadText(dump), ReadText(player().file("flash.img")));

  const json scan = mustRun("scan --json").json()["summary"];
  const fs::path copy = work("copy.img");
  fs::copy_file(player().file("flash.img"), copy);
  // Offline inspection of a copy, told type 5, must produce exactly the summary the live scan
  // gives.
  const json inspect = mustRun("inspect --json --type 5 " + copy.string()).json()["summary"];
  EXPECT_EQ(inspect, scan);
  const json versions = mustRun("versions --json " + kSet).json()["files"];
  // Matches files by letter; every file of the set must have a stamp, and its version must agree
  // with the one on flash.
  for (const json& file : versions) {
    bool found = false;
    for (const json& stamp : inspect["systemFiles"]) {
      if (stamp["letter"] == file["letter"]) {
        EXPECT_EQ(stamp["version"], file["flashVersion"]) << file;
        found = true;
      }
    }
    EXPECT_TRUE(found) << file;
  }
  // Type 6 expects a different image size, so inspection refuses this image with exit 1.
  EXPECT_EQ(RunVlynctl("inspect --type 6 " + copy.string()).exitCode, 1);  // wrong size
}

// --- Data drive ---------------------------------------------------------------

void ExpectFatVolume(const fs::path& image) {
  // Skips when the FAT tools are missing. Otherwise CheckFatVolume's empty string means no problem
  // was found.
  if (!FatToolsAvailable()) GTEST_SKIP() << "fsck.fat or mtools not installed";
  EXPECT_EQ(CheckFatVolume(image), "");
}

TEST_F(VlynctlTest, ExportedDataDriveAfterRecoverAndFormatPassesTheFatTools) {
  install();
  const fs::path exported = work("drive.img");
  mustRun("export-fat " + exported.string());
  // The same bytes as the test helper's assembly of flash.img, from the boot sector on.
  const fs::path assembled = work("assembled.img");
  // The helper assembles 35 + 61917 = 61952 sectors. The exported drive matches from sector 35 on,
  // that is from byte 35 × 512 = 17920.
  ASSERT_EQ(AssembleDataDrive(player().file("flash.img"), kPages, kBlocks, 35 + 61917, assembled),
            "");
  const std::string whole = ReadText(assembled);
  // EXPECT_TRUE over == reports a mismatch without printing both images.
  EXPECT_TRUE(ReadText(exported) == whole.substr(35 * 512));
  ExpectFatVolume(exported);

  // The drive is checked again after a measured format, then after erase-data and a plain format.
  mustRun("format --measured");
  mustRun("export-fat " + exported.string());
  ExpectFatVolume(exported);
  mustRun("erase-data");
  mustRun("format");
  const json inspect = mustRun("inspect --json --type 5 --export-fat " + work("i.img").string() +
                               " " + player().file("flash.img").string())
                           .json();
  // inspect can also export the drive from an offline image; this one counts 3 data blocks.
  EXPECT_EQ(inspect["summary"]["dataBlocks"], 3);
  ExpectFatVolume(work("i.img"));
}

TEST_F(VlynctlTest, ExportWithoutADataDriveSaysHowToMakeOne) {
  // With no data drive, export exits 3 and points the user to vlynctl format.
  const ToolRun run = RunVlynctl("export-fat " + work("none.img").string());
  EXPECT_EQ(run.exitCode, 3) << Describe(run);
  EXPECT_NE(run.err.find("vlynctl format"), std::string::npos) << Describe(run);
}

// --- Card -------------------------------------------------------------------

TEST_F(VlynctlTest, CardInfoFormatEraseAndExport) {
  player().configure(Config({{"card", {{"sectors", 65536}, {"eraseUnit", 32}}}}));
  const json info = mustRun("card info --json").json()["card"];
  EXPECT_EQ(info["sectors"], 65536);
  EXPECT_EQ(info["eraseUnit"], 32);
  mustRun("card format");
  const fs::path image = work("card.img");
  const json exported = mustRun("export-fat --card --json " + image.string()).json();
  // The exported volume starts at sector 1, so the image holds 65535 sectors × 512 = 33,553,920
  // bytes.
  EXPECT_EQ(exported["exportFat"]["start"], 1);
  EXPECT_EQ(fs::file_size(image), uint64_t(65535) * 512);
  ExpectFatVolume(image);
  mustRun("card erase");
  // After card erase there is no volume left to export, so the command exits 3.
  EXPECT_EQ(RunVlynctl("export-fat --card " + image.string()).exitCode, 3);
  mustRun("card erase --all");

  // A configuration without a card makes card commands exit 3 with "no memory card".
  player().configure(Config());
  const ToolRun none = RunVlynctl("card info");
  EXPECT_EQ(none.exitCode, 3) << Describe(none);
  EXPECT_NE(none.err.find("no memory card"), std::string::npos) << Describe(none);
}

// --- Emulated players -------------------------------------------------------

TEST(VlynctlPlayer, CreateWritesPlayerJsonAndRefusesNonsense) {
  TempPlayer player;
  const fs::path dir = player.dir().parent_path() / "made";
  const ToolRun run = RunVlynctl("player create " + dir.string() +
                                 " --type 3 --bad-blocks 5,9 --card-sectors 4096 --trace");
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  const json config = json::parse(std::ifstream(dir / "player.json"));
  EXPECT_EQ(config["flashType"], 3);
  EXPECT_EQ(config["badBlocks"], json({5, 9}));
  EXPECT_EQ(config["card"]["sectors"], 4096);
  // --player names the directory directly, and --json may come before the command.
  const ToolRun scan = RunVlynctl("--player " + dir.string() + " --json scan");
  ASSERT_EQ(scan.exitCode, 0) << Describe(scan);
  // The two bad blocks given to create, 5 and 9.
  EXPECT_EQ(scan.json()["summary"]["badBlocks"], 2);

  // Create refuses an existing directory unless --force is given.
  EXPECT_EQ(RunVlynctl("player create " + dir.string()).exitCode, 1);  // exists
  // Even with --force, these type and bad-block arguments are refused with exit 1.
  EXPECT_EQ(RunVlynctl("player create " + dir.string() + " --force --type 36").exitCode, 1);
  EXPECT_EQ(
      RunVlynctl("player create " + dir.string() + " --force --type 0 --bad-blocks 256").exitCode,
      1);
}

}  // namespace
}  // namespace vlyn::test
