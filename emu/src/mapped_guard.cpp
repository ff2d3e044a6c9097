#include "mapped_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

namespace vlyn::emu {
namespace {

// The guarded access under way on a thread: where to jump back to and the
// range whose faults it answers for. It lives on that thread's stack for the
// time of the access; `outer` is the one it interrupted, if any (an access
// made from a signal handler).
struct Access {
  sigjmp_buf resume;
  uintptr_t begin;
  uintptr_t end;
  Access* outer;
};

// Initial-exec: the handler reads it, so it must never be allocated on first
// use (the library may be loaded with dlopen, where the general model would).
constinit thread_local Access* tCurrent __attribute__((tls_model("initial-exec"))) = nullptr;

// The SIGBUS disposition found when the handler was installed.
struct sigaction gPrevious;
bool gInstalled = false;

void OnSigbus(int signal, siginfo_t* info, void* context) {
  Access* access = tCurrent;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (access != nullptr && info->si_code == BUS_ADRERR && at >= access->begin && at < access->end) {
    tCurrent = access->outer;
    // Back with the signal mask the access ran with, as a return from the
    // handler would set it. SA_NODEFER leaves it unchanged when this handler
    // is called by the kernel, but a runtime in between may have blocked
    // signals for the handler's time (ThreadSanitizer blocks them all). Only
    // a fault pays for this system call.
    pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    siglongjmp(access->resume, 1);
  }

  // Not ours: as if this handler were not there.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, and ignored
  if (gPrevious.sa_handler == SIG_DFL || gPrevious.sa_handler == SIG_IGN) {
    // The default action ends the process: a fault does so when its
    // instruction runs again on return, a sent signal when it is raised again.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) raise(signal);
    return;
  }
  gPrevious.sa_handler(signal);
}

bool Install() {
  struct sigaction ours = {};
  ours.sa_sigaction = OnSigbus;
  // SA_NODEFER: SIGBUS is not added to the mask while the handler runs, and
  // no other signal is (the mask is empty).
  ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  // The previous disposition is read first, so that it is complete before
  // the handler that uses it can run.
  if (sigaction(SIGBUS, nullptr, &gPrevious) != 0) return false;
  gInstalled = sigaction(SIGBUS, &ours, nullptr) == 0;
  return gInstalled;
}

// When the library holding this code is unloaded, the handler that was there
// before is put back (unless someone has installed another since, who may
// call this one: then it must stay, and this code with it).
__attribute__((destructor)) void Uninstall() {
  if (!gInstalled) return;
  struct sigaction current = {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != OnSigbus) return;
  sigaction(SIGBUS, &gPrevious, nullptr);
  gInstalled = false;
}

}  // namespace

void InstallMappedGuard() {
  static const bool installed = Install();
  (void)installed;
}

__attribute__((noinline)) bool RunGuarded(const void* begin, size_t size,
                                          void (*access)(void* context), void* context) noexcept {
  Access guarded;
  guarded.begin = reinterpret_cast<uintptr_t>(begin);
  guarded.end = guarded.begin + size;
  guarded.outer = tCurrent;
  // 0: no signal mask is saved (no system call); the handler sets the mask
  // back itself when it jumps back here.
  if (sigsetjmp(guarded.resume, 0) != 0) return false;
  tCurrent = &guarded;
  access(context);
  tCurrent = guarded.outer;
  return true;
}

}  // namespace vlyn::emu
