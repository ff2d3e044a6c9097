#include "mapped_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vlyn::emu {
namespace {

size_t MemoryPage() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A temporary file of `pages` memory pages mapped shared, then cut to its
// first page: touching any later page of the mapping raises SIGBUS. The file
// has no name once mapped (nothing to clean up, even after _exit).
class CutMapping {
 public:
  explicit CutMapping(size_t pages) : size_(pages * MemoryPage()) {
    std::string path = (std::filesystem::temp_directory_path() / "vlyn-guard-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0) std::abort();
    ::unlink(path.c_str());
    if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) std::abort();
    void* base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED || ::ftruncate(fd, static_cast<off_t>(MemoryPage())) != 0) std::abort();
    ::close(fd);
    base_ = static_cast<uint8_t*>(base);
  }
  ~CutMapping() { ::munmap(base_, size_); }
  CutMapping(const CutMapping&) = delete;
  CutMapping& operator=(const CutMapping&) = delete;

  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  uint8_t* page(size_t i) const { return base_ + i * MemoryPage(); }

 private:
  size_t size_;
  uint8_t* base_;
};

class MappedGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMappedGuard(); }
};

TEST_F(MappedGuardTest, FaultInTheAccessRangeFailsTheAccessOnly) {
  CutMapping map(3);
  int steps = 0;
  auto cut = [&] {
    std::memset(map.page(0), 0xA5, 16);
    ++steps;
    std::memset(map.page(2), 0xA5, 16);  // gone: faults here
    ++steps;
  };
  // The thread's signal mask comes back as it was (here with SIGUSR2 blocked).
  sigset_t usr2, saved, after;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &saved);
  EXPECT_FALSE(GuardedAccess(map.base(), map.size(), cut));
  pthread_sigmask(SIG_SETMASK, &saved, &after);
  EXPECT_EQ(steps, 1);  // stopped at the fault; what came before stays done
  EXPECT_EQ(map.page(0)[15], 0xA5);
  EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&after, SIGBUS), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&saved, SIGINT));

  // Later accesses, faulting or not, work as the first did.
  for (int round = 0; round < 3; ++round) {
    auto fine = [&] { std::memset(map.page(0), round, MemoryPage()); };
    EXPECT_TRUE(GuardedAccess(map.base(), map.size(), fine));
    EXPECT_EQ(map.page(0)[MemoryPage() - 1], round);
    uint8_t copy[8];
    auto gone = [&] { std::memcpy(copy, map.page(1) + 8, sizeof copy); };
    EXPECT_FALSE(GuardedAccess(map.base(), map.size(), gone));
  }
}

TEST_F(MappedGuardTest, NestedAccessesAnswerEachForItsOwnFault) {
  CutMapping map(2);
  bool innerDone = false, outerDone = false, innerResult = true;
  auto outer = [&] {
    auto inner = [&] {
      map.page(1)[0] = 1;
      innerDone = true;
    };
    innerResult = GuardedAccess(map.base(), map.size(), inner);
    map.page(0)[0] = 2;
    outerDone = true;
  };
  EXPECT_TRUE(GuardedAccess(map.base(), map.size(), outer));
  EXPECT_FALSE(innerResult);
  EXPECT_FALSE(innerDone);
  EXPECT_TRUE(outerDone);
}

// The faults below must reach the handler that was there before. Each runs in
// a fresh process ("threadsafe" death tests start the test binary again), so
// that the guard is installed after the test's own disposition: in this
// process it was installed long before.
enum class Before { kSigInfoHandler, kPlainHandler, kDefault, kIgnore };
enum class Fault {
  kUnguarded,     // a cut mapping touched outside any guarded access
  kOutsideRange,  // touched inside a guarded access on another range
  kAfterAccess,   // touched after a guarded access on it ran (no state left)
  kAfterFault,    // touched after a guarded access on it faulted
  kSent,          // SIGBUS sent with kill()
  kSentInAccess,  // SIGBUS sent during a guarded access on every address
};

constexpr int kSigInfoExit = 3, kPlainExit = 4;
uint8_t* gExpectedAddress = nullptr;

void SigInfoHandler(int signal, siginfo_t* info, void*) {
  const bool sent = info->si_code <= 0;
  const bool right = signal == SIGBUS &&
                     (sent || (info->si_code == BUS_ADRERR && info->si_addr == gExpectedAddress));
  _exit(right ? kSigInfoExit : 99);
}
void PlainHandler(int signal) {
  _exit(signal == SIGBUS ? kPlainExit : 99);
}

// Sets the disposition, installs the guard, makes the fault; exits 0 when the
// process is still there afterwards.
void FaultAfter(Before before, Fault fault) {
  rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  switch (before) {
    case Before::kSigInfoHandler:
      action.sa_sigaction = SigInfoHandler;
      action.sa_flags = SA_SIGINFO;
      break;
    case Before::kPlainHandler:
      action.sa_handler = PlainHandler;
      break;
    case Before::kDefault:
      action.sa_handler = SIG_DFL;
      break;
    case Before::kIgnore:
      action.sa_handler = SIG_IGN;
      break;
  }
  sigaction(SIGBUS, &action, nullptr);
  InstallMappedGuard();

  CutMapping map(3);
  CutMapping other(2);
  gExpectedAddress = map.page(2) + 5;
  auto touch = [] { *static_cast<volatile uint8_t*>(gExpectedAddress) = 0; };
  switch (fault) {
    case Fault::kUnguarded:
      touch();
      break;
    case Fault::kOutsideRange:
      GuardedAccess(other.base(), other.size(), touch);
      break;
    case Fault::kAfterAccess: {
      auto fine = [&] { map.page(0)[0] = 1; };
      if (!GuardedAccess(map.base(), map.size(), fine)) _exit(98);
      touch();
      break;
    }
    case Fault::kAfterFault:
      if (GuardedAccess(map.base(), map.size(), touch)) _exit(98);
      touch();
      break;
    case Fault::kSent:
      kill(getpid(), SIGBUS);
      break;
    case Fault::kSentInAccess: {
      auto send = [] { raise(SIGBUS); };
      GuardedAccess(nullptr, SIZE_MAX, send);
      break;
    }
  }
  _exit(0);
}

TEST(MappedGuardDeathTest, OtherFaultsGoToTheHandlerThatWasThereBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    Before before;
    Fault fault;
    int exitCode;  // -1: ended by SIGBUS
  };
  const Case cases[] = {
      {Before::kSigInfoHandler, Fault::kUnguarded, kSigInfoExit},
      {Before::kSigInfoHandler, Fault::kOutsideRange, kSigInfoExit},
      {Before::kSigInfoHandler, Fault::kAfterAccess, kSigInfoExit},
      {Before::kSigInfoHandler, Fault::kAfterFault, kSigInfoExit},
      {Before::kSigInfoHandler, Fault::kSent, kSigInfoExit},
      {Before::kSigInfoHandler, Fault::kSentInAccess, kSigInfoExit},
      {Before::kPlainHandler, Fault::kUnguarded, kPlainExit},
      {Before::kDefault, Fault::kUnguarded, -1},
      {Before::kDefault, Fault::kSent, -1},
      {Before::kIgnore, Fault::kUnguarded, -1},  // a fault cannot be ignored
      {Before::kIgnore, Fault::kSent, 0},        // a sent signal still is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << static_cast<int>(c.before) << ", fault "
                                    << static_cast<int>(c.fault));
    if (c.exitCode < 0) {
      EXPECT_EXIT(FaultAfter(c.before, c.fault), testing::KilledBySignal(SIGBUS), "");
    } else {
      EXPECT_EXIT(FaultAfter(c.before, c.fault), testing::ExitedWithCode(c.exitCode), "");
    }
  }
}

}  // namespace
}  // namespace vlyn::emu
