// Several host threads at once: locked calls while another thread closes and
// reopens the connection, and progress polled while an operation reports it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_test_support.h"
#include "vlyn.h"
#include "vlyn/frame/library_lock.h"
#include "vlyn/frame/progress.h"

namespace vlyn::test {
namespace {

using ThreadsTest = FrameTest;

// Four threads poll the status calls while the main thread closes and reopens
// the connection 300 times. A waiter that gets the lock after the close finds
// the connection closed and fails cleanly; nothing hangs, nothing crashes.
TEST_F(ThreadsTest, StatusPollsSurviveCloseAndReopen) {
  TempPlayer player(Json{{"flashType", 0}});  // a small flash.img to map at each open
  ASSERT_EQ(VlynOpenDriverEx(0, DEVICE_STATUS_NORMAL), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < 4; ++t) {
    pollers.emplace_back([&, t] {
      while (!stop.load()) {
        if (t % 2 == 0) {
          unsigned long power = 0;
          if (VlynGetPowerStatus(&power) == ACCESS_DEVICE_OK) succeeded.fetch_add(1);
        } else {
          USER_DATA data{};
          if (VlynGetStatus(&data) != 0) succeeded.fetch_add(1);
        }
        std::this_thread::yield();  // a host polls; it does not spin on the lock
      }
    });
  }
  int reopened = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(VlynCloseDriver(), 1) << i;
    reopened += VlynOpenDriverEx(0, DEVICE_STATUS_NORMAL);
  }
  stop.store(true);
  for (auto& thread : pollers) thread.join();
  EXPECT_EQ(reopened, 300);
  EXPECT_GT(succeeded.load(), 0);
  EXPECT_EQ(VlynCloseDriver(), 1);
  // Once closed, the locked calls fail at once.
  unsigned long power = 0;
  EXPECT_EQ(VlynGetPowerStatus(&power), ACCESS_DEVICE_FAILED);
  EXPECT_FALSE(LibraryLockExists());
}

// An operation's thread reports phases and progress while another polls them:
// every value seen is one that was written (no torn or stray values), and the
// last report is what the poller finally sees.
TEST(ProgressThreadsTest, PollingWhileReportingSeesOnlyWrittenValues) {
  VlynSetPhase(2, 0.0, nullptr);
  std::atomic<bool> done{false};
  std::atomic<bool> strange{false};
  std::thread poller([&] {
    while (!done.load()) {
      double percent = -1;
      unsigned long phase = 0;
      VlynGetProgress(&percent, &phase);
      if (percent < 0.0 || percent > 100.0 || (phase != 2 && phase != 4 && phase != 5)) {
        strange.store(true);
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    VlynSetPhase(round % 2 == 0 ? 5 : 4, 0.0, nullptr);
    // 38 capped steps reach 95, so the uncapped add below stays within 100:
    // any value above 100 the poller sees is then a stray one.
    for (int step = 0; step < 38; ++step) VlynSetProgress(2.5);
    AdvanceProgress(ProgressCell(), 0.25);  // what the card calls do through their double*
    StoreProgressPercent(40.0);             // what the stages that set it directly do
    VlynSetPhase(round % 2 == 0 ? 5 : 4, 100.0, nullptr);
  }
  done.store(true);
  poller.join();
  EXPECT_FALSE(strange.load());
  double percent = 0;
  unsigned long phase = 0;
  VlynGetProgress(&percent, &phase);
  EXPECT_EQ(percent, 100.0);
  EXPECT_EQ(phase, 4ul);
}

TEST(ProgressThreadsTest, AdvanceAddsThroughEitherPointer) {
  VlynSetPhase(8, 0.0, nullptr);
  AdvanceProgress(ProgressCell(), 99.0);
  AdvanceProgress(ProgressCell(), 2.0);  // no cap: as a direct add
  EXPECT_EQ(ProgressPercent(), 101.0);
  double own = 1.0;
  AdvanceProgress(&own, 2.0);
  AdvanceProgress(nullptr, 2.0);
  EXPECT_EQ(own, 3.0);
  EXPECT_EQ(ProgressPercent(), 101.0);
}

}  // namespace
}  // namespace vlyn::test
