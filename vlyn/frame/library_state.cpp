#include "vlyn/frame/library_state.h"

namespace vlyn {

LibraryState library;

}  // namespace vlyn
