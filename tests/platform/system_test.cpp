// Critical sections, VirtualAlloc, debugger output and the version record.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "hostile_files.h"
#include "temp_player.h"
#include "vlyn_platform/testing.h"

namespace {

using vlyn::platform::OutstandingAllocations;

// The main thread holds the section twice, so the second thread must stay outside until both holds
// are released.
TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner enters again without blocking

  std::atomic<bool> otherInside{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    otherInside = true;
    LeaveCriticalSection(&section);
  });
  // The pause gives the second thread time to reach EnterCriticalSection, so the following check
  // shows it is actually blocked and has not merely failed to start yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherInside);
  LeaveCriticalSection(&section);
  // After one Leave the recursion count drops from 2 to 1 and the main thread still owns the
  // section.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherInside);  // still held once
  LeaveCriticalSection(&section);
  // Joining before the check means the thread has finished and its store to otherInside has been
  // made.
  other.join();
  EXPECT_TRUE(otherInside);
  DeleteCriticalSection(&section);

  // A deleted section can be initialised again.
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

// Sizes just under, at and over a page boundary are covered: 1, 4096, 4097 and 65536 bytes.
TEST(VirtualAllocTest, BuffersArePageGranularZeroFilledAndCounted) {
  const size_t before = OutstandingAllocations();
  std::vector<void*> buffers;
  for (SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{4097}, SIZE_T{65536}}) {
    SCOPED_TRACE(size);
    auto* buffer = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 4096, 0u);
    // Rounds up to whole pages, e.g. 4097 gives (4097 + 4095) / 4096 * 4096 = 8192 and 1 gives
    // 4096.
    const SIZE_T committed = (size + 4095) / 4096 * 4096;
    // ASSERT stops at the first non-zero byte and reports its index, instead of one failure per
    // byte.
    for (SIZE_T i = 0; i < committed; ++i) ASSERT_EQ(buffer[i], 0) << i;
    std::memset(buffer, 0x5A, committed);  // the whole last page is usable
    buffers.push_back(buffer);
  }
  // MEM_COMMIT without MEM_RESERVE at a null address is also expected to succeed and to be counted
  // like the reserved regions.
  void* commitOnly = VirtualAlloc(nullptr, 100, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(commitOnly, nullptr);
  buffers.push_back(commitOnly);
  // Four sized buffers plus the commit-only one: the count must have grown by exactly five.
  EXPECT_EQ(OutstandingAllocations(), before + buffers.size());
  for (void* buffer : buffers) EXPECT_TRUE(VirtualFree(buffer, 0, MEM_RELEASE));
  EXPECT_EQ(OutstandingAllocations(), before);
}

// Every malformed call must return null or FALSE with ERROR_INVALID_PARAMETER and leave the
// allocation count unchanged.
TEST(VirtualAllocTest, WrongArgumentsFail) {
  const size_t before = OutstandingAllocations();
  int somewhere = 0;
  struct {
    const char* what;
    void* address;
    SIZE_T size;
    DWORD type, protect;
  } allocs[] = {
      {"size 0", nullptr, 0, MEM_COMMIT, PAGE_READWRITE},
      {"reserve only", nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
      {"no type", nullptr, 4096, 0, PAGE_READWRITE},
      {"release as type", nullptr, 4096, MEM_COMMIT | MEM_RELEASE, PAGE_READWRITE},
      {"protection 0", nullptr, 4096, MEM_COMMIT, 0},
      {"chosen address", &somewhere, 4096, MEM_COMMIT, PAGE_READWRITE},
  };
  for (const auto& c : allocs) {
    SCOPED_TRACE(c.what);
    // Clearing the error first means a code left over from an earlier call cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetLastError(0);
  // The largest possible size is expected to fail as out of memory rather than as an invalid
  // parameter.
  EXPECT_EQ(VirtualAlloc(nullptr, ~SIZE_T{0}, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  // Two pages, so buffer + 4096 lies inside the region without being its base address.
  auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(buffer, nullptr);
  struct {
    const char* what;
    void* address;
    SIZE_T size;
    DWORD type;
  } frees[] = {
      {"release with a size", buffer, 8192, MEM_RELEASE},
      {"inside the region", buffer + 4096, 0, MEM_RELEASE},
      {"null", nullptr, 0, MEM_RELEASE},
      {"not obtained here", &somewhere, 0, MEM_RELEASE},
      {"no type", buffer, 0, 0},
      {"both types", buffer, 0, MEM_RELEASE | MEM_DECOMMIT},
  };
  for (const auto& c : frees) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(c.address, c.size, c.type));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // None of the rejected frees may have released the buffer; it is still counted.
  EXPECT_EQ(OutstandingAllocations(), before + 1);
  EXPECT_TRUE(VirtualFree(buffer, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(buffer, 0, MEM_RELEASE));  // released once only
  EXPECT_EQ(OutstandingAllocations(), before);
}

// Four threads each allocate and free a page 300 times; if concurrent updates to the count were
// lost it would not return to its starting value.
TEST(VirtualAllocTest, CountingIsThreadSafe) {
  const size_t before = OutstandingAllocations();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        void* buffer = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
        // Failures go into an atomic and are checked on the main thread after the join.
        if (!buffer || !VirtualFree(buffer, 0, MEM_RELEASE)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(OutstandingAllocations(), before);
}

// The log must hold exactly the bytes passed: the empty string and a null pointer add nothing, no
// newline is appended, and control and high bytes pass through unchanged.
TEST(DebugOutputTest, TextIsAppendedByteForByte) {
  vlyn::test::TempPlayer player;  // points VLYN_DEBUG_LOG at a fresh file
  OutputDebugStringA("Smartmedia DCC Version: 210\n");
  OutputDebugStringA("Bad Block: erase failed \n");
  OutputDebugStringA("");
  OutputDebugStringA("no newline \x01\xff");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(player.debugLog(),
            "Smartmedia DCC Version: 210\nBad Block: erase failed \nno newline \x01\xff");
}

// A FIFO nobody reads must not stall the caller: the text is dropped, as with
// no debugger listening.
TEST(DebugOutputTest, FifoWithoutReaderDoesNotBlock) {
  vlyn::test::TempPlayer player;
  // The path that TempPlayer put into VLYN_DEBUG_LOG is read back so the FIFO can be created at
  // that same path.
  const std::filesystem::path log = std::getenv("VLYN_DEBUG_LOG");
  ASSERT_TRUE(vlyn::test::MakeFifo(log));
  EXPECT_TRUE(vlyn::test::FinishesWithin([] { OutputDebugStringA("lost\n"); }, log));
}

TEST(DebugOutputTest, DashMeansStandardErrorAndUnsetDiscards) {
  vlyn::test::TempPlayer player;
  // "-" selects standard error instead of a file.
  setenv("VLYN_DEBUG_LOG", "-", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringA("to stderr\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

  // With the variable unset the text goes nowhere: the player's log file stays empty.
  unsetenv("VLYN_DEBUG_LOG");
  OutputDebugStringA("nowhere\n");
  EXPECT_EQ(player.debugLog(), "");
}

TEST(VersionTest, ReportsWindowsNt51) {
  OSVERSIONINFOA info;
  // The 0xCC fill makes any field that GetVersionExA leaves unwritten show up in the checks.
  std::memset(&info, 0xCC, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  // The size the caller set, 148 bytes (five DWORDs plus the 128-byte szCSDVersion), is expected
  // back unchanged.
  EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  // A length below 128 proves a terminator was written inside the array over the 0xCC fill.
  EXPECT_LT(std::strlen(info.szCSDVersion), sizeof info.szCSDVersion);

  // Zero, one byte short and the 156-byte extended record size are all refused, so only the exact
  // size of OSVERSIONINFOA is accepted.
  for (DWORD size : {0u, 147u, 156u}) {
    SCOPED_TRACE(size);
    OSVERSIONINFOA wrong = {};
    wrong.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A refused call must write nothing into the record: dwPlatformId keeps its zero from the
    // initialiser.
    EXPECT_EQ(wrong.dwPlatformId, 0u);
  }
}

}  // namespace
