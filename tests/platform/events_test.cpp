// Events, waits, sleeps, handles and the thread's last error.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Closes the event at the end of a test.
struct Event {
  // Holds whatever CreateEventA returns, so a failed create leaves a null handle for the test to
  // check; a name lets a second create reach the same object.
  Event(BOOL manualReset, BOOL initialState, const char* name = nullptr)
      : handle(CreateEventA(nullptr, manualReset, initialState, name)) {}
  ~Event() { CloseHandle(handle); }
  HANDLE handle;
};

// Each row makes a fresh event and polls it twice with a zero timeout, which never blocks, so the
// pair shows both the initial state and whether a successful wait clears the signal.
TEST(EventTest, InitialStateAndResetMode) {
  struct {
    BOOL manualReset, initialState;
    DWORD first, second;  // two waits in a row, without any signal in between
  } cases[] = {
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // the first wait consumes the signal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " initial " << c.initialState);
    Event event(c.manualReset, c.initialState);
    ASSERT_NE(event.handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), c.second);
  }
}

// A second SetEvent on a signalled manual-reset event still succeeds and changes nothing; the
// INFINITE wait returns at once because the state stays set until ResetEvent.
TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Event event(TRUE, FALSE);
  ASSERT_TRUE(SetEvent(event.handle));
  ASSERT_TRUE(SetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(event.handle, INFINITE, FALSE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.handle));
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetSignalsDoNotAccumulate) {
  Event event(FALSE, FALSE);
  // Two signals with no waiter in between collapse into one: the first wait takes it and the poll
  // after it finds nothing.
  SetEvent(event.handle);
  SetEvent(event.handle);
  EXPECT_EQ(WaitForSingleObject(event.handle, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
  // ResetEvent also drops a pending auto-reset signal that no waiter has taken.
  SetEvent(event.handle);
  ResetEvent(event.handle);
  EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(EventTest, WaitTimesOutAfterTheGivenTime) {
  Event event(TRUE, FALSE);
  // Each wait must last at least its timeout, measured on the steady clock so clock adjustments
  // cannot shorten it.
  for (DWORD timeout : {1u, 100u}) {
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event.handle, timeout), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(timeout));
  }
  const auto start = Clock::now();
  // An alertable wait with nothing queued for the thread still runs out the whole 100 ms.
  EXPECT_EQ(WaitForSingleObjectEx(event.handle, 100, TRUE), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, milliseconds(100));
}

TEST(EventTest, SignalFromAnotherThreadEndsTheWait) {
  for (BOOL manualReset : {TRUE, FALSE}) {
    Event event(manualReset, FALSE);
    std::thread signaller([&] {
      std::this_thread::sleep_for(milliseconds(50));
      SetEvent(event.handle);
    });
    const auto start = Clock::now();
    // The 10 s timeout is far above both the 50 ms delay and the 5 s bound, so WAIT_OBJECT_0 in
    // under 5 s shows the signal, not the timeout, ended the wait.
    EXPECT_EQ(WaitForSingleObject(event.handle, 10000), WAIT_OBJECT_0);
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    signaller.join();
    // After the wake-up a manual-reset event is still signalled, while the auto-reset one was
    // consumed by the wait it ended.
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  }
}

// Several threads wait; one SetEvent releases one of them for an auto-reset
// event and all of them for a manual-reset event.
TEST(EventTest, OneSignalReleasesOneAutoResetWaiterOrAllManualResetWaiters) {
  for (BOOL manualReset : {FALSE, TRUE}) {
    SCOPED_TRACE(manualReset ? "manual" : "auto");
    Event event(manualReset, FALSE);
    std::atomic<int> released{0}, timedOut{0}, waiting{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        ++waiting;
        // The 1 s timeout lets waiters an auto-reset signal does not release finish as timed out
        // instead of hanging the join.
        DWORD result = WaitForSingleObject(event.handle, 1000);
        ++(result == WAIT_OBJECT_0 ? released : timedOut);
      });
    }
    while (waiting < 3) std::this_thread::yield();
    // waiting reaching 3 only means every thread got as far as the wait call; the 100 ms pause
    // gives them time to block in it before the single SetEvent.
    std::this_thread::sleep_for(milliseconds(100));
    SetEvent(event.handle);
    for (auto& waiter : waiters) waiter.join();
    // Auto-reset: 1 released and 2 timed out after 1 s; manual-reset: all 3 released.
    EXPECT_EQ(released, manualReset ? 3 : 1);
    EXPECT_EQ(timedOut, manualReset ? 0 : 2);
  }
}

TEST(EventTest, NamedEventsShareOneObject) {
  Event first(TRUE, FALSE, "vlyn-test-named");
  EXPECT_EQ(GetLastError(), 0u);
  Event second(FALSE, TRUE, "vlyn-test-named");  // opens the first; its arguments are ignored
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The second create opens the existing object through a new, distinct handle.
  ASSERT_NE(first.handle, second.handle);
  // Times out although the second call asked for a signalled event, so the existing object's state
  // wins.
  EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_TIMEOUT);
  SetEvent(first.handle);
  EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_OBJECT_0);  // manual reset
}

TEST(HandleTest, ClosedAndInvalidHandlesFail) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  int hostVariable = 0;
  // A closed handle, null, INVALID_HANDLE_VALUE and the address of a local variable, which the
  // layer never handed out, must each be rejected by every call.
  for (HANDLE handle : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                        static_cast<HANDLE>(&hostVariable)}) {
    // Clearing the last error first makes sure the ERROR_INVALID_HANDLE checked next comes from
    // this call.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(HandleTest, HandleValuesAreNotReusedAfterClose) {
  HANDLE first = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(first);
  // Created right after the close, the new event must get a fresh value, and the old value must
  // stay dead.
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  CloseHandle(second);
}

TEST(HandleTest, ManyOpenHandlesStayDistinctAndEachReachesItsOwnObject) {
  // More handles open at once than the table has slots: those whose slot is
  // taken are kept aside, and every one must still find its own event.
  constexpr int kHandles = 2600;
  std::vector<HANDLE> handles;
  for (int i = 0; i < kHandles; ++i) {
    // Every third event starts signalled, so each handle's state tells it apart from its
    // neighbours.
    handles.push_back(CreateEventA(nullptr, TRUE, i % 3 == 0, nullptr));
    ASSERT_NE(handles.back(), nullptr);
  }
  auto signalled = [](HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; };
  for (int i = 0; i < kHandles; ++i) {
    ASSERT_EQ(signalled(handles[i]), i % 3 == 0) << i;
    if (i > 0) {
      ASSERT_NE(handles[i], handles[i - 1]);
    }
  }
  // Change every other one and close every third: the rest are untouched.
  for (int i = 0; i < kHandles; i += 2) ASSERT_TRUE(SetEvent(handles[i]));
  for (int i = 0; i < kHandles; i += 3) ASSERT_TRUE(CloseHandle(handles[i]));
  // Created after the closes, so it could take one of the freed values if they were reused.
  HANDLE later = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // For example, 6 was set and then closed, so it fails; 4 was set, so it is signalled; 1 was
  // neither, so it polls as not signalled.
  for (int i = 0; i < kHandles; ++i) {
    if (i % 3 == 0) {
      SetLastError(0);
      EXPECT_FALSE(SetEvent(handles[i])) << i;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
      EXPECT_NE(later, handles[i]);
    } else {
      EXPECT_EQ(signalled(handles[i]), i % 2 == 0) << i;
      EXPECT_TRUE(CloseHandle(handles[i])) << i;
    }
  }
  EXPECT_EQ(WaitForSingleObject(later, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CloseHandle(later));
}

TEST(HandleTest, LastErrorBelongsToTheThread) {
  // A new thread starts with last error 0 and its SetLastError does not leak back, so the main
  // thread still sees ERROR_MORE_DATA after the join.
  SetLastError(ERROR_MORE_DATA);
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_GEN_FAILURE);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

TEST(SleepTest, SleepsForAtLeastTheGivenTime) {
  auto start = Clock::now();
  // Plain, non-alertable and alertable sleeps must each last at least 30 ms, and both SleepEx
  // forms return 0 because no completion routine ran.
  Sleep(30);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  start = Clock::now();
  EXPECT_EQ(SleepEx(30, FALSE), 0u);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  start = Clock::now();
  EXPECT_EQ(SleepEx(30, TRUE), 0u);  // nothing queued: the full time
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  Sleep(0);
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

}  // namespace
