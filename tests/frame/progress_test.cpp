// Phase and progress reports and the phase hand-shake.
#include "vlyn/frame/progress.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "vlyn.h"

namespace vlyn::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
  double percent;
  unsigned long phase;
};

Progress Read() {
  Progress p{-1.0, 999};
  EXPECT_EQ(VlynGetProgress(&p.percent, &p.phase), 1);
  return p;
}

TEST(ProgressTest, PhaseReportsResetOrAddAndCapAtHundred) {
  EXPECT_EQ(VlynSetPhase(3, 0.0, nullptr), 1);
  EXPECT_EQ(Read().phase, 3ul);
  EXPECT_EQ(Read().percent, 0.0);

  VlynSetProgress(60.0);
  VlynSetProgress(60.0);
  EXPECT_EQ(Read().percent, 100.0);

  VlynSetPhase(4, 0.0, nullptr);
  VlynSetProgress(30.0);
  EXPECT_EQ(VlynSetPhase(4, 100.0, nullptr), 1);
  EXPECT_EQ(Read().percent, 100.0);
  EXPECT_EQ(Read().phase, 4ul);

  VlynSetPhase(5, 0.0, nullptr);
  VlynSetProgress(10.0);
  VlynSetPhase(5, 25.0, nullptr);  // a non-zero value adds
  EXPECT_EQ(Read().percent, 35.0);

  VlynSetProgress(0.0);  // no reset here
  EXPECT_EQ(Read().percent, 35.0);
  VlynSetProgress(-50.0);  // nothing keeps it at or above 0
  EXPECT_EQ(Read().percent, -15.0);
}

TEST(ProgressTest, DirectStoresAboveHundredStayUntilTheNextCappedWrite) {
  VlynSetPhase(4, 0.0, nullptr);
  StoreProgressPercent(130.0);
  EXPECT_EQ(Read().percent, 130.0);
  VlynSetProgress(1.0);
  EXPECT_EQ(Read().percent, 100.0);
}

TEST(ProgressTest, NullPointersAreSkipped) {
  VlynSetPhase(7, 0.0, nullptr);
  VlynSetProgress(12.5);
  EXPECT_EQ(VlynGetProgress(nullptr, nullptr), 1);
  unsigned long phase = 0;
  EXPECT_EQ(VlynGetProgress(nullptr, &phase), 1);
  EXPECT_EQ(phase, 7ul);
  double percent = 0;
  EXPECT_EQ(VlynGetProgress(&percent, nullptr), 1);
  EXPECT_EQ(percent, 12.5);
}

TEST(ProgressTest, HandshakeReturnsWhenTheHostSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::thread host([event] {
    // Wait until the report is made, then acknowledge it.
    unsigned long phase = 0;
    while (VlynGetProgress(nullptr, &phase) && phase != 8) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetEvent(event);
  });
  VlynSetPhase(1, 0.0, nullptr);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(VlynSetPhase(8, 0.0, event), 1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  host.join();
  EXPECT_LT(elapsed, 1.5);
  CloseHandle(event);
}

// The event is reset when the report starts, so a signal given before it does
// not count; without a new signal the report goes on after about two seconds.
TEST(ProgressTest, HandshakeWithoutSignalTimesOut) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(VlynSetPhase(2, 0.0, event), 1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 4.0);
  EXPECT_EQ(Read().phase, 2ul);
  CloseHandle(event);
}

}  // namespace
}  // namespace vlyn::test
