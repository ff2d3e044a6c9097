// VirtualAlloc / VirtualFree: committed, zero-filled, page-granular buffers.
//
// Buffers are anonymous private mappings: they arrive zero-filled from the
// kernel, and pages nobody touches cost nothing. Every live buffer is recorded
// with its committed size so that releases can be checked and counted.
#include <sys/mman.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "vlyn_platform/testing.h"

namespace {

constexpr SIZE_T kPageSize = 4096;
// The most a 32-bit process could hope to obtain in one piece.
constexpr SIZE_T kLargestAllocation = 0x7FFF0000;

struct Allocations {
  std::mutex mutex;
  std::unordered_map<void*, SIZE_T> sizes;  // base address → committed bytes
};

Allocations& Live() {
  static Allocations* allocations = new Allocations;
  return *allocations;
}

// How many more allocations may succeed (SIZE_MAX: no limit).
std::atomic<size_t> allowance{SIZE_MAX};

bool TakeAllowance() {
  size_t left = allowance.load();
  do {
    if (left == SIZE_MAX) return true;
    if (left == 0) return false;
  } while (!allowance.compare_exchange_weak(left, left - 1));
  return true;
}

}  // namespace

namespace vlyn::platform {

size_t OutstandingAllocations() {
  Allocations& live = Live();
  std::lock_guard lock(live.mutex);
  return live.sizes.size();
}

void FailAllocationsAfterForTesting(size_t successes) {
  allowance.store(successes);
}

}  // namespace vlyn::platform

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  // Only fresh committed regions are supported: no placement at a chosen
  // address, no reservation without commitment.
  const DWORD known = MEM_COMMIT | MEM_RESERVE;
  if (address || size == 0 || (allocationType & ~known) != 0 || !(allocationType & MEM_COMMIT) ||
      protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size > kLargestAllocation || !TakeAllowance()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T committed = (size + kPageSize - 1) / kPageSize * kPageSize;
  void* base = mmap(nullptr, committed, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Allocations& live = Live();
  std::lock_guard lock(live.mutex);
  live.sizes.emplace(base, committed);
  return base;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  Allocations& live = Live();
  std::unique_lock lock(live.mutex);
  auto it = live.sizes.find(address);
  if (freeType == MEM_RELEASE) {
    // A release names the base address and size 0, and frees the whole region.
    if (!address || size != 0 || it == live.sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const SIZE_T committed = it->second;
    live.sizes.erase(it);
    lock.unlock();
    munmap(address, committed);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    // Decommitting a range of a region: its pages read as zero afterwards.
    // Only ranges starting at the base are tracked this simply.
    if (it == live.sizes.end() || size > it->second) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::memset(address, 0, size == 0 ? it->second : size);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
