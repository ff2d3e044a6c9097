// A tiny host of the installed library: the progress calls work without a
// player, and an open with no player attached fails.
#include <cstdio>

#include "vlyn.h"
#include "vlyn_events.h"

int main() {
  double progress = -1;
  unsigned long phase = 0;
  VlynSetPhase(3, 0.0, nullptr);
  VlynSetProgress(60.0);
  VlynSetProgress(60.0);
  VlynGetProgress(&progress, &phase);
  void* event = CreateEventA(nullptr, 1, 0, nullptr);
  const bool eventOk = event != nullptr && SetEvent(event) && WaitForSingleObject(event, 0) == 0;
  CloseHandle(event);
  const int opened = VlynOpenDriver(DEVICE_STATUS_NORMAL);
  std::printf("phase %lu progress %.1f event %d open %d\n", phase, progress, eventOk ? 1 : 0,
              opened);
  return phase == 3 && progress == 100.0 && eventOk && opened == 0 ? 0 : 1;
}
