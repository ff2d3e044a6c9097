// vlynctl info against an emulated player, and without one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "temp_player.h"

namespace vlyn::test {
namespace {

// Result of one vlynctl run; exitCode stays -1 when the pipe cannot be opened or the tool did not
// end with a normal exit.
struct ToolRun {
  int exitCode;
  std::string output;  // standard output and standard error
};

// Runs the tool at VLYNCTL_PATH through the shell with 2>&1, so a failure reason printed to
// standard error lands in output as well.
ToolRun RunVlynctl(const std::string& arguments) {
  const std::string command = std::string(VLYNCTL_PATH) + " " + arguments + " 2>&1";
  ToolRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  // pclose gives the shell's wait status; WIFEXITED and WEXITSTATUS pull out the exit code, and an
  // end by signal is reported as -1.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(VlynctlTest, InfoPrintsThePlayersAnswers) {
  // Each expected line below pairs one of these values with its printed form, e.g. deviceVersion
  // 0x1234 appears as 0x00001234.
  TempPlayer player(nlohmann::json{{"deviceVersion", 0x1234},
                                   {"power", 0x0a0b0c},
                                   {"chipWord", 0x3400},
                                   {"infoEntries", {{0, 0x123}, {1, 0x2ab}}},
                                   {"chipId", 0x11223344}});
  const ToolRun run = RunVlynctl("info");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* expected :
       {"device status:   1 (normal)", "device version:  0x00001234",
        "chip:            3400 (mode 1), 0x11223344 (mode 0)", "power:           0x0a0b0c",
        "status record:   blocked=1 formatStatus=0 openFlag=1 reserved=0",
        "DCC version:     0x2ab"}) {
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
  }
}

TEST(VlynctlTest, InfoWithoutPlayerFailsWithAReason) {
  TempPlayer player;
  // After detach the tool must fail and name VLYN_PLAYER as the reason rather than exit silently.
  player.detach();
  const ToolRun run = RunVlynctl("info");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("VLYN_PLAYER is not set"), std::string::npos) << run.output;
}

TEST(VlynctlTest, InfoReportsRequestsThePlayerRefuses) {
  // A null deviceVersion makes the player refuse that one request; the tool prints "failed" on
  // that line and exits non-zero.
  TempPlayer player(nlohmann::json{{"deviceVersion", nullptr}});
  const ToolRun run = RunVlynctl("info");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("device version:  failed"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vlyn::test
