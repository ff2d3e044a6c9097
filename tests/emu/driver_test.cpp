// The driver side of the emulated player: device names, control codes,
// transfer numbering, injected faults and the trace.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "emu_test_util.h"
#include "hostile_files.h"

namespace vlyn::emu::test {
namespace {

using nlohmann::json;

// Three-byte information-list request. Tests use it wherever they need a packet that gets an
// answer.
const Bytes kGetInfo{0x03, 0x00, 0x00};

// Control codes the emulated driver answers. 0x222010 and 0x22200C are not among them, and the
// tests below show both refused.
constexpr uint32_t kReadUserData = 0x222000;
constexpr uint32_t kWriteUserData = 0x222004;
constexpr uint32_t kReconfigure = 0x222008;
constexpr uint32_t kDeviceVersion = 0x222018;
constexpr uint32_t kDeviceMode = 0x22201C;
constexpr uint32_t kChipIdentity = 0x222020;

// Runs an output-only control code with a 4-byte answer.
std::optional<uint32_t> Control32(Device& device, uint32_t code) {
  uint32_t value = 0, returned = 0;
  if (!device.control(code, nullptr, 0, &value, 4, &returned) || returned != 4) return std::nullopt;
  return value;
}

Bytes ReadUserData(Device& device) {
  // Prefilled with 0xEE so any bytes the driver leaves unfilled show in the comparison.
  Bytes record(16, 0xEE);
  uint32_t returned = 0;
  EXPECT_TRUE(device.control(kReadUserData, nullptr, 0, record.data(), 16, &returned));
  EXPECT_EQ(returned, 16u);
  return record;
}

TEST(EmuOpen, OpeningCreatesTheMissingImages) {
  vlyn::test::TempPlayer player(
      {{"flashType", 3}, {"badBlocks", {2}}, {"card", {{"sectors", 64}}}, {"trace", true}});
  ASSERT_NE(openDevice("KRMT770r0"), nullptr);
  const Bytes flash = player.readFile("flash.img");
  // Type 3 flash is 1024 blocks of 16 pages of 528 bytes: 1024*16*528 = 8650752 bytes.
  ASSERT_EQ(flash.size(), 1024u * 16 * 528);
  const size_t badSpare = 2 * 16 * 528 + 512;  // spare area of block 2's first page
  // Every byte must be 0xFF except byte 5 of block 2's first spare, which badBlocks sets to 0x00.
  for (size_t i = 0; i < flash.size(); ++i) {
    if (flash[i] != (i == badSpare + 5 ? 0x00 : 0xFF)) FAIL() << "flash.img byte " << i;
  }
  // The card image is 64 sectors of 512 zero bytes, as the card configuration sets.
  EXPECT_EQ(player.readFile("card.img"), Bytes(64 * 512, 0));
  EXPECT_EQ(player.traceLines().at(0), "OPEN \\\\.\\KRMT770r0");
}

TEST(EmuOpen, NoPlayerMeansNoDevice) {
  vlyn::test::TempPlayer player;
  // Detaching leaves no player for openDevice to find.
  player.detach();
  EXPECT_EQ(openDevice("KRMT770r0"), nullptr);
}

struct NameCase {
  json config;
  std::string name;
  bool opens;
};

TEST(EmuOpen, AnswersOnlyToItsNames) {
  const NameCase cases[] = {
      {json::object(), "KRMT770r0", true},
      {json::object(), "KRMT770u0", true},
      {json::object(), "\\\\.\\KRMT770r0", true},
      {json::object(), "KRMT770r1", false},
      {json::object(), "VlynRecDevice0", false},
      {json::object(), "KRMT770r", false},
      {json::object(), "KRMT770r00", false},
      {{{"deviceNumber", 3}}, "KRMT770r3", true},
      {{{"deviceNumber", 3}}, "KRMT770u3", true},
      {{{"deviceNumber", 3}}, "KRMT770r0", false},
      {{{"deviceNumber", 3}}, "KRMT770r31", false},
      {{{"recovery", true}}, "VlynRecDevice0", true},
      {{{"recovery", true}}, "KRMT770r0", false},
      {{{"recovery", true}}, "KRMT770u0", false},
      {{{"recovery", true}, {"deviceNumber", 7}}, "VlynRecDevice7", true},
      {{{"recovery", true}, {"deviceNumber", 7}}, "VlynRecDevice0", false},
  };
  for (const NameCase& c : cases) {
    vlyn::test::TempPlayer player(c.config);
    EXPECT_EQ(openDevice(c.name) != nullptr, c.opens) << c.config.dump() << " " << c.name;
  }
}

// The names a plugged-in player presents are exactly those its opens accept.
TEST(EmuOpen, DeviceNamesAreTheNamesThatOpen) {
  using Names = std::vector<std::string>;
  const std::pair<json, Names> cases[] = {
      {json::object(), {"KRMT770r0", "KRMT770u0"}},
      {{{"deviceNumber", 12}}, {"KRMT770r12", "KRMT770u12"}},
      {{{"recovery", true}, {"deviceNumber", 7}}, {"VlynRecDevice7"}},
      {{{"flashType", 36}}, {}},  // a player.json that cannot be used
  };
  for (const auto& [config, names] : cases) {
    vlyn::test::TempPlayer player(config);
    EXPECT_EQ(deviceNames(), names) << config.dump();
    for (const std::string& name : names) EXPECT_NE(openDevice(name), nullptr) << name;
  }
  // With only the unplugAt fault, both names are still listed. Creating the unplugged marker file
  // empties the list, and so does detaching.
  vlyn::test::TempPlayer unplugged(json{{"faults", {{"unplugAt", 1}}}});
  EXPECT_EQ(deviceNames().size(), 2u);
  std::ofstream(unplugged.file("unplugged")) << "";
  EXPECT_EQ(deviceNames(), Names{});
  unplugged.detach();
  EXPECT_EQ(deviceNames(), Names{});
}

TEST(EmuOpen, CreatesMissingFilesAndRefusesABrokenConfiguration) {
  vlyn::test::TempPlayer player;
  // With player.json removed the open still succeeds. It writes a new configuration and a 16-byte
  // zero userdata.bin.
  std::filesystem::remove(player.file("player.json"));
  ASSERT_NE(openDevice("KRMT770r0"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(player.file("player.json")));
  EXPECT_EQ(player.readFile("userdata.bin"), Bytes(16, 0));

  // Each text is unparsable, not an object, or holds a value the configuration refuses. Every one
  // must refuse the open, and the reasons go to emu.log.
  for (const std::string text :
       {"{", "[]", R"({"flashType": 36})", R"({"power": -1})", R"({"trace": 1})",
        R"({"flashAnswer": [1, 2]})", R"({"dccVersion": 16777216})"}) {
    std::ofstream(player.file("player.json"), std::ios::trunc) << text;
    EXPECT_EQ(openDevice("KRMT770r0"), nullptr) << text;
  }
  EXPECT_FALSE(player.readFile("emu.log").empty());
}

TEST(EmuOpen, KeepsTheReasonOfTheLastFailedOpenAndLogsItOnce) {
  vlyn::test::TempPlayer player;
  std::ofstream(player.file("player.json"), std::ios::trunc) << R"({"flashType": 99})";
  // Four failed opens, under different names and one repeated, leave a single log line and the
  // reason in open-error.
  for (const char* name : {"KRMT770r0", "KRMT770u0", "KRMT770r1", "KRMT770r0"}) {
    EXPECT_EQ(openDevice(name), nullptr) << name;
  }
  const auto reason = player.readFile("open-error");
  const std::string text(reason.begin(), reason.end());
  EXPECT_NE(text.find("flashType"), std::string::npos) << text;
  const auto log = player.readFile("emu.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << std::string(log.begin(), log.end());

  // A good configuration lets the open succeed and removes open-error.
  std::ofstream(player.file("player.json"), std::ios::trunc) << "{}";
  ASSERT_NE(openDevice("KRMT770r0"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(player.file("open-error")));
}

// player.json is read only when it is a regular file of at most 4 MiB, and
// without blocking; anything else is refused with its reason in emu.log.
TEST(EmuOpen, PlayerJsonMustBeASmallRegularFile) {
  vlyn::test::TempPlayer player;
  const auto config = player.file("player.json");
  auto log = [&] {
    const auto bytes = player.readFile("emu.log");
    return std::string(bytes.begin(), bytes.end());
  };
  // 4 << 20 is 4194304 bytes, the largest file read; the next call makes it one byte larger, which
  // is refused.
  vlyn::test::MakeLargeFile(config, 4u << 20, "{}", ' ');  // the largest file read
  EXPECT_NE(openDevice("KRMT770r0"), nullptr);

  vlyn::test::MakeLargeFile(config, (4u << 20) + 1, "{}", ' ');
  EXPECT_EQ(openDevice("KRMT770r0"), nullptr);
  EXPECT_NE(log().find("player.json is larger than 4194304 bytes"), std::string::npos) << log();

  // A link to /dev/zero is not a regular file, so the open is refused before reading.
  ASSERT_TRUE(vlyn::test::MakeLink(config, "/dev/zero"));
  EXPECT_EQ(openDevice("KRMT770r0"), nullptr);
  EXPECT_NE(log().find("player.json is not a regular file"), std::string::npos) << log();

  // FinishesWithin checks that the refused open on a FIFO returns instead of waiting for a writer.
  ASSERT_TRUE(vlyn::test::MakeFifo(config));
  EXPECT_TRUE(
      vlyn::test::FinishesWithin([] { EXPECT_EQ(openDevice("KRMT770r0"), nullptr); }, config));
}

using EmuControl = PlayerFixture;

// The driver keeps the status record in userdata.bin; when it cannot, the
// write reports failure rather than success.
TEST_F(EmuControl, UserDataWriteFailsWhenTheRecordCannotBeKept) {
  open(json::object());
  Bytes record(16, 7);
  // The first write succeeds. Replacing userdata.bin with a directory makes the next write report
  // failure.
  ASSERT_TRUE(device().control(kWriteUserData, record.data(), 16, nullptr, 0, nullptr));
  std::filesystem::remove(player().file("userdata.bin"));
  std::filesystem::create_directory(player().file("userdata.bin"));
  EXPECT_FALSE(device().control(kWriteUserData, record.data(), 16, nullptr, 0, nullptr));
}

TEST_F(EmuControl, UserDataPersistsAcrossOpens) {
  open(json::object());
  EXPECT_EQ(ReadUserData(device()), Bytes(16, 0));
  Bytes record{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 8, 7, 6};
  // Preset to 99 so the check below shows that the write sets it to 0.
  uint32_t returned = 99;
  ASSERT_TRUE(device().control(kWriteUserData, record.data(), 16, nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(ReadUserData(device()), record);
  // The record survives a reopen, is seen by a second handle, and is exactly the content of
  // userdata.bin.
  reopen();
  EXPECT_EQ(ReadUserData(device()), record);
  // A second handle on the same player sees the same record.
  auto second = openDevice("KRMT770u0");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadUserData(*second), record);
  EXPECT_EQ(player().readFile("userdata.bin"), record);
}

TEST_F(EmuControl, AnswersFromTheConfiguration) {
  open(json::object());
  // Defaults with an empty configuration: version 0x100, mode 1 and the identity shown, and
  // reconfigure succeeds.
  EXPECT_EQ(Control32(device(), kDeviceVersion), 0x100u);
  EXPECT_EQ(Control32(device(), kDeviceMode), 1u);
  EXPECT_EQ(Control32(device(), kChipIdentity), 0x066F3410u);
  EXPECT_TRUE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));

  open({{"deviceVersion", 0x0203}, {"deviceMode", 5}, {"chipId", "0x12345678"}});
  EXPECT_EQ(Control32(device(), kDeviceVersion), 0x0203u);
  EXPECT_EQ(Control32(device(), kDeviceMode), 5u);
  EXPECT_EQ(Control32(device(), kChipIdentity), 0x12345678u);

  // A null deviceVersion makes that one code fail.
  open({{"deviceVersion", nullptr}});
  EXPECT_EQ(Control32(device(), kDeviceVersion), std::nullopt);

  // Opened in recovery under its recovery name, the device reports mode 2.
  open({{"recovery", true}}, "VlynRecDevice0");
  EXPECT_EQ(Control32(device(), kDeviceMode), 2u);
}

TEST_F(EmuControl, WrongBufferSizesAndUnknownCodesFail) {
  open(json::object());
  uint8_t buffer[32] = {};
  uint32_t returned = 0;
  struct Case {
    uint32_t code, inSize, outSize;
  };
  // Read takes 0 bytes in and 16 out, write 16 in and 0 out, reconfigure neither, and the 32-bit
  // queries 0 in and 4 out. Any other size fails, and so do the two unlisted codes.
  const Case cases[] = {
      {kReadUserData, 0, 15},  {kReadUserData, 0, 17},   {kReadUserData, 16, 16},
      {kWriteUserData, 15, 0}, {kWriteUserData, 16, 16}, {kReconfigure, 4, 0},
      {kReconfigure, 0, 4},    {kDeviceVersion, 0, 2},   {kDeviceMode, 0, 8},
      {kChipIdentity, 4, 4},   {0x222010, 0, 4},         {0x22200C, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(device().control(c.code, buffer, c.inSize, buffer, c.outSize, &returned))
        << std::hex << c.code << " in " << c.inSize << " out " << c.outSize;
  }
  // Nothing was stored by the refused writes.
  EXPECT_EQ(ReadUserData(device()), Bytes(16, 0));
}

TEST_F(EmuControl, InjectedControlFaults) {
  // controlFail makes the identity query fail. controlNoData lets the mode and user-data reads
  // succeed with 0 bytes and untouched buffers. reconfigureFail 2 refuses the first two
  // reconfigures.
  open({{"faults",
         {{"controlFail", {kChipIdentity}},
          {"controlNoData", {kDeviceMode, kReadUserData}},
          {"reconfigureFail", 2}}}});
  EXPECT_EQ(Control32(device(), kChipIdentity), std::nullopt);
  EXPECT_EQ(Control32(device(), kDeviceVersion), 0x100u);

  // 0xDEADBEEF and the 0xEE fill show nothing was written, and returned moving from 99 to 0 shows
  // it was set.
  uint32_t value = 0xDEADBEEF, returned = 99;
  EXPECT_TRUE(device().control(kDeviceMode, nullptr, 0, &value, 4, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(value, 0xDEADBEEFu);
  Bytes record(16, 0xEE);
  EXPECT_TRUE(device().control(kReadUserData, nullptr, 0, record.data(), 16, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(record, Bytes(16, 0xEE));

  // Two refusals, then the device is ready, and stays so.
  EXPECT_FALSE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
  // The count starts again with every open.
  reopen();
  EXPECT_FALSE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
}

TEST_F(EmuControl, ReconfigureCanAlwaysFail) {
  open({{"faults", {{"reconfigureFail", 1000000}}}});
  // A count of 1000000 outlasts the eleven attempts made here.
  for (int i = 0; i < 11; ++i) {
    EXPECT_FALSE(device().control(kReconfigure, nullptr, 0, nullptr, 0, nullptr));
  }
}

using EmuTransfer = PlayerFixture;

TEST_F(EmuTransfer, AnswerReadsMustBeWholeUnitsOfTheAnswerLength) {
  open(json::object());
  // Nothing pending.
  EXPECT_EQ(Receive(device(), 64), std::nullopt);
  // Not a multiple of 64, and wrong multiples, fail and drop the answer.
  for (uint32_t length : {3u, 63u, 65u, 128u, 0u}) {
    // Each bad length fails and also drops the answer, so the following 64-byte read finds
    // nothing; 0 fails like the rest.
    ASSERT_TRUE(Send(device(), kGetInfo));
    EXPECT_EQ(Receive(device(), length), std::nullopt) << length;
    EXPECT_EQ(Receive(device(), 64), std::nullopt) << length;
  }
  ASSERT_TRUE(Send(device(), kGetInfo));
  EXPECT_NE(Receive(device(), 64), std::nullopt);
  // An answer is read once.
  EXPECT_EQ(Receive(device(), 64), std::nullopt);
  // A new packet replaces an answer nobody read.
  ASSERT_TRUE(Send(device(), Bytes{0x0A, 0, 0}));
  ASSERT_TRUE(Send(device(), kGetInfo));
  auto info = Receive(device(), 64);
  ASSERT_TRUE(info);
  EXPECT_EQ(Get24(*info, 0), 3u);
}

TEST_F(EmuTransfer, PacketsTheFirmwareDoesNotKnowFail) {
  open(json::object());
  const Bytes cases[] = {
      {},
      {0x03},
      {0x03, 0x00},
      {0x03, 0x03, 0x00},
      {0x03, 0xFF, 0x00},
      {0x7F, 0x00, 0x00},
      {0x7F, 0x01, 0x00, 0, 0, 0},
      {0x0B, 0x02, 0x00, 0, 0, 0},
  };
  // Empty, short, bad-flag and unknown-opcode packets complete with a nonzero error and zero
  // bytes. Timed-out transfers, by contrast, never complete.
  for (const Bytes& packet : cases) {
    const Transfer t = device().write(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_TRUE(t.completes);
    EXPECT_NE(t.error, 0u) << ::testing::PrintToString(packet);
    EXPECT_EQ(t.bytes, 0u);
  }
  // A null buffer with a nonzero length fails both ways.
  EXPECT_FALSE(Done(device().write(nullptr, 3), 3));
  EXPECT_FALSE(Done(device().read(nullptr, 64), 64));
}

TEST_F(EmuTransfer, TimedOutTransfersNeverCompleteAndNumberingRestartsPerOpen) {
  // Transfers are numbered from 1 on each open, as the trailing numbers show, and transfers 2 and
  // 3 time out.
  open({{"faults", {{"timeoutAt", {2, 3}}}}});
  ASSERT_TRUE(Send(device(), kGetInfo));  // 1
  Bytes answer(64);
  EXPECT_FALSE(device().read(answer.data(), 64).completes);    // 2
  EXPECT_FALSE(device().write(kGetInfo.data(), 3).completes);  // 3
  // The timed-out read took the answer with it.
  EXPECT_EQ(Receive(device(), 64), std::nullopt);  // 4
  ASSERT_TRUE(Send(device(), kGetInfo));           // 5
  EXPECT_NE(Receive(device(), 64), std::nullopt);  // 6

  // Numbering restarts after the reopen, so the read is transfer 2 again and times out.
  reopen();
  ASSERT_TRUE(Send(device(), kGetInfo));                     // 1
  EXPECT_FALSE(device().read(answer.data(), 64).completes);  // 2
}

TEST_F(EmuTransfer, UnplugEndsTheTransfersAndLaterOpens) {
  // Counting on this handle, Send is 1 and Receive is 2. The first write in the loop is transfer
  // 3, and from it on the player is unplugged.
  open({{"faults", {{"unplugAt", 3}}}});
  auto other = openDevice("KRMT770u0");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(Send(*other, kGetInfo));
  ASSERT_TRUE(Send(device(), kGetInfo));
  ASSERT_NE(Receive(device(), 64), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    const Transfer t = device().write(kGetInfo.data(), 3);
    EXPECT_TRUE(t.completes);
    EXPECT_NE(t.error, 0u);
  }
  // Once unplugged, answers, control codes, the other handle and new opens all fail.
  EXPECT_EQ(Receive(device(), 64), std::nullopt);
  EXPECT_EQ(Control32(device(), kDeviceVersion), std::nullopt);
  // The other handle finds the player gone as well.
  EXPECT_FALSE(Send(*other, kGetInfo));
  EXPECT_EQ(openDevice("KRMT770r0"), nullptr);
  EXPECT_EQ(openDevice("KRMT770u0"), nullptr);
  // Removing the marker plugs the player back in, until transfer 3 again.
  std::filesystem::remove(player().file("unplugged"));
  reopen();
  EXPECT_TRUE(Send(device(), kGetInfo));
  EXPECT_NE(Receive(device(), 64), std::nullopt);
  EXPECT_FALSE(Send(device(), kGetInfo));
  EXPECT_EQ(openDevice("KRMT770r0"), nullptr);
  // A configuration without the fault plugs it in for good.
  player().configure(json::object());
  reopen();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Send(device(), kGetInfo));
}

TEST_F(EmuTransfer, TraceRecordsEveryEvent) {
  open({{"trace", true}});
  uint32_t version = 0;
  // The second call asks for 2 output bytes, a size the mode code refuses, so the trace shows
  // fail.
  device().control(kDeviceVersion, nullptr, 0, &version, 4, nullptr);
  device().control(kDeviceMode, nullptr, 0, &version, 2, nullptr);
  ASSERT_TRUE(Send(device(), Bytes{0x0A, 0, 0}));
  ASSERT_NE(Receive(device(), 64), std::nullopt);
  EXPECT_EQ(Receive(device(), 64), std::nullopt);  // failed: not traced
  Bytes big(100, 0xAB);
  // A 100-byte packet is refused, yet it is still traced.
  EXPECT_FALSE(Send(device(), big));
  // Closing the handle writes the CLOSE line that ends the trace.
  device_.reset();

  // The power answer shows as 64 zero bytes in hex, since no power is configured. A write shows
  // its length, then at most its first 64 bytes in hex.
  const std::vector<std::string> expected = {
      "OPEN \\\\.\\KRMT770r0",
      "IOCTL 0x222018 ok",
      "IOCTL 0x22201c fail",
      "W 3 0a0000",
      "R 64 " + std::string(128, '0'),
      "W 100 " +
          [] {
            // Builds 128 hex digits, the first 64 of the 100 0xAB bytes.
            std::string hex;
            for (int i = 0; i < 64; ++i) hex += "ab";
            return hex;
          }(),
      "CLOSE",
  };
  EXPECT_EQ(player().traceLines(), expected);
  // Why the firmware refused the transfers.
  EXPECT_FALSE(player().readFile("emu.log").empty());
}

TEST_F(EmuTransfer, NoTraceUnlessAskedFor) {
  open(json::object());
  ASSERT_TRUE(Send(device(), kGetInfo));
  device_.reset();
  // Without trace in the configuration, no trace.log is created, even after an open, a transfer
  // and a close.
  EXPECT_FALSE(std::filesystem::exists(player().file("trace.log")));
}

}  // namespace
}  // namespace vlyn::emu::test
