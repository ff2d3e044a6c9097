// Process-wide objects of the layer that are never destroyed.
#ifndef VLYN_PLATFORM_LINUX_IMMORTAL_H
#define VLYN_PLATFORM_LINUX_IMMORTAL_H

#include <new>

namespace vlyn::platform::detail {

// An object in static storage, constructed where it is declared (as a
// function-local static: on first use) and never destroyed, so that threads
// may still use it while static objects are torn down at exit. Unlike an
// object obtained with `new` and never deleted, it leaves nothing on the heap
// when the library is unloaded, as long as what it holds owns no heap memory
// by then (empty containers of the node-based kind).
template <class T>
union Immortal {
  Immortal() { new (&value) T(); }
  ~Immortal() {}
  T value;
};

}  // namespace vlyn::platform::detail

#endif  // VLYN_PLATFORM_LINUX_IMMORTAL_H
