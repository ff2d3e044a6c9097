// The process-wide phase and progress of the long operations.
//
// Written by the thread that runs an operation, read by any thread: every
// access is atomic (LibraryState in library_state.h holds the values). The
// exported VlynSetPhase / VlynSetProgress / VlynGetProgress are the capped
// reports; the calls below are for the stages that store or add directly.
#ifndef VLYN_FRAME_PROGRESS_H
#define VLYN_FRAME_PROGRESS_H

#include <cstdint>

namespace vlyn {

// A phase report (what VlynSetPhase does): sets the phase; progress 0.0
// resets the value, any other adds with the cap at 100; then, with a non-null
// event, resets it and waits up to 2000 ms for the host to signal it.
void SetPhase(uint32_t phase, double progress, void* event);

// The current progress percentage.
double ProgressPercent();
// Stores `value` as it is (no cap): the stages that set the value from their
// own formula.
void StoreProgressPercent(double value);
// Adds `delta` without the cap of VlynSetProgress: the stages that add
// directly (values above 100 are then seen until the next capped write).
void AddProgressPercent(double delta);
// Adds `delta` and caps the sum at 100 (what VlynSetProgress does).
void AddCapped(double delta);
// The current phase number.
uint32_t CurrentPhase();

// The address of the progress value itself, for the calls that advance a
// double* (the quick format hands it to the card calls).
double* ProgressCell();
// Adds `delta` to *progress: atomically when `progress` is ProgressCell(), as
// a plain add otherwise (a host's own value). A null pointer is skipped.
void AdvanceProgress(double* progress, double delta);

}  // namespace vlyn

#endif  // VLYN_FRAME_PROGRESS_H
