// The process-wide phase and progress, and the phase hand-shake with the host.
#include "vlyn/frame/progress.h"

#include <windows.h>

#include "vlyn.h"

namespace vlyn {

double progressPercent = 0.0;
uint32_t currentPhase = 0;

namespace {

constexpr double kFullProgress = 100.0;
// How long a phase report waits for the host to acknowledge it.
constexpr DWORD kHandshakeTimeoutMs = 2000;

void AddProgress(double delta) {
  const double sum = progressPercent + delta;
  progressPercent = sum > kFullProgress ? kFullProgress : sum;
}

}  // namespace

}  // namespace vlyn

using namespace vlyn;

int VlynSetPhase(unsigned long phase, double progress, void* event) {
  currentPhase = uint32_t(phase);
  if (progress == 0.0) {
    progressPercent = 0.0;
  } else {
    AddProgress(progress);
  }
  if (event != nullptr) {
    // Only a signal given after this report releases the wait; without one
    // the operation goes on after the time-out.
    ResetEvent(event);
    WaitForSingleObject(event, kHandshakeTimeoutMs);
  }
  return 1;
}

int VlynSetProgress(double delta) {
  AddProgress(delta);
  return 1;
}

int VlynGetProgress(double* progress, unsigned long* phase) {
  if (phase != nullptr) *phase = currentPhase;
  if (progress != nullptr) *progress = progressPercent;
  return 1;
}
