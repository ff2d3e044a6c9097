// vlynctl info against an emulated player, and a player that refuses to open.
#include <gtest/gtest.h>

#include <string>

#include "temp_player.h"
#include "vlynctl_run.h"

namespace vlyn::test {
namespace {

TEST(VlynctlInfo, PrintsThePlayersAnswers) {
  TempPlayer player(nlohmann::json{{"deviceVersion", 0x1234},
                                   {"power", 0x0a0b0c},
                                   {"chipWord", 0x3400},
                                   {"infoEntries", {{0, 0x123}, {1, 0x2ab}}},
                                   {"chipId", 0x11223344}});
  // Runs the real program against the TempPlayer's directory, which it finds through the
  // environment.
  const ToolRun run = RunVlynctl("info");
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  for (const char* expected :
       {"device status:   1 (normal)", "device version:  0x00001234",
        "chip:            3400 (mode 1), 0x11223344 (mode 0)", "power:           0x0a0b0c",
        "status record:   blocked=1 formatStatus=0 openFlag=1 reserved=0", "DCC version:     0x2ab",
        "flash type:      11"}) {
    // Each expected line only has to appear somewhere in standard output; neither order nor
    // further lines are checked.
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << Describe(run);
  }
  const ToolRun json = RunVlynctl("info --json");
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  EXPECT_EQ(json.json()["deviceVersion"], 0x1234);
  EXPECT_EQ(json.json()["chipWord"], 0x11223344);
}

// A player.json the emulated player refuses: the reason itself is reported,
// and the player logs it once, not once per device name tried.
TEST(VlynctlInfo, ReportsWhyThePlayerRefusedToOpen) {
  // A flash type the emulated player refuses, so the open itself fails and vlynctl exits with 2.
  TempPlayer player(nlohmann::json{{"flashType", 99}});
  const ToolRun run = RunVlynctl("info");
  EXPECT_EQ(run.exitCode, 2) << Describe(run);
  EXPECT_NE(run.err.find("refused to open"), std::string::npos) << Describe(run);
  EXPECT_NE(run.err.find("flashType"), std::string::npos) << Describe(run);
  const std::string log = ReadText(player.file("emu.log"));
  // Exactly one newline, that is one logged refusal, however many device names vlynctl tries.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(VlynctlInfo, ReportsRequestsThePlayerRefuses) {
  // A null device version makes only that request fail; vlynctl then exits with 3, unlike the 2 of
  // a refused open, and prints "failed" in that line.
  TempPlayer player(nlohmann::json{{"deviceVersion", nullptr}});
  const ToolRun run = RunVlynctl("info");
  EXPECT_EQ(run.exitCode, 3) << Describe(run);
  EXPECT_NE(run.out.find("device version:  failed"), std::string::npos) << Describe(run);
}

}  // namespace
}  // namespace vlyn::test
