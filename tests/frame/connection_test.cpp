// The four opens, the close, the status record and the lock's lifetime.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_test_support.h"
#include "vlyn.h"
#include "vlyn/frame/device_queries.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

using ConnectionTest = FrameTest;

// Builds the list stem+"0" through stem+(count-1) in order, for example Numbered("x", 3) gives x0,
// x1, x2; a count of 0 gives an empty list. It is the list of device names a scan is expected to
// ask for.
std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

// Both scanning opens try numbers from 0 upward and stop at the first name that opens. With the
// emulated player at number 3, that is exactly four names, 0 through 3. The recorder is cleared
// between the two opens so each open's requests are checked on their own.
TEST_F(ConnectionTest, ScanOpensTheFirstNumberThatAnswers) {
  TempPlayer player(TracedPlayer({{"deviceNumber", 3}}));
  auto names = std::make_shared<std::vector<std::string>>();
  RecordNamesOfEmulatedPlayer(names);
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(*names, Numbered("KRMT770r", 4));
  EXPECT_EQ(VlynCloseDriver(), 1);

  names->clear();
  ASSERT_EQ(VlynOpenDriverNoBlockEx(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(*names, Numbered("KRMT770r", 4));
  EXPECT_EQ(VlynCloseDriver(), 1);
}

// Each numbered open asks only for the name with its own number. The wrong number 2 fails once for
// each form, which leaves two identical requests. Number 3 then succeeds for both forms, with a
// close after each because an open is refused while another is open.
TEST_F(ConnectionTest, NumberedOpensTryExactlyThatNumber) {
  TempPlayer player(TracedPlayer({{"deviceNumber", 3}}));
  auto names = std::make_shared<std::vector<std::string>>();
  RecordNamesOfEmulatedPlayer(names);
  EXPECT_EQ(VlynOpenDriverEx(2, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverNoBlock(2, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(*names, (std::vector<std::string>{"KRMT770r2", "KRMT770r2"}));
  ASSERT_EQ(VlynOpenDriverEx(3, DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(VlynCloseDriver(), 1);
  ASSERT_EQ(VlynOpenDriverNoBlock(3, DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(VlynCloseDriver(), 1);
}

// With nobody answering, a scan asks for 100 names of the stem its mode selects.
TEST_F(ConnectionTest, ScanWithoutDeviceTriesHundredNamesOfTheModesStem) {
  // One open mode and the name stem a scan in that mode is expected to use; only the recovery mode
  // uses a different stem.
  struct Case {
    DEVICE_STATUS mode;
    const char* stem;
  };
  for (const Case& c :
       {Case{DEVICE_STATUS_FAILED, "KRMT770r"}, Case{DEVICE_STATUS_NORMAL, "KRMT770r"},
        Case{DEVICE_STATUS_REC, "VlynRecDevice"}, Case{DEVICE_STATUS_NO_DATA, "KRMT770r"}}) {
    SCOPED_TRACE(c.mode);
    auto script = std::make_shared<DeviceScript>();
    // The scripted device refuses every name, so each scan runs through its whole range of 100
    // before returning 0.
    script->answersTo = [](const std::string&) { return false; };
    UseScriptedDevice(script);
    EXPECT_EQ(VlynOpenDriver(c.mode), 0);
    EXPECT_EQ(script->openedNames, Numbered(c.stem, 100));
    script->openedNames.clear();
    EXPECT_EQ(VlynOpenDriverNoBlockEx(c.mode), 0);
    EXPECT_EQ(script->openedNames, Numbered(c.stem, 100));
    // Checked for every mode: a scan that found nothing leaves no library lock and gives back
    // every allocation it made.
    EXPECT_FALSE(LibraryLockExists());
    EXPECT_EQ(platform::OutstandingAllocations(), allocationsAtStart());
  }
}

// With the player detached, all four open forms return 0. The status read and the close then also
// return 0 because no connection exists, and the failed opens leave no lock or allocation behind.
TEST_F(ConnectionTest, NoPlayerAttachedFailsEveryOpen) {
  TempPlayer player;
  player.detach();
  EXPECT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverEx(0, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverNoBlockEx(DEVICE_STATUS_NORMAL), 0);
  EXPECT_FALSE(LibraryLockExists());
  USER_DATA record = {};
  EXPECT_EQ(VlynGetStatus(&record), 0);
  EXPECT_EQ(VlynCloseDriver(), 0);
  EXPECT_EQ(platform::OutstandingAllocations(), allocationsAtStart());
}

// In recovery mode at number 1, the trace holds a single OPEN line naming the recovery device, no
// write lines and an empty debug log. So the version query that a normal open runs is skipped
// here.
TEST_F(ConnectionTest, RecoveryOpenUsesRecoveryNamesAndSendsNoCommand) {
  TempPlayer player(TracedPlayer({{"recovery", true}, {"deviceNumber", 1}}));
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_REC), 1);
  EXPECT_EQ(VlynGetDeviceStatus(), DEVICE_STATUS_REC);
  EXPECT_EQ(VlynCloseDriver(), 1);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "OPEN"),
            std::vector<std::string>{"OPEN \\\\.\\VlynRecDevice1"});
  EXPECT_TRUE(LinesStartingWith(trace, "W ").empty());
  EXPECT_TRUE(player.debugLog().empty());
}

// With the default player, a normal open queries the version, stores it in dccVersion and logs it
// in hex without leading zeros: 0x210 is logged as "210".
TEST_F(ConnectionTest, NormalOpenWritesTheDccVersionLine) {
  TempPlayer player;
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(dccVersion, 0x210u);
  EXPECT_EQ(player.debugLog(), "Smartmedia DCC Version: 210\n");
}

// The entries have types 0 and 2 only, so no version is found; dccVersion becomes 0 and the log
// line shows 0.
TEST_F(ConnectionTest, DccVersionLineShowsZeroWithoutTypeOneEntry) {
  TempPlayer player(Json{{"infoEntries", {{0, 0x123}, {2, 7}}}});
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(dccVersion, 0u);
  EXPECT_EQ(player.debugLog(), "Smartmedia DCC Version: 0\n");
}

// When there are two type-one entries, the first one wins: 0xabc is stored and logged as "abc",
// and the later 0x210 is ignored.
TEST_F(ConnectionTest, DccVersionIsTheFirstTypeOneEntry) {
  TempPlayer player(Json{{"infoEntries", {{0, 0x123}, {1, 0xabc}, {1, 0x210}}}});
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(dccVersion, 0xabcu);
  EXPECT_EQ(player.debugLog(), "Smartmedia DCC Version: abc\n");
}

TEST_F(ConnectionTest, DccVersionLineIsWrittenEvenWhenTheQueryFails) {
  // The open itself still succeeds. The stale 0x999 is replaced by 0, so a failed query never
  // leaves an older version in dccVersion.
  TempPlayer player(Json{{"faults", {{"unplugAt", 2}}}});  // the answer never arrives
  dccVersion = 0x999;
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(dccVersion, 0u);
  EXPECT_EQ(player.debugLog(), "Smartmedia DCC Version: 0\n");
}

// Failed and no-data modes each open and close with no write lines and no debug output, so only
// normal mode runs the open-time query.
TEST_F(ConnectionTest, OtherModesRunNoOpenTimeQuery) {
  TempPlayer player(TracedPlayer());
  for (DEVICE_STATUS mode : {DEVICE_STATUS_FAILED, DEVICE_STATUS_NO_DATA}) {
    ASSERT_EQ(VlynOpenDriver(mode), 1);
    EXPECT_EQ(VlynCloseDriver(), 1);
  }
  EXPECT_TRUE(LinesStartingWith(player.traceLines(), "W ").empty());
  EXPECT_TRUE(player.debugLog().empty());
}

TEST_F(ConnectionTest, BlockingOpenMarksThePlayerBlocked) {
  TempPlayer player(TracedPlayer());
  // A transport-only open marks nothing blocked, so the record stored next, {0, 3, 0, 0xDEAD}, is
  // what the driver holds before the blocking open.
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  StoreStatusRecord(0, 3, 0, 0xDEAD);
  ASSERT_EQ(VlynDDCloseDriver(), 1);

  // The blocking open leaves the record {1, 0, 1, 0}. The stored 3 and 0xDEAD do not survive, so
  // this open writes all four words.
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_FAILED), 1);
  USER_DATA record = {};
  ASSERT_EQ(VlynGetStatus(&record), 1);
  EXPECT_EQ(record.blocked, 1u);
  EXPECT_EQ(record.formatStatus, 0u);
  EXPECT_EQ(record.openFlag, 1u);
  EXPECT_EQ(record.reserved, 0u);
}

// Unlike the blocking open, the non-blocking one sends no IOCTL at all.
TEST_F(ConnectionTest, NonBlockingOpenSendsNoControlCode) {
  TempPlayer player(TracedPlayer());
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  EXPECT_TRUE(LinesStartingWith(player.traceLines(), "IOCTL").empty());
}

// Close clears only the blocked word. The stored {5, 6, 7, 8} reads back as {0, 6, 7, 8} after a
// non-blocking reopen, which does not touch the record itself.
TEST_F(ConnectionTest, CloseClearsBlockedAndKeepsTheOtherWords) {
  TempPlayer player(TracedPlayer());
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  StoreStatusRecord(5, 6, 7, 8);
  ASSERT_EQ(VlynCloseDriver(), 1);
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  const USER_DATA record = StatusRecord();
  EXPECT_EQ(record.blocked, 0u);
  EXPECT_EQ(record.formatStatus, 6u);
  EXPECT_EQ(record.openFlag, 7u);
  EXPECT_EQ(record.reserved, 8u);
}

// With blocked already 0, close only reads the record (0x222000) and then closes the handle. The
// single 0x222004 line in the trace is the test's own store.
TEST_F(ConnectionTest, CloseOfAnUnblockedPlayerWritesNothing) {
  TempPlayer player(TracedPlayer());
  ASSERT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_FAILED), 1);
  StoreStatusRecord(0, 1, 1, 0);
  ASSERT_EQ(VlynCloseDriver(), 1);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "IOCTL 0x222004").size(), 1u);  // the store above
  EXPECT_EQ(trace.back(), "CLOSE");
  EXPECT_EQ(trace[trace.size() - 2], "IOCTL 0x222000 ok");
}

// Without the record as the driver holds it, close writes nothing back and the
// format status writes its two words with the others 0.
TEST_F(ConnectionTest, UnreadableStatusRecordIsNotWrittenBackUndefined) {
  TempPlayer player(TracedPlayer());
  // First a working session stores {0, 8, 9, 10}, so the words that a read would have preserved
  // are non-zero and can be told apart.
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  StoreStatusRecord(0, 8, 9, 10);
  ASSERT_EQ(VlynDDCloseDriver(), 1);

  // From here on every 0x222000 read fails, so the get returns 0 while the format write still
  // returns 1.
  player.configure(TracedPlayer({{"faults", {{"controlFail", {0x222000}}}}}));
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  USER_DATA unread = {};
  EXPECT_EQ(VlynDDGetStatus(&unread), 0);
  EXPECT_EQ(VlynDDSetFormatStatus(5), 1);
  ASSERT_EQ(VlynDDCloseDriver(), 1);
  const auto trace = player.traceLines();
  // The last three trace lines show the order: the format write comes before close, and close's
  // failed read is not followed by any write.
  EXPECT_EQ(trace[trace.size() - 3], "IOCTL 0x222004 ok");    // the format status
  EXPECT_EQ(trace[trace.size() - 2], "IOCTL 0x222000 fail");  // close: read only
  EXPECT_EQ(trace.back(), "CLOSE");

  // With the fault removed, the record is {1, 5, 0, 0}. The earlier 9 and 10 are gone, and blocked
  // stayed 1 because close never read the record and so did not clear it.
  player.configure(TracedPlayer());
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  const USER_DATA record = StatusRecord();
  EXPECT_EQ(record.blocked, 1u);
  EXPECT_EQ(record.formatStatus, 5u);
  EXPECT_EQ(record.openFlag, 0u);
  EXPECT_EQ(record.reserved, 0u);
}

// When the read succeeds, the format write sets blocked and format and keeps the rest: {0, 8, 9,
// 10} becomes {1, 1, 9, 10}.
TEST_F(ConnectionTest, FormatStatusKeepsTheWordsItReads) {
  TempPlayer player;
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  StoreStatusRecord(0, 8, 9, 10);
  EXPECT_EQ(VlynDDSetFormatStatus(1), 1);
  const USER_DATA record = StatusRecord();
  EXPECT_EQ(record.blocked, 1u);
  EXPECT_EQ(record.formatStatus, 1u);
  EXPECT_EQ(record.openFlag, 9u);
  EXPECT_EQ(record.reserved, 10u);
}

// Set followed by get returns the three words that were written; the blocked word is not compared
// here. A null pointer makes either call return 0.
TEST_F(ConnectionTest, StatusCallsRoundTripTheRecord) {
  TempPlayer player;
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  USER_DATA written = {0, 2, 3, 4};
  EXPECT_EQ(VlynSetStatus(&written), 1);
  USER_DATA read = {};
  EXPECT_EQ(VlynGetStatus(&read), 1);
  EXPECT_EQ(read.formatStatus, 2u);
  EXPECT_EQ(read.openFlag, 3u);
  EXPECT_EQ(read.reserved, 4u);
  EXPECT_EQ(VlynGetStatus(nullptr), 0);
  EXPECT_EQ(VlynSetStatus(nullptr), 0);
}

TEST_F(ConnectionTest, StatusReadWithoutDataFails) {
  // The player answers the 0x222000 read with no data, and the get counts that as a failure.
  TempPlayer player(Json{{"faults", {{"controlNoData", {0x222000}}}}});
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  USER_DATA record = {};
  EXPECT_EQ(VlynGetStatus(&record), 0);
}

// While one connection is open, all six open forms, including the two transport-level ones, return
// 0. They allocate nothing and open no second handle, as the single OPEN line shows.
TEST_F(ConnectionTest, OpenWhileOpenIsRefusedAndLeavesTheConnection) {
  TempPlayer player(TracedPlayer());
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  const size_t allocationsOpen = platform::OutstandingAllocations();
  EXPECT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverEx(0, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverNoBlock(0, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynOpenDriverNoBlockEx(DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynDDOpenDriver(0, 1, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(VlynDDOpenDriverNoBlock(0, 1, DEVICE_STATUS_NORMAL), 0);
  EXPECT_EQ(platform::OutstandingAllocations(), allocationsOpen);
  EXPECT_EQ(LinesStartingWith(player.traceLines(), "OPEN").size(), 1u);

  // The first connection still works and closes normally.
  unsigned long power = 0;
  // The first connection is untouched by the refused opens: it still answers a power query, and
  // its close removes the lock and frees everything.
  EXPECT_EQ(VlynGetPowerStatus(&power), ACCESS_DEVICE_OK);
  EXPECT_EQ(VlynCloseDriver(), 1);
  EXPECT_FALSE(LibraryLockExists());
  EXPECT_EQ(platform::OutstandingAllocations(), allocationsAtStart());
}

TEST_F(ConnectionTest, LockedCallsBeforeOpenAndAfterCloseFail) {
  TempPlayer player(TracedPlayer());
  // Run both before any open and after close. The status calls return 0, the device status is
  // FAILED and the version call returns 0. The chip id falls back to fixed values that depend on
  // its mode argument, and the power call leaves the value at 77.
  auto expectFailures = [] {
    USER_DATA record = {};
    EXPECT_EQ(VlynGetStatus(&record), 0);
    EXPECT_EQ(VlynSetStatus(&record), 0);
    EXPECT_EQ(VlynGetDeviceStatus(), DEVICE_STATUS_FAILED);
    unsigned long value = 77;
    EXPECT_EQ(VlynGetDeviceVersion(&value), 0);
    EXPECT_EQ(VlynGetChipId(0), 0x066F3410ul);
    EXPECT_EQ(VlynGetChipId(1), 3410ul);
    EXPECT_EQ(VlynGetPowerStatus(&value), ACCESS_DEVICE_FAILED);
    EXPECT_EQ(value, 77ul);
  };
  expectFailures();
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_TRUE(LibraryLockExists());
  ASSERT_EQ(VlynCloseDriver(), 1);
  EXPECT_FALSE(LibraryLockExists());
  expectFailures();
  // A second close returns 0. The single OPEN line shows that none of the locked calls opened the
  // device on its own.
  EXPECT_EQ(VlynCloseDriver(), 0);
  EXPECT_EQ(LinesStartingWith(player.traceLines(), "OPEN").size(), 1u);
}

// With no transport handle open, every transport call returns 0 and touches nothing. The chip-id
// call is the exception: it returns the same fixed fallback that the locked call gives in mode 0.
TEST_F(ConnectionTest, TransportCallsWithoutDeviceFailCleanly) {
  TempPlayer player;
  unsigned char buffer[64] = {};
  USER_DATA record = {};
  unsigned long version = 0;
  EXPECT_EQ(VlynDDWrite(buffer, 3), 0);
  EXPECT_EQ(VlynDDRead(buffer, 3), 0);
  EXPECT_EQ(VlynDDRead(buffer, 64), 0);
  EXPECT_EQ(VlynDDGetStatus(&record), 0);
  EXPECT_EQ(VlynDDSetStatus(&record), 0);
  EXPECT_EQ(VlynDDSetFormatStatus(1), 0);
  EXPECT_EQ(VlynDDGetDeviceStatus(), 0ul);
  EXPECT_EQ(VlynDDGetDeviceVersion(&version), 0);
  EXPECT_EQ(VlynDDGetChipId(), 0x066F3410ul);
  EXPECT_EQ(VlynDDReconfigure(), 0);
  EXPECT_EQ(VlynDDCloseDriver(), 0);
}

// A handle opened by the transport alone is closed by VlynCloseDriver, and a
// lock left behind by a transport-level close does not stop the next open.
TEST_F(ConnectionTest, TransportAndConnectionCallsMix) {
  TempPlayer player;
  // A transport-level open creates no library lock, yet VlynCloseDriver still closes its handle
  // and returns 1.
  ASSERT_EQ(VlynDDOpenDriver(0, 1, DEVICE_STATUS_NORMAL), 1);
  EXPECT_FALSE(LibraryLockExists());
  EXPECT_EQ(VlynCloseDriver(), 1);

  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  // A transport-level close leaves the lock of a connection open in place. The next VlynOpenDriver
  // still succeeds, and its own close removes the lock.
  ASSERT_EQ(VlynDDCloseDriver(), 1);
  EXPECT_TRUE(LibraryLockExists());
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  EXPECT_EQ(VlynGetDeviceStatus(), DEVICE_STATUS_NORMAL);
  EXPECT_EQ(VlynCloseDriver(), 1);
  EXPECT_FALSE(LibraryLockExists());
}

}  // namespace
}  // namespace vlyn::test
