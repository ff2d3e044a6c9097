// Golden wire traces: fixed sequences of library calls run against a fresh
// emulated player with "trace": true. What went over the wire (trace.log) and
// what the calls gave back plus the media they left (a log of statuses and
// FNV-1a digests) must equal the files in golden/ byte for byte, so that no
// change to the library, the transport or the emulated player alters a packet,
// a data phase, an answer or a refusal unnoticed.
//
// The inputs fix everything that could vary between runs: the flash and card
// contents start fresh, the data comes from a fixed pattern and the sample
// firmware set, and the device name is always the same.
//
// To regenerate the golden files on purpose (only after a deliberate change of
// what goes over the wire), run the test with VLYN_WIRE_REGENERATE=1:
//   VLYN_WIRE_REGENERATE=1 build/<dir>/tests/wire/wire_tests
// It then writes tests/wire/golden/<case>.trace, <case>.calls and
// <case>.refusals (emu.log: the transfers the player refused and why) instead
// of comparing; review the diff before committing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flash_fixture.h"
#include "temp_player.h"
#include "test_bytes.h"
#include "vlyn.h"
#include "vlyn/flash/drive.h"
#include "vlyn/flash/drive_state.h"
#include "vlyn/flash/geometry.h"
#include "vlyn/flash/nand.h"
#include "vlyn/frame/device_queries.h"

namespace vlyn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;
using test::Pattern;

bool Regenerating() {
  const char* value = std::getenv("VLYN_WIRE_REGENERATE");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

std::string Digest(const void* data, size_t size) {
  char text[48];
  std::snprintf(text, sizeof text, "%zu %016llx", size,
                static_cast<unsigned long long>(Fnv1a(data, size)));
  return text;
}

// "absent" or the size and digest of a file, read in pieces.
std::string FileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "absent";
  uint64_t hash = 14695981039346656037ull;
  size_t size = 0;
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    const size_t got = size_t(in.gcount());
    hash = Fnv1a(chunk.data(), got, hash);
    size += got;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%zu %016llx", size, static_cast<unsigned long long>(hash));
  return text;
}

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Compares `actual` with the golden file `name`, or writes it when
// regenerating. On a difference, names the first line that differs.
void CheckGolden(const std::string& name, const std::string& actual) {
  const fs::path golden = fs::path(VLYN_WIRE_GOLDEN_DIR) / name;
  if (Regenerating()) {
    fs::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing (see the head of this file)";
  const std::string expected = ReadText(golden);
  if (expected == actual) return;
  std::istringstream a(actual), e(expected);
  std::string la, le;
  size_t line = 1;
  for (;; ++line) {
    const bool moreA = bool(std::getline(a, la)), moreE = bool(std::getline(e, le));
    if (!moreA && !moreE) break;
    if (!moreA) la = "<end>";
    if (!moreE) le = "<end>";
    if (la != le) break;
  }
  ADD_FAILURE() << name << " differs from the golden file at line " << line
                << "\n  golden: " << le.substr(0, 200) << "\n  actual: " << la.substr(0, 200);
}

// One recorded run: a fresh traced player, a log of what the calls gave back,
// and at the end the comparison of trace.log and the log with golden/.
class WireRun {
 public:
  WireRun(std::string name, json config, uint32_t reservedKilobytes = 0)
      : name_(std::move(name)), player_(WithTrace(std::move(config))) {
    if (reservedKilobytes != 0) player_.setReservedKilobytes(reservedKilobytes);
  }
  ~WireRun() {
    if (opened_) VlynCloseDriver();
  }

  const test::TempPlayer& player() const { return player_; }

  void note(const std::string& what, long long value) { calls_ << what << " = " << value << '\n'; }
  void data(const std::string& what, const void* bytes, size_t size) {
    calls_ << what << ": " << Digest(bytes, size) << '\n';
  }
  void data(const std::string& what, const Bytes& bytes) { data(what, bytes.data(), bytes.size()); }

  bool open() {
    opened_ = VlynOpenDriver(DEVICE_STATUS_NORMAL) != 0;
    note("open", opened_);
    note("dccVersion", dccVersion);
    return opened_;
  }

  // Closes the connection and waits until the player has logged the close, so
  // that a later open cannot overtake it in trace.log.
  void close() {
    if (!opened_) return;
    VlynCloseDriver();
    opened_ = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const std::string trace = ReadText(player_.file("trace.log"));
      if (CountLines(trace, "CLOSE") >= CountLines(trace, "OPEN ")) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the player did not log the close";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    note("closed", 1);
  }

  // Closes, records the media the run left, and compares with golden/.
  void finish() {
    close();
    for (const char* file : {"flash.img", "card.img", "card-csd.bin", "userdata.bin"}) {
      calls_ << file << ": " << FileDigest(player_.file(file)) << '\n';
    }
    CheckGolden(name_ + ".trace", ReadText(player_.file("trace.log")));
    CheckGolden(name_ + ".calls", calls_.str());
    // Every transfer the player refused, and why.
    CheckGolden(name_ + ".refusals", ReadText(player_.file("emu.log")));
  }

 private:
  static json WithTrace(json config) {
    config["trace"] = true;
    return config;
  }
  std::string name_;
  test::TempPlayer player_;
  std::ostringstream calls_;
  bool opened_ = false;
};

// --- The programming flow: identify, scan, FAT format with the file set,
// program, version query, quick format, and a block that will not erase ---

TEST(WireTrace, ProgramFlow) {
  constexpr uint32_t kType = 4;  // 1024 blocks of 32 pages
  const json config = {{"flashType", kType}, {"badBlocks", {2, 300, 1010}}};
  WireRun run("program_flow", config, 384);
  ASSERT_TRUE(run.open());
  unsigned long types[1] = {kType};

  unsigned long flashType = 99, failed = 99;
  run.note("flashSizes", VlynGetFlashSizes(&flashType, &failed));
  run.note("flashType", long(flashType));
  run.note("failed", long(failed));

  test::FileSetInput set;
  test::LoadSampleSet(&set);
  const uint32_t blocks = flashGeometryTable[kType].blockCount;
  auto scan = [&] {
    run.note("scan", VlynBuildBlockStatus(types, 0, 0, &set.info, nullptr));
    ASSERT_NE(DriveFor(0)->map(), nullptr);
    run.data("map", DriveFor(0)->map(), blocks);
    run.note("systemAreaStart", DriveFor(0)->systemAreaStart);
  };
  scan();
  run.note("fatFormat", VlynFatFormatEx(types, 0, 1, set.images(), set.lengths(), set.prefixes(),
                                        set.prefixLengths(), &set.info, nullptr));
  scan();
  run.note("program", VlynProgramKestMedia(types, 0, set.images(), set.lengths(), set.prefixes(),
                                           set.prefixLengths(), &set.info, nullptr));
  run.note("versions", VlynGetFirmwareVersion(types, 0, &set.info));
  for (uint32_t i = 0; i < set.count(); ++i) {
    run.note("version12." + std::to_string(i),
             set.info.flashVersion12[i].first << 16 | set.info.flashVersion12[i].second);
    run.note("version34." + std::to_string(i),
             set.info.flashVersion34[i].first << 16 | set.info.flashVersion34[i].second);
  }
  run.note("quickFormat", VlynQuickFormatKest(types, 0, 1, &set.info, nullptr));
  USER_DATA user{};
  run.note("getStatus", VlynGetStatus(&user));
  run.data("userData", &user, sizeof user);

  // The system area's first block no longer erases: the program fails and
  // retires it.
  const uint32_t areaStart = DriveFor(0)->systemAreaStart;
  run.close();
  json faulty = config;
  faulty["faults"] = {{"eraseFail", {areaStart}}};
  faulty["trace"] = true;
  run.player().configure(faulty);
  ASSERT_TRUE(run.open());
  scan();
  run.note("program", VlynProgramKestMedia(types, 0, set.images(), set.lengths(), set.prefixes(),
                                           set.prefixLengths(), &set.info, nullptr));
  run.note("versions", VlynGetFirmwareVersion(types, 0, &set.info));
  run.note("eraseDataArea", VlynFatEraseDataArea(types, 0, nullptr));
  VlynFreeMemoryDevice(0);
  run.finish();
}

// --- The NAND primitives, with the packets the player refuses ---

struct PrimitiveCase {
  const char* name;
  uint32_t type;
  uint32_t dcc;  // 0x100 or less: direction byte 0; 8-page rows write half pages
};

class WireNand : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(WireNand, Primitives) {
  const PrimitiveCase c = GetParam();
  const FlashGeometry& row = flashGeometryTable[c.type];
  const uint32_t ppb = row.pagesPerBlock;
  const json config = {{"flashType", c.type},
                       {"dccVersion", c.dcc},
                       {"faults", {{"eraseFail", {7}}, {"programFail", {15}}}}};
  WireRun run(c.name, config);
  ASSERT_TRUE(run.open());
  ASSERT_TRUE(CreateDriveBuffers(0, c.type));
  FlashStateFor(0)->flashType = c.type;
  std::memset(FlashStateFor(0)->staging(), 0xA5, FlashStateFor(0)->stagingBytes());
  auto at = [&](uint32_t block, uint32_t page = 0) { return (block * ppb + page) * 512; };
  BinaryFilesInformation files{};
  files.fileCount = 2;
  files.fileLetter[0] = 'P';
  files.fileLetter[1] = 'K';

  uint32_t status = 99;
  uint8_t answerByte = 99;
  auto erase = [&](const std::string& what, uint32_t block) {
    status = 99;
    answerByte = 99;
    run.note(what, NandEraseBlock(at(block), ppb, 0, &status, &answerByte));
    run.note(what + ".status", status);
    run.note(what + ".byte", answerByte);
  };
  erase("erase10", 10);
  run.note("markerPage", NandWriteMarkerPage(at(7), 528, 512, 0x0304, 0));
  erase("erase7", 7);  // refused by the flash: status 1, block unchanged

  // Single pages: with a block address field, without one, and a marker page.
  const Bytes one = Pattern(512, 1);
  run.note("writePage", NandWritePage(one.data(), at(10, 3), 528, 512, 999, 0));
  run.note("writePageNoBlock", NandWritePage(one.data(), at(10, 4), 528, 512, NO_LOGICAL_BLOCK, 0));
  run.note("markerPage", NandWriteMarkerPage(at(20), 528, 512, 0x0102, 0));

  // Whole blocks in every spare form, a run of three pages from page 2 (units
  // not whole), and a block that loses bits when programmed.
  const Bytes block = Pattern(ppb * 512, 3);
  const Bytes zeros(ppb * 512, 0);
  run.note("writeSystem", NandWritePages(block.data(), ppb, at(11), 528, 512, 0, 1,
                                         FileCodeFromLetter('K'), 0, 0, &files));
  run.note("writeSystemUnlisted", NandWritePages(block.data(), ppb, at(16), 528, 512, 0, 1,
                                                 FileCodeFromLetter('Q'), 0, 0, &files));
  run.note("writeData",
           NandWritePages(block.data(), ppb, at(12), 528, 512, 5, 0, 0, 0, 0, nullptr));
  run.note("writeCleared",
           NandWritePages(zeros.data(), ppb, at(13), 528, 512, 0, 0, 0, 1, 0, nullptr));
  run.note("writeThree", NandWritePages(block.data(), 3, at(14, 2), 528, 512, NO_LOGICAL_BLOCK, 0,
                                        0, 0, 0, nullptr));
  run.note("writeWeak",
           NandWritePages(block.data(), ppb, at(15), 528, 512, 6, 0, 0, 0, 0, nullptr));

  // Reads: data bytes copied out, raw pages, into the staging buffer only,
  // a part of a block, the block that lost bits.
  Bytes back(ppb * 528, 0x5A);
  auto read = [&](const std::string& what, uint32_t count, uint32_t address, uint32_t copy) {
    std::fill(back.begin(), back.end(), uint8_t(0x5A));
    run.note(what, NandReadPages(back.data(), count, address, 528, copy, 0));
    run.data(what + ".data", back);
  };
  read("readData", ppb, at(12), 512);
  read("readRaw", ppb, at(11), 528);
  read("readThree", 3, at(14, 2), 512);
  read("readPage", 1, at(10, 3), 512);
  read("readWeak", ppb, at(15), 512);
  run.note("readStaging", NandReadPages(nullptr, ppb, at(13), 528, 512, 0));
  run.data("staging", FlashStateFor(0)->staging(), FlashStateFor(0)->stagingBytes());

  // Block tags: the first blocks, and a run past the end of the flash.
  Bytes tags(64 * 4, 0x5A);
  run.note("tags", NandReadBlockTags(tags.data(), 24, at(0), 528, ppb, 512, 0));
  run.data("tags.data", tags);
  std::fill(tags.begin(), tags.end(), uint8_t(0x5A));
  run.note("tagsPastEnd",
           NandReadBlockTags(tags.data(), 40, at(row.blockCount - 4), 528, ppb, 512, 0));
  run.data("tagsPastEnd.data", tags);

  // Packets and transfers the player refuses, through the raw transfer calls.
  auto write = [&](const std::string& what, NandPacket p) {
    run.note(what, VlynDDWrite(p.bytes, p.length));
  };
  Bytes buffer(ppb * 528 + 64, 0x5A);
  const uint32_t units = UnitsOf64(uint64_t(528) * ppb);
  run.note("readNothingPending", VlynDDRead(buffer.data(), 64));
  NandPacket p = MakeReadPagesPacket(at(12), 528, 0, 0);
  write("readPagesCountZero", p);
  p = MakeReadPagesPacket(at(12), 528, ppb + 1, 0);
  write("readPagesTooMany", p);
  p = MakeReadPagesPacket(at(12), 528, 2, 0);
  p.bytes[19] = 1;  // a byte no field covers
  write("readPagesStrayByte", p);
  p = MakeReadPagesPacket(at(12), 512, 2, 0);
  write("readPagesStride512", p);
  p = MakeReadPagesPacket(at(row.blockCount - 1, ppb - 1), 528, 2, 0);
  write("readPagesPastEnd", p);
  p = MakeReadPagesPacket(at(12), 528, ppb, 0);
  p.length = 20;
  write("readPagesShort", p);
  write("readPagesThenShortRead", MakeReadPagesPacket(at(12), 528, ppb, 0));
  run.note("shortRead", VlynDDRead(buffer.data(), (units - 1) * 64));
  run.note("readAfterRefusal", VlynDDRead(buffer.data(), units * 64));
  write("readPagesThenLongRead", MakeReadPagesPacket(at(12), 528, ppb, 0));
  run.note("longRead", VlynDDRead(buffer.data(), (units + 1) * 64));
  write("readPagesThenOddRead", MakeReadPagesPacket(at(12), 528, 1, 0));
  run.note("oddRead", VlynDDRead(buffer.data(), 9 * 64 - 1));
  write("readPagesThenRead", MakeReadPagesPacket(at(12), 528, 2, 0));
  run.note("read", VlynDDRead(buffer.data(), UnitsOf64(2 * 528) * 64));
  run.data("read.data", buffer);
  write("readPagesThenPacket", MakeReadPagesPacket(at(12), 528, 2, 0));
  write("eraseDropsTheAnswer", MakeEraseBlockPacket(at(17), ppb, 0));
  run.note("readErase", VlynDDRead(buffer.data(), 64));
  run.data("readErase.data", buffer.data(), 64);
  run.note("readAgain", VlynDDRead(buffer.data(), 64));
  write("writePagesThenShortData", MakeWritePagesPacket(at(18), 528, 2, 0));
  run.note("shortData", VlynDDWrite(buffer.data(), 2 * 528 - 1));
  write("writePagesThenData", MakeWritePagesPacket(at(18), 528, 2, 0));
  run.note("data", VlynDDWrite(buffer.data(), 2 * 528));
  p = MakeWritePagePacket(at(19, 1), 528, 0);
  p.bytes[12] = 1;  // drive 1
  write("writePageDrive1", p);
  p = MakeWritePagePacket(at(19, 1) + 256, 264, 0);
  write("writeHalfPage", p);
  run.note("halfData", VlynDDWrite(buffer.data(), 264));
  p = MakeEraseBlockPacket(at(19, 1), ppb, 0);
  write("eraseNotABlock", p);
  p = MakeQueryTypePacket(0);
  p.bytes[0] = 0x07;
  write("unknownOpcode", p);
  p = MakeQueryTypePacket(0);
  p.bytes[1] = 3;
  write("unknownClass", p);
  p = MakeQueryTypePacket(0);
  p.bytes[2] ^= 0xC0;
  write("wrongDirection", p);
  write("queryType", MakeQueryTypePacket(0));
  run.note("readType", VlynDDRead(buffer.data(), 64));
  run.data("readType.data", buffer.data(), 64);
  p = MakeReadTagsPacket(at(0), 528, 3, ppb * 512 + 1, 0);
  write("tagsWrongBlockBytes", p);

  ReleaseDriveBuffers(0);
  run.finish();
}

INSTANTIATE_TEST_SUITE_P(Flash, WireNand,
                         ::testing::Values(PrimitiveCase{"nand_type4_dcc210", 4, 0x210},
                                           PrimitiveCase{"nand_type0_dcc100", 0, 0x100}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The card: registers, blocks, erase and the card format ---

TEST(WireTrace, Card) {
  constexpr uint32_t kSectors = 125440;
  WireRun run("card", {{"flashType", 0},
                       {"card", {{"sectors", kSectors}, {"eraseUnit", 32}, {"attribute", 1}}}});
  ASSERT_TRUE(run.open());

  unsigned long sectors = 0;
  unsigned char status = 99, attribute = 99, eraseUnit = 99;
  run.note("detect", VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit));
  run.note("detect.sectors", long(sectors));
  run.note("detect.status", status);
  run.note("detect.attribute", attribute);
  run.note("detect.eraseUnit", eraseUnit);
  unsigned short word = 0xFFFF;
  run.note("status", VlynMMCReadStatus(0, &word));
  run.note("status.word", word);
  MMC_CID cid{};
  run.note("cid", VlynMMCReadCID(0, &cid, &status));
  run.data("cid.data", &cid, sizeof cid);
  unsigned long ocr = 0;
  run.note("ocr", VlynMMCReadOCR(0, &ocr, &status));
  run.note("ocr.value", long(ocr));
  MMC_CSD csd{};
  run.note("csd", VlynMMCReadCSD(0, &csd, &status));
  run.data("csd.data", &csd, sizeof csd);
  csd.data[14] ^= 0x30;
  run.note("programCsd", VlynMMCProgramCSD(0, &csd, &status));
  run.note("programCsd.status", status);

  Bytes one = Pattern(512, 1);
  run.note("writeBlock", VlynMMCWriteBlock(0, 7, one.data()));
  Bytes many = Pattern(40 * 512, 2);
  run.note("writeMultiple", VlynMMCWriteMultipleBlock(0, 100, 40, many.data()));
  Bytes back(40 * 512, 0x5A);
  run.note("readMultiple", VlynMMCReadMultipleBlock(0, 100, 40, back.data()));
  run.data("readMultiple.data", back);
  run.note("readBlock", VlynMMCReadBlock(0, 7, back.data()));
  run.data("readBlock.data", back.data(), 512);
  run.note("erase", VlynMMCErase(0, 100, 32, &status));
  run.note("erase.status", status);
  run.note("readErased", VlynMMCReadMultipleBlock(0, 96, 40, back.data()));
  run.data("readErased.data", back);
  run.note("readPastEnd", VlynMMCReadBlock(0, kSectors, back.data()));

  double progress = 0;
  run.note("format", VlynMMCFormat(0, kSectors, &progress));
  run.note("format.progress", long(progress));
  run.finish();
}

TEST(WireTrace, NoCard) {
  WireRun run("no_card", {{"flashType", 0}});
  ASSERT_TRUE(run.open());
  unsigned long sectors = 99;
  unsigned char status = 99, attribute = 99, eraseUnit = 99;
  run.note("detect", VlynMMCDetectMedia(0, &sectors, &status, &attribute, &eraseUnit));
  run.note("detect.sectors", long(sectors));
  run.note("detect.status", status);
  Bytes block = Pattern(512, 4);
  run.note("readBlock", VlynMMCReadBlock(0, 1, block.data()));
  run.note("writeBlock", VlynMMCWriteBlock(0, 1, block.data()));
  run.note("erase", VlynMMCErase(0, 0, 32, &status));
  run.note("erase.status", status);
  run.finish();
}

}  // namespace
}  // namespace vlyn
