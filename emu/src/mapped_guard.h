// Accesses to a shared file mapping that survive the file being cut short.
//
// Touching a mapped memory page that lies wholly past the end of its file
// raises SIGBUS, which would end the whole process (the emulated player runs
// inside the host application). Instead of asking the file's size before every
// access (a system call, and never atomic: the file can be cut between the
// question and the access), the access itself is made safe: a process-wide
// SIGBUS handler, installed once, jumps back out of an access under way on the
// faulting thread when the faulting address lies in the range that access
// declared, and the access reports failure. Every other SIGBUS goes on to the
// handler that was there before (the host's, a sanitizer's), or ends the
// process as it would have without this handler.
//
// A cut inside a memory page does not fault: the rest of that page reads as
// zeros and what is written there is not kept in the file.
#ifndef VLYN_EMU_MAPPED_GUARD_H
#define VLYN_EMU_MAPPED_GUARD_H

#include <cstddef>
#include <type_traits>

namespace vlyn::emu {

// Installs the SIGBUS handler, once per process (later calls do nothing). The
// handler that was installed before is remembered and called for every SIGBUS
// that is not a guarded access's. Not needed by GuardedAccess itself, but
// without it a fault is not caught: call it before the first access (the
// mapping's owner does when it maps the file).
void InstallMappedGuard();

// Runs access(context) on this thread with a SIGBUS at an address in
// [begin, begin + size) caught. Returns true when the access ran to its end,
// false when such a fault cut it short (it then stopped at the faulting
// instruction: what it did before stays done). The access must not own
// anything that needs cleaning up (no destructors, no locks, no allocation):
// it is left by a jump.
bool RunGuarded(const void* begin, size_t size, void (*access)(void* context),
                void* context) noexcept;

// RunGuarded for a callable (typically a lambda that captures by reference and
// does memcpy, memset or a loop over raw pointers).
template <class Access>
bool GuardedAccess(const void* begin, size_t size, Access& access) noexcept {
  static_assert(std::is_trivially_destructible_v<Access>);
  return RunGuarded(
      begin, size, [](void* context) { (*static_cast<Access*>(context))(); }, &access);
}

}  // namespace vlyn::emu

#endif  // VLYN_EMU_MAPPED_GUARD_H
