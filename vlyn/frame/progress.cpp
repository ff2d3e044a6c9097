// The process-wide phase and progress, and the phase hand-shake with the host.
#include "vlyn/frame/progress.h"

#include <windows.h>

#include <atomic>

#include "vlyn.h"
#include "vlyn/frame/library_state.h"

namespace vlyn {
namespace {

constexpr double kFullProgress = 100.0;
// How long a phase report waits for the host to acknowledge it.
constexpr DWORD kHandshakeTimeoutMs = 2000;

std::atomic_ref<double> Progress() {
  return std::atomic_ref<double>(library.progressPercent);
}

// Adds `delta`, and caps the sum at 100 when `capped`.
void Add(double delta, bool capped) {
  auto progress = Progress();
  double current = progress.load();
  double next;
  do {
    next = current + delta;
    if (capped && next > kFullProgress) next = kFullProgress;
  } while (!progress.compare_exchange_weak(current, next));
}

}  // namespace

double ProgressPercent() {
  return Progress().load();
}

void StoreProgressPercent(double value) {
  Progress().store(value);
}

void AddCapped(double delta) {
  Add(delta, true);
}

void AddProgressPercent(double delta) {
  Add(delta, false);
}

uint32_t CurrentPhase() {
  return library.currentPhase.load();
}

double* ProgressCell() {
  return &library.progressPercent;
}

void AdvanceProgress(double* progress, double delta) {
  if (progress == nullptr) return;
  if (progress == ProgressCell()) {
    Add(delta, false);
  } else {
    *progress += delta;
  }
}

void SetPhase(uint32_t phase, double progress, void* event) {
  library.currentPhase.store(phase);
  if (progress == 0.0) {
    StoreProgressPercent(0.0);
  } else {
    AddCapped(progress);
  }
  if (event != nullptr) {
    // Only a signal given after this report releases the wait; without one
    // the operation goes on after the time-out.
    ResetEvent(event);
    WaitForSingleObject(event, kHandshakeTimeoutMs);
  }
}

}  // namespace vlyn

using namespace vlyn;

int VlynSetPhase(unsigned long phase, double progress, void* event) {
  SetPhase(uint32_t(phase), progress, event);
  return 1;
}

int VlynSetProgress(double delta) {
  AddCapped(delta);
  return 1;
}

int VlynGetProgress(double* progress, unsigned long* phase) {
  if (phase != nullptr) *phase = CurrentPhase();
  if (progress != nullptr) *progress = ProgressPercent();
  return 1;
}
