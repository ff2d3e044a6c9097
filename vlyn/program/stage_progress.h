// How the programming and formatting stages report their phase.
#ifndef VLYN_PROGRAM_STAGE_PROGRESS_H
#define VLYN_PROGRAM_STAGE_PROGRESS_H

#include "vlyn.h"
#include "vlyn/frame/progress.h"

namespace vlyn {

// Opens (progress 0) or closes (progress 100) a stage, with the host's
// hand-shake on `event`.
inline void ReportPhase(unsigned long phase, double progress, void* event) {
  VlynSetPhase(phase, progress, event);
}

}  // namespace vlyn

#endif  // VLYN_PROGRAM_STAGE_PROGRESS_H
