// Overlapped transfers: lengths, the bounce buffer, the time-out and what a
// cancelled request may not do afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "frame_test_support.h"
#include "vlyn.h"
#include "vlyn/frame/packet.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

using Clock = std::chrono::steady_clock;
using TransportTest = FrameTest;

unsigned char kInfoPacket[3] = {0x03, 0x00, 0x00};
unsigned char kPowerPacket[3] = {0x0A, 0x00, 0x00};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the scripted device saw of the reads asked of it.
struct ReadSeen {
  const uint8_t* buffer = nullptr;
  uint32_t length = 0;
  int count = 0;
};

std::shared_ptr<DeviceScript> ReadRecordingDevice(ReadSeen* seen, uint32_t bytesDelivered = 0) {
  auto script = std::make_shared<DeviceScript>();
  script->read = [seen, bytesDelivered](uint8_t* data, uint32_t length) {
    seen->buffer = data;
    seen->length = length;
    ++seen->count;
    for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t(i + 1);
    return emu::Transfer{true, 0, bytesDelivered ? bytesDelivered : length};
  };
  UseScriptedDevice(script);
  return script;
}

TEST_F(TransportTest, ShortReadGoesThroughTheBounceBuffer) {
  ReadSeen seen;
  auto script = ReadRecordingDevice(&seen);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  unsigned char answer[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(VlynDDRead(answer, 3), 1);
  EXPECT_EQ(seen.length, 64u);
  EXPECT_NE(seen.buffer, answer);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(answer[2], 3);
  EXPECT_EQ(answer[3], 0xEE);  // nothing beyond the three bytes asked for

  EXPECT_EQ(VlynDDRead(answer, 1), 1);
  EXPECT_EQ(seen.length, 64u);
  static unsigned char large[4096];
  EXPECT_EQ(VlynDDRead(large, 4095), 1);
  EXPECT_EQ(seen.length, 4096u);
  EXPECT_EQ(large[4094], uint8_t(4095));
}

TEST_F(TransportTest, MultiplesOfSixtyFourGoStraightIntoTheCallersBuffer) {
  ReadSeen seen;
  auto script = ReadRecordingDevice(&seen);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  for (uint32_t length : {64u, 512u, 8192u}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> buffer(length);
    EXPECT_EQ(VlynDDRead(buffer.data(), length), 1);
    EXPECT_EQ(seen.buffer, buffer.data());
    EXPECT_EQ(seen.length, length);
  }
}

// A length that would round past the 4096-byte bounce buffer is refused
// before anything is asked of the device.
TEST_F(TransportTest, ShortReadLongerThanTheBounceBufferIsRefused) {
  ReadSeen seen;
  auto script = ReadRecordingDevice(&seen);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  for (unsigned long length : {4097ul, 4100ul, 5000ul, 0xFFFFFFFFul}) {
    SCOPED_TRACE(length);
    std::vector<unsigned char> buffer(length > 8192 ? 8192 : length, 0xAB);
    EXPECT_EQ(VlynDDRead(buffer.data(), length), 0);
    EXPECT_EQ(buffer.front(), 0xAB);
  }
  EXPECT_EQ(seen.count, 0);
}

TEST_F(TransportTest, ShortOrFailedTransfersReturnZero) {
  ReadSeen seen;
  auto script = ReadRecordingDevice(&seen, 3);  // delivers only 3 bytes
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  unsigned char answer[64] = {};
  EXPECT_EQ(VlynDDRead(answer, 3), 0);
  EXPECT_EQ(answer[0], 1);  // the leading bytes are handed over all the same
  EXPECT_EQ(VlynDDRead(answer, 64), 0);

  script->write = [](const uint8_t*, uint32_t length) {
    return emu::Transfer{true, 31, length};  // an error with the full count
  };
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);
  script->write = [](const uint8_t*, uint32_t length) {
    return emu::Transfer{true, 0, length - 1};
  };
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);
  EXPECT_EQ(VlynDDWrite(nullptr, 3), 0);
}

// A read that cannot even be started (the device handle is gone, as when the
// player was removed) leaves the caller's buffer as it was: the bounce buffer
// still holds the previous answer, which must not be handed out again.
TEST_F(TransportTest, ReadThatCannotStartLeavesTheCallersBuffer) {
  ReadSeen seen;
  auto script = ReadRecordingDevice(&seen);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  unsigned char answer[3] = {};
  ASSERT_EQ(VlynDDRead(answer, 3), 1);
  ASSERT_EQ(answer[0], 1);

  // Handles are numbered in steps of 4: the device, the transport's event,
  // then this probe.
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(probe, nullptr);
  HANDLE device = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(probe) - 8);
  ASSERT_TRUE(CloseHandle(probe));
  ASSERT_TRUE(CloseHandle(device));

  std::memset(answer, 0xEE, sizeof answer);
  EXPECT_EQ(VlynDDRead(answer, 3), 0);
  EXPECT_EQ(answer[0], 0xEE);
  EXPECT_EQ(answer[2], 0xEE);
  EXPECT_EQ(seen.count, 1);
}

TEST_F(TransportTest, RoundTripWithTheEmulatedPlayer) {
  TempPlayer player(TracedPlayer({{"power", 0x0a0b0c}}));
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  unsigned char answer[64] = {};
  ASSERT_EQ(VlynDDWrite(kInfoPacket, 3), 1);
  ASSERT_EQ(VlynDDRead(answer, 64), 1);
  EXPECT_EQ(Get24(answer), 3u);  // the player's default list has three entries
  uint8_t power[3] = {};
  ASSERT_TRUE(SendCommand(kPowerPacket, 3, power, 3));
  EXPECT_EQ(Get24(power), 0x0a0b0cu);
  const auto trace = player.traceLines();
  EXPECT_EQ(LinesStartingWith(trace, "R 64 ").size(), 2u);
}

// A transfer that does not complete is cancelled after about a second, and its
// cancellation is not taken for the completion of the transfers that follow.
TEST_F(TransportTest, TimedOutTransferIsCancelledAndStaysOutOfTheNextOnes) {
  TempPlayer player(TracedPlayer({{"faults", {{"timeoutAt", {1, 5}}}}}));
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  unsigned char answer[64] = {};

  Clock::time_point start = Clock::now();
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);  // transfer 1
  double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 3.0);

  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 1);  // transfer 2
  ASSERT_EQ(VlynDDRead(answer, 64), 1);       // transfer 3
  EXPECT_EQ(Get24(answer), 3u);

  EXPECT_EQ(VlynDDWrite(kPowerPacket, 3), 1);  // transfer 4; its answer (5) never comes
  start = Clock::now();
  std::memset(answer, 0xEE, sizeof answer);
  EXPECT_EQ(VlynDDRead(answer, 3), 0);
  EXPECT_GE(SecondsSince(start), 0.9);
  EXPECT_EQ(answer[0], 0xEE);  // nothing copied out of a read that timed out

  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 1);
  ASSERT_EQ(VlynDDRead(answer, 64), 1);
  EXPECT_EQ(Get24(answer), 3u);
}

// The same with a device that keeps every request pending: each times out on
// its own, and a later one that completes is reported as its own success.
TEST_F(TransportTest, CancelledRequestsNeverCompleteLaterOnes) {
  auto script = std::make_shared<DeviceScript>();
  bool hang = true;
  script->write = [&hang](const uint8_t*, uint32_t length) {
    return emu::Transfer{!hang, 0, length};
  };
  UseScriptedDevice(script);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);
  hang = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 1);
}

// A request that ends while the transport waits for it (here aborted by a close
// on another thread) ends the wait at once rather than at the time-out.
TEST_F(TransportTest, RequestEndingDuringTheWaitEndsTheWaitAtOnce) {
  auto script = std::make_shared<DeviceScript>();
  script->write = [](const uint8_t*, uint32_t) { return emu::Transfer{false, 0, 0}; };
  UseScriptedDevice(script);
  ASSERT_EQ(VlynDDOpenDriverNoBlock(0, 0, DEVICE_STATUS_FAILED), 1);
  // Handles are numbered in steps of 4: the device, the transport's event,
  // then this probe.
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(probe, nullptr);
  HANDLE device = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(probe) - 8);
  ASSERT_TRUE(CloseHandle(probe));

  std::thread closer([device] {
    Sleep(100);
    CloseHandle(device);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);
  const double elapsed = SecondsSince(start);
  closer.join();
  EXPECT_GE(elapsed, 0.09);
  EXPECT_LT(elapsed, 0.8);
  EXPECT_EQ(VlynDDWrite(kInfoPacket, 3), 0);  // the closed handle starts nothing
}

}  // namespace
}  // namespace vlyn::test
