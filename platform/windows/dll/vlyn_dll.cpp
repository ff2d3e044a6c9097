// Vlyn.dll is assembled from the library's static parts; this unit gives the
// DLL target a source of its own. Loading and unloading the DLL does no work:
// everything is set up by an open call and torn down by VlynCloseDriver.
#include "vlyn.h"
