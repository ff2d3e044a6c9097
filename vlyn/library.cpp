// libvlyn.so is assembled from the library's static parts; this unit only
// gives the shared-library target a source of its own.
#include "vlyn.h"
