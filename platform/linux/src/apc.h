// Asynchronous procedure calls: each thread has a queue of calls that run only
// while that thread is in an alertable wait, and every wait of the layer
// sleeps on one shared lock and condition.
#ifndef VLYN_PLATFORM_LINUX_APC_H
#define VLYN_PLATFORM_LINUX_APC_H

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vlyn::platform::detail {

// The lock that guards every event state and APC queue, and the condition
// that every waiting thread sleeps on. Anything that can end a wait (an event
// signalled, an APC queued) changes state under the lock and wakes all waiters;
// each waiter re-checks what it waits for.
std::mutex& WaitMutex();
std::condition_variable& WaitCondition();

// The APCs queued to one thread, in the order they were queued. Guarded by
// WaitMutex(). Held by shared pointer so that a transfer can queue its
// completion to the thread that started it, from any thread, at any time.
struct ApcQueue {
  std::deque<std::function<void()>> calls;
};

// The calling thread's queue.
std::shared_ptr<ApcQueue> CurrentThreadApcQueue();

// Queues `call` to the thread that owns `queue` and wakes its wait.
void QueueApc(const std::shared_ptr<ApcQueue>& queue, std::function<void()> call);

// Runs the calling thread's queued APCs in order, including any queued while
// they run, without holding the lock. Returns true when at least one ran.
bool RunQueuedApcs();

}  // namespace vlyn::platform::detail

#endif  // VLYN_PLATFORM_LINUX_APC_H
