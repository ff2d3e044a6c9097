// The process-wide phase and progress of the long operations.
#ifndef VLYN_FRAME_PROGRESS_H
#define VLYN_FRAME_PROGRESS_H

#include <cstdint>

namespace vlyn {

// Written by the thread running an operation, read by any thread. Some stages
// store into progressPercent directly, and the card calls advance it through a
// double*, so it is a plain double.
extern double progressPercent;
extern uint32_t currentPhase;

}  // namespace vlyn

#endif  // VLYN_FRAME_PROGRESS_H
