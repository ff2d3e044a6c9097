// Several host threads at once: locked calls side by side, progress polling
// with the phase hand-shake, and long operations followed from other threads
// while more threads wait for the lock. (Closing and reopening while other
// threads poll is in the frame tests.)
// Every call must return one of its documented results; nothing may hang,
// crash or leak a buffer.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "temp_player.h"
#include "vlyn.h"
#include "vlyn_platform/testing.h"

namespace vlyn::test {
namespace {

using Clock = std::chrono::steady_clock;

class ThreadStress : public ::testing::Test {
 protected:
  void SetUp() override { allocations_ = vlyn::platform::OutstandingAllocations(); }
  void TearDown() override {
    VlynCloseDriver();
    EXPECT_EQ(vlyn::platform::OutstandingAllocations(), allocations_);
  }

 private:
  size_t allocations_ = 0;
};

// Runs `count` copies of `body(index)` on their own threads and joins them.
template <class Body>
void OnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& thread : threads) thread.join();
}

// Locked calls from four threads at once each see whole answers.
TEST_F(ThreadStress, LockedCallsFromSeveralThreads) {
  TempPlayer player({{"flashType", 0}, {"power", 0x123456}});
  ASSERT_EQ(VlynOpenDriverEx(0, DEVICE_STATUS_NORMAL), 1);
  unsigned long soleType = 99, soleFailed = 99;
  const ACCESS_DEVICE_STATUS soleStatus = VlynGetFlashSizes(&soleType, &soleFailed);
  std::atomic<int> failures[4] = {};  // by call
  OnThreads(4, [&](int index) {
    for (int i = 0; i < 150; ++i) {
      switch ((index + i) % 4) {
        case 0: {
          unsigned long power = 0;
          if (VlynGetPowerStatus(&power) != ACCESS_DEVICE_OK || power != 0x123456) ++failures[0];
          break;
        }
        case 1: {
          USER_DATA record{};
          if (VlynGetStatus(&record) != 1 || record.blocked != 1) ++failures[1];
          break;
        }
        case 2:
          if (VlynGetChipId(0) != 0x066F3410) ++failures[2];  // mode 0 takes the lock
          break;
        default: {
          unsigned long flashType = 99, failed = 99;
          // The same answer as when asked alone.
          if (VlynGetFlashSizes(&flashType, &failed) != soleStatus || flashType != soleType ||
              failed != soleFailed) {
            ++failures[3];
          }
          break;
        }
      }
    }
  });
  for (int call = 0; call < 4; ++call) EXPECT_EQ(failures[call].load(), 0) << "call " << call;
  EXPECT_EQ(VlynCloseDriver(), 1);
}

// A worker reports stages as the long operations do, handing its event to
// the library; a host thread polls the progress and signals the event each
// time it has seen a stage open or close. The values it sees stay in range
// and each stage's progress never goes backwards.
TEST_F(ThreadStress, ProgressPollingAndPhaseHandshakes) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  constexpr unsigned long kPhases[] = {2, 3, 4, 5, 7, 8};
  std::atomic<bool> done{false};
  std::atomic<int> outOfRange{0}, backwards{0};

  std::thread host([&] {
    unsigned long lastPhase = 0;
    double lastProgress = 0.0;
    auto lastSignal = Clock::now();
    while (!done.load()) {
      double progress = -1.0;
      unsigned long phase = 99;
      VlynGetProgress(&progress, &phase);
      if (progress < 0.0 || progress > 100.0 ||
          (phase != 0 && phase != 1 && phase != 2 && phase != 3 && phase != 4 && phase != 5 &&
           phase != 7 && phase != 8)) {
        ++outOfRange;
      }
      if (phase == lastPhase && progress < lastProgress && progress != 0.0) ++backwards;
      const bool boundary = phase != lastPhase || progress == 0.0 || progress == 100.0;
      // Signal once the change is seen; repeat now and then, since a signal
      // given before the library resets the event is lost.
      if (boundary && Clock::now() - lastSignal > std::chrono::milliseconds(5)) {
        SetEvent(event);
        lastSignal = Clock::now();
      }
      lastPhase = phase;
      lastProgress = progress;
      std::this_thread::yield();
    }
  });

  const auto start = Clock::now();
  for (int round = 0; round < 3; ++round) {
    for (unsigned long phase : kPhases) {
      VlynSetPhase(phase, 0.0, event);
      for (int step = 0; step < 50; ++step) VlynSetProgress(2.5);
      VlynSetPhase(phase, 100.0, event);
    }
  }
  done = true;
  host.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // 36 boundaries: without the hand-shake's releases they would take 72 s.
  EXPECT_LT(seconds, 30.0);
  EXPECT_EQ(outOfRange.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  double progress = 0.0;
  unsigned long phase = 0;
  VlynGetProgress(&progress, &phase);
  EXPECT_EQ(phase, 8u);
  EXPECT_EQ(progress, 100.0);
  CloseHandle(event);
}

// A host runs the scan and the quick format on a worker thread with its event;
// its display thread polls the progress and signals the event at each stage
// boundary; two more threads call locked exports, which wait while the quick
// format holds the lock. Everything succeeds, the stages are seen in order,
// and no stage boundary waits out its 2 s.
TEST_F(ThreadStress, LongOperationsWithPollingAndLockedCallers) {
  TempPlayer player({{"flashType", 4}, {"power", 0x42}});  // 1024 blocks of 32 pages
  ASSERT_EQ(VlynOpenDriver(DEVICE_STATUS_NORMAL), 1);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<bool> done{false}, scanned{false};
  std::atomic<int> wrongPower{0}, outOfRange{0};
  std::vector<unsigned long> phasesSeen;

  unsigned long types[1] = {4};
  // The same work without an event waits at no boundary: its time is the
  // baseline against which unreleased boundaries (2 s each) would show.
  const auto baselineStart = Clock::now();
  ASSERT_EQ(VlynBuildBlockStatus(types, 0, 0, nullptr, nullptr), PROGRAM_MEDIA_OK);
  ASSERT_EQ(VlynQuickFormatKest(types, 0, 1, nullptr, nullptr), PROGRAM_MEDIA_OK);
  const double baseline = std::chrono::duration<double>(Clock::now() - baselineStart).count();

  VlynSetPhase(1, 0.0, nullptr);  // the host asks for the scan's progress
  std::thread display([&] {
    auto lastSignal = Clock::now();
    while (!done.load()) {
      double progress = -1.0;
      unsigned long phase = 99;
      VlynGetProgress(&progress, &phase);
      if (progress < 0.0 || progress > 100.0) ++outOfRange;
      if (phasesSeen.empty() || phasesSeen.back() != phase) phasesSeen.push_back(phase);
      if (Clock::now() - lastSignal > std::chrono::milliseconds(5)) {
        SetEvent(event);  // a signal before the library resets the event is lost: repeat
        lastSignal = Clock::now();
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      while (!scanned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!done.load()) {
        unsigned long power = 0;
        if (VlynGetPowerStatus(&power) != ACCESS_DEVICE_OK || power != 0x42) ++wrongPower;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  const auto start = Clock::now();
  // The scan takes no lock: the callers' transfers would interleave with its
  // own, so they start only once it is done.
  EXPECT_EQ(VlynBuildBlockStatus(types, 0, 0, nullptr, event), PROGRAM_MEDIA_OK);
  scanned = true;
  EXPECT_EQ(VlynQuickFormatKest(types, 0, 1, nullptr, event), PROGRAM_MEDIA_OK);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  display.join();
  for (auto& thread : callers) thread.join();

  // Six boundaries would wait 12 s unreleased; allow for a loaded machine.
  EXPECT_LT(seconds, 2 * baseline + 6.0);
  EXPECT_EQ(wrongPower.load(), 0);
  EXPECT_EQ(outOfRange.load(), 0);
  // 2 for the scan, then 8 and 7 for the quick format (the host's phase 1 may
  // be gone before the display thread's first look).
  std::vector<unsigned long> stages;
  for (unsigned long phase : phasesSeen) {
    if (phase == 2 || phase == 7 || phase == 8) stages.push_back(phase);
  }
  EXPECT_EQ(stages, (std::vector<unsigned long>{2, 8, 7}));
  CloseHandle(event);
  EXPECT_EQ(VlynFreeMemoryDevice(0), 1);  // the scan's map and staging buffer
  EXPECT_EQ(VlynCloseDriver(), 1);
}

}  // namespace
}  // namespace vlyn::test
