// Device status, version, chip number and power, as the player answers them.
#include <gtest/gtest.h>

#include <string>

#include "frame_test_support.h"
#include "vlyn.h"

namespace vlyn::test {
namespace {

using DeviceQueriesTest = FrameTest;

// These are the control codes that the fault settings name, so a failure or an empty answer hits
// only the device status query or only the chip-word query.
constexpr uint32_t kDeviceStatusCode = 0x22201C;
constexpr uint32_t kChipIdCode = 0x222020;

// Mode word 1 maps to NORMAL, while 5 and 0 both map to REC. An empty answer gives NO_DATA and a
// failed control gives FAILED. The transport call returns the same value as an unsigned long.
// Opening in FAILED mode keeps the open-time query out of the trace.
TEST_F(DeviceQueriesTest, DeviceStatusMapsTheDriversAnswer) {
  struct Case {
    nlohmann::json config;
    DEVICE_STATUS expected;
  };
  const Case cases[] = {
      {{{"deviceMode", 1}}, DEVICE_STATUS_NORMAL},
      {{{"deviceMode", 5}}, DEVICE_STATUS_REC},
      {{{"deviceMode", 0}}, DEVICE_STATUS_REC},
      {{{"faults", {{"controlNoData", {kDeviceStatusCode}}}}}, DEVICE_STATUS_NO_DATA},
      {{{"faults", {{"controlFail", {kDeviceStatusCode}}}}}, DEVICE_STATUS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    TempPlayer player(c.config);
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
    EXPECT_EQ(VlynGetDeviceStatus(), c.expected);
    EXPECT_EQ(VlynDDGetDeviceStatus(), static_cast<unsigned long>(c.expected));
    ASSERT_EQ(VlynCloseDriver(), 1);
  }
}

// On success the version is copied out and the call returns 1, and a null pointer returns 0. A
// player without a version returns 0 and leaves the caller's 99 in place.
TEST_F(DeviceQueriesTest, DeviceVersionReturnsOneOrZeroOnly) {
  {
    TempPlayer player(Json{{"deviceVersion", 0x1234}});
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
    unsigned long version = 0;
    EXPECT_EQ(VlynGetDeviceVersion(&version), 1);
    EXPECT_EQ(version, 0x1234ul);
    EXPECT_EQ(VlynGetDeviceVersion(nullptr), 0);
    ASSERT_EQ(VlynCloseDriver(), 1);
  }
  {
    TempPlayer player(Json{{"deviceVersion", nullptr}});
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
    unsigned long version = 99;
    EXPECT_EQ(VlynGetDeviceVersion(&version), 0);
    EXPECT_EQ(version, 99ul);
    ASSERT_EQ(VlynCloseDriver(), 1);
  }
}

// Mode 1 asks the firmware: type-0 entries up to 0x100 mean 3410 without the
// chip-id command; above it the command's bytes 1-2 decide.
TEST_F(DeviceQueriesTest, ChipNumberFromTheFirmware) {
  // Each case gives the info entries, the chip word the player answers with, the expected number,
  // and whether the chip-id command is the last write.
  struct Case {
    nlohmann::json entries;
    int chipWord;
    unsigned long expected;
    bool commandSent;
  };
  const Case cases[] = {
      {{{0, 0x100}, {1, 0x210}}, 0x3400, 3410, false},
      {{{0, 0x101}, {1, 0x210}}, 0x3400, 3400, true},
      {{{0, 0x101}}, 0x3410, 3410, true},
      {{{0, 0x123}}, 0x0034, 3400, true},
      {{{0, 0x200}, {0, 0x50}}, 0x3400, 3410, false},  // the last type-0 entry counts
      {{{1, 0x210}}, 0x3400, 3410, false},             // no type-0 entry
  };
  // In every case the first write is the information query "W 3 030000", and the chip-id command
  // "W 3 0c0000" appears as the last write only when it is sent. With a type-0 entry of 0x101,
  // chip words 0x3400 and 0x0034 both give 3400, and 0x3410 gives 3410.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.dump());
    TempPlayer player(TracedPlayer({{"infoEntries", c.entries}, {"chipWord", c.chipWord}}));
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
    EXPECT_EQ(VlynGetChipId(1), c.expected);
    ASSERT_EQ(VlynCloseDriver(), 1);
    const auto writes = LinesStartingWith(player.traceLines(), "W ");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), "W 3 030000");
    EXPECT_EQ(writes.back() == "W 3 0c0000", c.commandSent);
  }
}

TEST_F(DeviceQueriesTest, ChipNumberWhenThePlayerDoesNotAnswer) {
  // The information query fails: 3410 and nothing more is sent.
  TempPlayer player(TracedPlayer({{"faults", {{"unplugAt", 1}}}}));
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
  EXPECT_EQ(VlynGetChipId(1), 3410ul);
  EXPECT_EQ(LinesStartingWith(player.traceLines(), "W ").size(), 1u);
}

// Mode 0, mode 2 and the transport call all return the driver's chip word unchanged. A failed or
// empty answer gives the same fixed fallback for all three, even when a chipId is configured.
TEST_F(DeviceQueriesTest, ChipWordFromTheDriver) {
  struct Case {
    nlohmann::json config;
    unsigned long expected;
  };
  const Case cases[] = {
      {{{"chipId", 0x12345678}}, 0x12345678},
      {{{"faults", {{"controlFail", {kChipIdCode}}}}}, 0x066F3410},
      {{{"chipId", 1}, {"faults", {{"controlNoData", {kChipIdCode}}}}}, 0x066F3410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    TempPlayer player(c.config);
    ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
    EXPECT_EQ(VlynGetChipId(0), c.expected);
    EXPECT_EQ(VlynGetChipId(2), c.expected);
    EXPECT_EQ(VlynDDGetChipId(), c.expected);
    ASSERT_EQ(VlynCloseDriver(), 1);
  }
}

// The power query sends "W 3 0a0000" once and reads 64 bytes beginning 01 02 03. The value
// 0x030201 shows those three bytes are taken low byte first. A null pointer gives FAILED.
TEST_F(DeviceQueriesTest, PowerIsTheAnswersTwentyFourBitValue) {
  TempPlayer player(TracedPlayer({{"power", 0x030201}}));
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  unsigned long power = 0;
  EXPECT_EQ(VlynGetPowerStatus(&power), ACCESS_DEVICE_OK);
  EXPECT_EQ(power, 0x030201ul);
  EXPECT_EQ(VlynGetPowerStatus(nullptr), ACCESS_DEVICE_FAILED);
  ASSERT_EQ(VlynCloseDriver(), 1);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "W 3 0a0000").size(), 1u);
  EXPECT_EQ(LinesStartingWith(trace, "R 64 010203").size(), 1u);
}

TEST_F(DeviceQueriesTest, PowerFailureLeavesTheValue) {
  // Unplugging at step 1 makes the power query fail, and the caller's 42 is left untouched.
  TempPlayer player(Json{{"faults", {{"unplugAt", 1}}}});
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
  unsigned long power = 42;
  EXPECT_EQ(VlynGetPowerStatus(&power), ACCESS_DEVICE_FAILED);
  EXPECT_EQ(power, 42ul);
}

TEST_F(DeviceQueriesTest, ReconfigureRetriesUntilTheDeviceIsReady) {
  // The player fails reconfiguration twice. The call retries, logging two failed 0x222008 lines
  // and one successful one, and returns 1.
  TempPlayer player(TracedPlayer({{"faults", {{"reconfigureFail", 2}}}}));
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  EXPECT_EQ(VlynDDReconfigure(), 1);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "IOCTL 0x222008 fail").size(), 2u);
  EXPECT_EQ(LinesStartingWith(trace, "IOCTL 0x222008 ok").size(), 1u);
}

TEST_F(DeviceQueriesTest, ReconfigureGivesUpAfterElevenAttempts) {
  // When reconfiguration never succeeds, the call stops after exactly 11 attempts of 0x222008 and
  // returns 0.
  TempPlayer player(TracedPlayer({{"faults", {{"reconfigureFail", 1000}}}}));
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  EXPECT_EQ(VlynDDReconfigure(), 0);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "IOCTL 0x222008").size(), 11u);
}

}  // namespace
}  // namespace vlyn::test
