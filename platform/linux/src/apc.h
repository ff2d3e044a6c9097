// Asynchronous procedure calls: each thread has a queue of calls that run only
// while that thread is in an alertable wait, and every wait of the layer
// sleeps on one shared lock and condition.
#ifndef VLYN_PLATFORM_LINUX_APC_H
#define VLYN_PLATFORM_LINUX_APC_H

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vlyn::platform::detail {

// The lock that guards every event state, APC queue and the handle table, and
// the condition that every waiting thread sleeps on. Anything that can end a
// wait (an event signalled, an APC queued) changes state under the lock and,
// when some thread sleeps, wakes all waiters; each waiter re-checks what it
// waits for.
std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

// Sleeps on WaitCondition() (until `deadline` when it is not null), counted as
// a waiter so that a change wakes it. Called with `lock` on WaitMutex() held.
void WaitForChange(std::unique_lock<std::mutex>& lock);
template <class TimePoint>
void WaitForChangeUntil(std::unique_lock<std::mutex>& lock, const TimePoint& deadline);

// Wakes the sleeping waiters, if any; called after a change that could end a
// wait was made under WaitMutex(), with `sleepers` the count that
// SleepingWaiters() gave under the lock.
void WakeWaiters(size_t sleepers);
// How many threads sleep on WaitCondition(); WaitMutex() held.
size_t SleepingWaiters();

// One queued call: a completion routine and its arguments.
struct Apc {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD error;
  DWORD bytes;
  LPOVERLAPPED overlapped;
};

// A list of calls in the order they were queued: [next, size) are still to
// run; the storage is kept for reuse once they have all run.
struct ApcList {
  std::vector<Apc> calls;
  size_t next = 0;
  bool empty() const { return next == calls.size(); }
  size_t size() const { return calls.size() - next; }
  void push(const Apc& call) { calls.push_back(call); }
  Apc pop() {
    const Apc call = calls[next++];
    if (empty()) {
      calls.clear();
      next = 0;
    }
    return call;
  }
};

// The APCs queued to one thread, in the order they were queued. Held by shared
// pointer so that a transfer that stays pending can queue its completion to
// the thread that started it, from any thread, at any time.
//
// Calls queued by other threads go to `shared`, guarded by WaitMutex();
// `queued` counts them and may be read without the lock by the owning thread,
// to skip the lock when it is zero (whatever is queued after such a look is
// found by its next wait). A call the owning thread queues to itself while
// `shared` is empty goes to `own`, which only the owning thread touches, with
// no lock: every call in `shared` then came later, so `own` runs first.
struct ApcQueue {
  ApcList shared;
  std::atomic<size_t> queued{0};
  ApcList own;
  // Whether any call waits; the owning thread only, with WaitMutex() held.
  bool empty() const { return own.empty() && shared.empty(); }
};

// The calling thread's queue.
ApcQueue& CurrentThreadQueue();
// The calling thread's queue, shared: for a request that outlives the call.
std::shared_ptr<ApcQueue> CurrentThreadApcQueue();

// Queues `call` to the thread that owns `queue` and wakes its wait.
void QueueApc(ApcQueue& queue, const Apc& call);

// Runs the calling thread's queued APCs in order, including any queued while
// they run, without holding the lock. Returns true when at least one ran.
bool RunQueuedApcs();

// Template definitions.

namespace apc_detail {
extern size_t sleepers;  // guarded by WaitMutex()
}

template <class TimePoint>
void WaitForChangeUntil(std::unique_lock<std::mutex>& lock, const TimePoint& deadline) {
  ++apc_detail::sleepers;
  WaitCondition().wait_until(lock, deadline);
  --apc_detail::sleepers;
}

}  // namespace vlyn::platform::detail

#endif  // VLYN_PLATFORM_LINUX_APC_H
