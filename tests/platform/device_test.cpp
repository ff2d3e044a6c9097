// Device files and overlapped transfers: completion routines run as APCs on
// the thread that started the transfer, only in its alertable waits.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fake_state.h"
#include "temp_player.h"
#include "vlyn_platform/testing.h"

namespace vlyn::platform::test {
namespace {

// Raw values the fake stores in OVERLAPPED.Internal, compared as they are because completion
// routines see Win32 errors such as ERROR_GEN_FAILURE or ERROR_OPERATION_ABORTED instead.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

// FILE_FLAG_OVERLAPPED is the default because WriteFileEx and ReadFileEx refuse a handle opened
// without it, as TransferArgumentsAreChecked shows.
HANDLE OpenFake(const char* name = "\\\\.\\FAKE0", DWORD flags = FILE_FLAG_OVERLAPPED) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// Each test gets a fresh FakeState shared with its FakeDeviceFactory, device FAKE0 opened through
// that factory, and a manual-reset event that starts unsignalled and serves as the object of the
// tests' waits.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The completion log is process-wide, so it is emptied first to keep entries from an earlier
    // test out of this one.
    CompletionLog::Instance().take();
    // factory_ is built with the fixture, before SetUp, so this open goes to it and puts FAKE0
    // first in state_->openedNames.
    device_ = OpenFake();
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
  }
  // Closing the device aborts any transfer still pending and queues its routine on this thread;
  // the SleepEx loop runs every queued routine so none fires in a later test's alertable wait,
  // then the log is emptied again.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    CloseHandle(event_);
    while (SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
    }
    CompletionLog::Instance().take();
  }

  // Write and Read share buffer_ and hand completion to CompletionLog::Routine, which records
  // error, byte count, OVERLAPPED pointer and calling thread.
  BOOL Write(OVERLAPPED* overlapped, DWORD length = 64) {
    return WriteFileEx(device_, buffer_, length, overlapped, CompletionLog::Routine);
  }
  BOOL Read(OVERLAPPED* overlapped, DWORD length = 64) {
    return ReadFileEx(device_, buffer_, length, overlapped, CompletionLog::Routine);
  }

  // state_ must be declared before factory_, which is constructed from it.
  std::shared_ptr<FakeState> state_ = std::make_shared<FakeState>();
  FakeDeviceFactory factory_{state_};
  HANDLE device_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  uint8_t buffer_[4096] = {};
};

// The write completes inside WriteFileEx, yet its routine runs only in an alertable wait; until
// then Internal and InternalHigh already carry the outcome.
TEST_F(DeviceTest, CompletionRunsOnlyInAnAlertableWait) {
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Write(&overlapped, 512));
  EXPECT_EQ(state_->writes, 1);
  // The device completed at once: the record says so before the routine runs.
  EXPECT_EQ(overlapped.Internal, 0u);
  EXPECT_EQ(overlapped.InternalHigh, 512u);

  // Four waits that are not alertable: each ends by time-out, and the log must still be empty
  // afterwards.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObjectEx(event_, 20, FALSE), WAIT_TIMEOUT);
  Sleep(10);
  EXPECT_EQ(SleepEx(10, FALSE), 0u);
  EXPECT_TRUE(CompletionLog::Instance().take().empty());

  // The event is never signalled here, so this wait can only end by running the queued routine,
  // which yields WAIT_IO_COMPLETION.
  EXPECT_EQ(WaitForSingleObjectEx(event_, 1000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{{0, 512, &overlapped, std::this_thread::get_id()}}));
  // Nothing is left to deliver.
  EXPECT_EQ(WaitForSingleObjectEx(event_, 0, TRUE), WAIT_TIMEOUT);
}

// The routine belongs to the thread that started the write: the other thread's alertable waits end
// by time-out (SleepEx returns 0) and run nothing.
TEST_F(DeviceTest, CompletionIsNotDeliveredToAnotherThread) {
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Write(&overlapped));
  DWORD otherSleep = 1, otherWait = 1;
  std::thread other([&] {
    otherSleep = SleepEx(30, TRUE);
    otherWait = WaitForSingleObjectEx(event_, 30, TRUE);
  });
  other.join();
  EXPECT_EQ(otherSleep, 0u);
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_TRUE(CompletionLog::Instance().take().empty());

  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(CompletionLog::Instance().take().size(), 1u);
}

// Routines follow start order whatever the kind of transfer; kShort makes the 256-byte write
// report 128 bytes.
TEST_F(DeviceTest, CompletionsRunInTheOrderTheTransfersWereStarted) {
  OVERLAPPED first = {}, second = {}, third = {};
  ASSERT_TRUE(Write(&first, 64));
  ASSERT_TRUE(Read(&second, 128));
  state_->mode = TransferMode::kShort;
  ASSERT_TRUE(Write(&third, 256));
  // buffer_ starts zeroed, so 0xA5 at byte 127, the last byte of the 128-byte read, shows the data
  // is in place before its routine runs.
  EXPECT_EQ(buffer_[127], 0xA5);  // the read delivered its data at once

  // One alertable wait runs every queued completion.
  EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{
                {0, 64, &first, self}, {0, 128, &second, self}, {0, 128, &third, self}}));
  // The previous wait drained the queue, so this one returns 0 at once.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

TEST_F(DeviceTest, CompletionsQueuedByOtherThreadsKeepTheirPlaceInTheOrder) {
  // Completions come from this thread (transfers that complete at once) and
  // from others (a close that aborts this thread's pending transfer); they
  // run in the order they were queued, whichever thread queued them.
  HANDLE other = OpenFake("\\\\.\\FAKE1");
  // FAKE1 completes at once while FAKE0's write stays pending, so routines are queued both here
  // and from the closer thread.
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED pending = {}, before = {}, after = {};
  // kPending keeps this write outstanding; the mode goes back to kComplete before the writes on
  // the other handle.
  state_->mode = TransferMode::kPending;
  ASSERT_TRUE(Write(&pending));
  state_->mode = TransferMode::kComplete;
  ASSERT_TRUE(WriteFileEx(other, buffer_, 64, &before, CompletionLog::Routine));
  // The close on another thread queues the abort to this thread, after the routine for before and
  // ahead of the one for after.
  std::thread closer([&] { CloseHandle(device_); });
  closer.join();
  // Already closed, so TearDown must not close it again.
  device_ = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(WriteFileEx(other, buffer_, 128, &after, CompletionLog::Routine));

  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{{0, 64, &before, self},
                                     {ERROR_OPERATION_ABORTED, 0, &pending, self},
                                     {0, 128, &after, self}}));
  EXPECT_TRUE(CloseHandle(other));
}

// In kFail mode the call still returns TRUE; Internal carries kStatusUnsuccessful at once and the
// routine later gets ERROR_GEN_FAILURE with zero bytes.
TEST_F(DeviceTest, DeviceErrorIsReportedToTheCompletionRoutine) {
  state_->mode = TransferMode::kFail;
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Read(&overlapped));  // the request was started; its outcome comes later
  EXPECT_EQ(overlapped.Internal, kStatusUnsuccessful);
  EXPECT_EQ(overlapped.InternalHigh, 0u);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(
      CompletionLog::Instance().take(),
      (std::vector<Completion>{{ERROR_GEN_FAILURE, 0, &overlapped, std::this_thread::get_id()}}));
}

// A pending write queues nothing, so a 50 ms alertable wait times out; CancelIo writes
// kStatusCancelled into Internal immediately, but the routine still waits for an alertable wait.
TEST_F(DeviceTest, PendingTransferIsAbortedByCancelIoAndDeliveredLater) {
  state_->mode = TransferMode::kPending;
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Write(&overlapped));
  EXPECT_EQ(overlapped.Internal, kStatusPending);
  EXPECT_EQ(WaitForSingleObjectEx(event_, 50, TRUE), WAIT_TIMEOUT);
  EXPECT_TRUE(CompletionLog::Instance().take().empty());

  // CancelIo returns TRUE here and again at the end, when nothing is pending.
  ASSERT_TRUE(CancelIo(device_));
  EXPECT_EQ(overlapped.Internal, kStatusCancelled);
  EXPECT_EQ(overlapped.InternalHigh, 0u);
  // The aborted completion waits for an alertable wait, like any other.
  EXPECT_EQ(WaitForSingleObject(event_, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(CompletionLog::Instance().take().empty());

  // A later transfer completes; the late aborted notice comes first.
  state_->mode = TransferMode::kComplete;
  OVERLAPPED next = {};
  ASSERT_TRUE(Write(&next, 64));
  EXPECT_EQ(WaitForSingleObjectEx(event_, 1000, TRUE), WAIT_IO_COMPLETION);
  const auto self = std::this_thread::get_id();
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{{ERROR_OPERATION_ABORTED, 0, &overlapped, self},
                                     {0, 64, &next, self}}));
  // Cancelling with nothing pending is harmless.
  EXPECT_TRUE(CancelIo(device_));
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

// CancelIo on a shared handle aborts only the caller's requests: the main thread's cancel leaves
// theirs at kStatusPending, and the other thread must cancel and wait alertably to get its own
// abort, recorded with its own thread id.
TEST_F(DeviceTest, CancelIoCancelsOnlyTheCallingThreadsTransfers) {
  state_->mode = TransferMode::kPending;
  OVERLAPPED mine = {}, theirs = {};
  ASSERT_TRUE(Write(&mine));
  // started makes the main thread cancel only after the other write is queued; go holds the other
  // thread's cancel until the main thread has checked its log.
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread::id otherId;
  std::vector<Completion> otherSaw;
  std::thread other([&] {
    otherId = std::this_thread::get_id();
    WriteFileEx(device_, buffer_, 64, &theirs, CompletionLog::Routine);
    SetEvent(started);
    WaitForSingleObject(go, INFINITE);
    // Taken before its own cancel; the main thread already took its entry, so an empty result
    // shows the main thread's cancel queued nothing for this thread.
    otherSaw = CompletionLog::Instance().take();  // nothing of its own yet
    CancelIo(device_);
    SleepEx(0, TRUE);
  });
  ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(CancelIo(device_));
  EXPECT_EQ(theirs.Internal, kStatusPending);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(
      CompletionLog::Instance().take(),
      (std::vector<Completion>{{ERROR_OPERATION_ABORTED, 0, &mine, std::this_thread::get_id()}}));
  SetEvent(go);
  other.join();
  EXPECT_TRUE(otherSaw.empty());
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{{ERROR_OPERATION_ABORTED, 0, &theirs, otherId}}));
  CloseHandle(started);
  CloseHandle(go);
}

// Closing with a read pending aborts it, marks the fake destroyed, and leaves the handle value
// invalid for every later call.
TEST_F(DeviceTest, ClosingTheHandleAbortsPendingTransfersAndClosesTheDevice) {
  state_->mode = TransferMode::kPending;
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Read(&overlapped));
  ASSERT_TRUE(CloseHandle(device_));
  // The old value is kept only to probe the dead handle; device_ is reset so TearDown skips it.
  HANDLE closed = device_;
  device_ = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(state_->destroyed);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{
                {ERROR_OPERATION_ABORTED, 0, &overlapped, std::this_thread::get_id()}}));

  // The closed handle is dead for every call.
  OVERLAPPED again = {};
  DWORD returned = 7;
  SetLastError(0);
  EXPECT_FALSE(WriteFileEx(closed, buffer_, 64, &again, CompletionLog::Routine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Even a control request is refused with ERROR_INVALID_HANDLE, and CancelIo and a second
  // CloseHandle fail too.
  EXPECT_FALSE(DeviceIoControl(closed, 0x222018, nullptr, 0, buffer_, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CancelIo(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // writes counts only writes that reach the fake; the refused WriteFileEx adds none.
  EXPECT_EQ(state_->writes, 0);
}

// The abort queued by the closer wakes the wait about 50 ms in; the 5 s bound separates that from
// the 10 s time-out.
TEST_F(DeviceTest, CompletionQueuedFromAnotherThreadWakesAnAlertableWait) {
  state_->mode = TransferMode::kPending;
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Write(&overlapped));
  std::thread closer([&] {
    Sleep(50);
    CloseHandle(device_);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObjectEx(event_, 10000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  closer.join();
  device_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(CompletionLog::Instance().take(),
            (std::vector<Completion>{
                {ERROR_OPERATION_ABORTED, 0, &overlapped, std::this_thread::get_id()}}));
}

TEST_F(DeviceTest, AlertableWaitOnASignalledEventSatisfiesTheWaitFirst) {
  // The kernel checks the object before the APC queue: the completion stays
  // queued for the next alertable wait.
  OVERLAPPED overlapped = {};
  ASSERT_TRUE(Write(&overlapped));
  // With the event signalled the zero-timeout alertable wait returns WAIT_OBJECT_0 and runs
  // nothing; after ResetEvent the same wait runs the queued routine.
  SetEvent(event_);
  EXPECT_EQ(WaitForSingleObjectEx(event_, 0, TRUE), WAIT_OBJECT_0);
  EXPECT_TRUE(CompletionLog::Instance().take().empty());
  ResetEvent(event_);
  EXPECT_EQ(WaitForSingleObjectEx(event_, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(CompletionLog::Instance().take().size(), 1u);
}

// Routine used with hEvent set to the fixture's event, which the fake leaves in place.
void SignalFromCompletion(DWORD, DWORD, LPOVERLAPPED overlapped) {
  SetEvent(overlapped->hEvent);
}

TEST_F(DeviceTest, CompletionRoutineCanSignalTheEventItsThreadWaitsOn) {
  // The transport's pattern: the routine signals the event; the wait returns
  // WAIT_IO_COMPLETION and the event stays signalled.
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event_;
  ASSERT_TRUE(WriteFileEx(device_, buffer_, 64, &overlapped, SignalFromCompletion));
  EXPECT_EQ(overlapped.hEvent, event_);  // left to the caller
  EXPECT_EQ(WaitForSingleObjectEx(event_, 1000, TRUE), WAIT_IO_COMPLETION);
  // The event is manual-reset, so the signal set by the routine is still there after the alertable
  // wait returned.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

// Every refused case returns FALSE with the listed error, reaches no write in the fake and queues
// no routine.
TEST_F(DeviceTest, TransferArgumentsAreChecked) {
  OVERLAPPED overlapped = {};
  // FAKE1 and FAKE2 go through the same factory; only their flags and access differ from FAKE0.
  HANDLE plain = OpenFake("\\\\.\\FAKE1", 0);  // opened without FILE_FLAG_OVERLAPPED
  HANDLE readOnly = CreateFileA("\\\\.\\FAKE2", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  struct {
    const char* what;
    HANDLE file;
    const void* buffer;
    OVERLAPPED* overlapped;
    DWORD error;
  } cases[] = {
      {"null handle", nullptr, buffer_, &overlapped, ERROR_INVALID_HANDLE},
      {"invalid handle value", INVALID_HANDLE_VALUE, buffer_, &overlapped, ERROR_INVALID_HANDLE},
      {"an event", event_, buffer_, &overlapped, ERROR_INVALID_HANDLE},
      {"no overlapped record", device_, buffer_, nullptr, ERROR_INVALID_PARAMETER},
      {"no buffer", device_, nullptr, &overlapped, ERROR_INVALID_PARAMETER},
      {"not opened for overlapped I/O", plain, buffer_, &overlapped, ERROR_INVALID_PARAMETER},
      {"write without write access", readOnly, buffer_, &overlapped, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(WriteFileEx(c.file, c.buffer, 64, c.overlapped, CompletionLog::Routine));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(state_->writes, 0);
  // GENERIC_READ is enough for ReadFileEx; its single logged routine shows none of the refused
  // calls queued one.
  EXPECT_TRUE(ReadFileEx(readOnly, buffer_, 64, &overlapped, CompletionLog::Routine));
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(CompletionLog::Instance().take().size(), 1u);  // none from the refused requests
  CloseHandle(plain);
  CloseHandle(readOnly);
}

// The fake answers control requests synchronously: 0x222018 fills four bytes and 0x222008 returns
// none.
TEST_F(DeviceTest, DeviceIoControlForwardsToTheDevice) {
  uint32_t answer = 0;
  DWORD returned = 99;
  ASSERT_TRUE(
      DeviceIoControl(device_, 0x222018, nullptr, 0, &answer, sizeof answer, &returned, nullptr));
  EXPECT_EQ(answer, 0x12345678u);
  EXPECT_EQ(returned, 4u);
  ASSERT_TRUE(DeviceIoControl(device_, 0x222008, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(returned, 0u);

  // With controlFails set the call fails with ERROR_GEN_FAILURE and sets returned to 0 even though
  // it was 99.
  state_->controlFails = true;
  returned = 99;
  SetLastError(0);
  EXPECT_FALSE(
      DeviceIoControl(device_, 0x222018, nullptr, 0, &answer, sizeof answer, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(returned, 0u);
  // All three requests reach the device, the failing one included.
  EXPECT_EQ(state_->controls, 3);
  // Control codes are synchronous: nothing is queued.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

TEST_F(DeviceTest, OnlyDeviceNamesReachTheFactory) {
  struct {
    const char* name;
    bool opens;
  } cases[] = {
      {"\\\\.\\FAKE7", true}, {"//./FAKE7", true}, {"\\\\.\\NOPE0", false}, {"FAKE7", false},
      {"C:\\FAKE7", false},   {"\\\\.\\", false},  {"\\\\?\\FAKE7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    HANDLE handle = OpenFake(c.name);
    if (c.opens) {
      EXPECT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), 0u);
      EXPECT_TRUE(CloseHandle(handle));
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
  }
  std::lock_guard lock(state_->mutex);
  // FAKE0 comes from SetUp, both FAKE7 spellings are recorded, and NOPE0 is recorded though
  // refused.
  EXPECT_EQ(state_->openedNames, (std::vector<std::string>{"FAKE0", "FAKE7", "FAKE7", "NOPE0"}));
}

// A device whose writes stay inside the device until the test lets them go.
class HeldDevice {
 public:
  // script_ is declared before scope_, so it exists when scope_ is built from it.
  HeldDevice() : script_(std::make_shared<vlyn::test::DeviceScript>()), scope_(script_) {
    // Each write counts itself in inside_ and entered_, then polls every 1 ms until release();
    // inside_ falls again before the full length is reported. The lambdas capture this, so the
    // HeldDevice must outlive every write.
    script_->write = [this](const uint8_t*, uint32_t length) {
      inside_.fetch_add(1);
      entered_.fetch_add(1);
      while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      inside_.fetch_sub(1);
      return emu::Transfer{true, 0, length};
    };
    // closed_ shows when the device itself has been closed, which can come later than the
    // CloseHandle call.
    script_->closed = [this] { closed_ = true; };
  }
  // Waits (up to 5 s) until `count` writes have entered the device.
  bool awaitEntered(int count) {
    // Up to 5000 polls of 1 ms, about 5 s.
    for (int i = 0; i < 5000 && entered_.load() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return entered_.load() >= count;
  }
  void release() { released_ = true; }
  int inside() const { return inside_.load(); }
  int entered() const { return entered_.load(); }
  bool closed() const { return closed_.load(); }

 private:
  std::shared_ptr<vlyn::test::DeviceScript> script_;
  vlyn::test::ScriptedDeviceScope scope_;
  // Atomic because the device callbacks run on other threads than the test's checks.
  std::atomic<int> inside_{0}, entered_{0};
  std::atomic<bool> released_{false}, closed_{false};
};

// Starts a 64-byte write and waits alertably for its completion; the record
// of what the completion routine saw is returned.
std::vector<Completion> WriteAndAwait(HANDLE device, OVERLAPPED* overlapped) {
  // Static so it outlives the call's transfer; the writes only read it, so threads can share it.
  static uint8_t buffer[64];
  if (!WriteFileEx(device, buffer, sizeof buffer, overlapped, CompletionLog::Routine)) return {};
  // Up to 100 alertable sleeps of 50 ms, about 5 s, until the routine runs.
  for (int i = 0; i < 100 && SleepEx(50, TRUE) != WAIT_IO_COMPLETION; ++i) {
  }
  std::vector<Completion> seen;
  // Only entries for this call's OVERLAPPED are kept.
  for (const Completion& entry : CompletionLog::Instance().take()) {
    if (entry.overlapped == overlapped) seen.push_back(entry);
  }
  return seen;
}

TEST(DeviceThreadsTest, TransfersFromTwoThreadsReachTheDeviceOneAtATime) {
  CompletionLog::Instance().take();
  HeldDevice held;
  HANDLE device = OpenFake();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED first = {}, second = {};
  std::vector<Completion> firstSaw, secondSaw;
  std::thread one([&] { firstSaw = WriteAndAwait(device, &first); });
  ASSERT_TRUE(held.awaitEntered(1));
  std::thread two([&] { secondSaw = WriteAndAwait(device, &second); });
  // 50 ms for the second thread to call in; entered still at 1 shows its write is held outside the
  // device.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(held.entered(), 1);  // the second write waits for the device
  held.release();
  one.join();
  two.join();
  EXPECT_EQ(held.entered(), 2);
  ASSERT_EQ(firstSaw.size(), 1u);
  ASSERT_EQ(secondSaw.size(), 1u);
  EXPECT_EQ(firstSaw[0].error, 0u);
  EXPECT_EQ(secondSaw[0].bytes, 64u);
  EXPECT_TRUE(CloseHandle(device));
}

// CloseHandle blocks while a write is inside the device; the device closes only after release, and
// that write still completes with success and its full length.
TEST(DeviceThreadsTest, CloseWaitsForTheTransferInsideTheDevice) {
  CompletionLog::Instance().take();
  HeldDevice held;
  HANDLE device = OpenFake();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped = {};
  std::vector<Completion> saw;
  std::thread writer([&] { saw = WriteAndAwait(device, &overlapped); });
  ASSERT_TRUE(held.awaitEntered(1));
  std::atomic<bool> closeReturned{false};
  std::thread closer([&] {
    EXPECT_TRUE(CloseHandle(device));
    closeReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After 50 ms the close has not returned, the device is still open and the write is still
  // inside.
  EXPECT_FALSE(closeReturned.load());
  EXPECT_FALSE(held.closed());
  EXPECT_EQ(held.inside(), 1);
  held.release();
  closer.join();
  writer.join();
  EXPECT_TRUE(held.closed());
  // The write that was inside the device when the handle closed finished.
  ASSERT_EQ(saw.size(), 1u);
  EXPECT_EQ(saw[0].error, 0u);
  EXPECT_EQ(saw[0].bytes, 64u);
  // The handle is gone for everyone.
  OVERLAPPED again = {};
  SetLastError(0);
  // Any buffer will do: the dead handle is refused before it is used.
  EXPECT_FALSE(WriteFileEx(device, &again, 64, &again, CompletionLog::Routine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// With no factory set and VLYN_PLAYER unset, device names fail with ERROR_FILE_NOT_FOUND; a
// previous value is restored afterwards.
TEST(DeviceFactoryTest, WithoutAPlayerNoDeviceOpens) {
  SetDeviceFactoryForTesting(nullptr);
  const char* saved = std::getenv("VLYN_PLAYER");
  std::string savedValue = saved ? saved : "";
  unsetenv("VLYN_PLAYER");
  SetLastError(0);
  EXPECT_EQ(OpenFake("\\\\.\\KRMT770r0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (saved) setenv("VLYN_PLAYER", savedValue.c_str(), 1);
}

// With the default factory and a TempPlayer, only the one device name opens, and its control
// request returns the configured deviceVersion.
TEST(DeviceFactoryTest, DeviceNamesReachTheEmulatedPlayerByDefault) {
  SetDeviceFactoryForTesting(nullptr);
  vlyn::test::TempPlayer player(nlohmann::json{{"deviceVersion", 0x1234}});
  EXPECT_EQ(OpenFake("\\\\.\\KRMT770r1"), INVALID_HANDLE_VALUE);  // another device number
  HANDLE device = OpenFake("\\\\.\\KRMT770r0");
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  uint32_t version = 0;
  DWORD returned = 0;
  EXPECT_TRUE(
      DeviceIoControl(device, 0x222018, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(version, 0x1234u);
  EXPECT_TRUE(CloseHandle(device));
}

}  // namespace
}  // namespace vlyn::platform::test
