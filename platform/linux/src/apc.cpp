// Per-thread APC queues and the shared wait lock.
#include "apc.h"

#include "immortal.h"

namespace vlyn::platform::detail {
namespace {

// The owning reference lives as long as the thread (and any pending request
// that holds a copy); the plain pointer is what the calls use.
thread_local std::shared_ptr<ApcQueue> ownedQueue;
thread_local ApcQueue* currentQueue = nullptr;

ApcQueue& CreateCurrentThreadQueue() {
  ownedQueue = std::make_shared<ApcQueue>();
  currentQueue = ownedQueue.get();
  return *currentQueue;
}

}  // namespace

namespace apc_detail {
size_t sleepers = 0;
}

std::mutex& WaitMutex() {
  static Immortal<std::mutex> waitMutex;
  return waitMutex.value;
}

std::condition_variable& WaitCondition() {
  static Immortal<std::condition_variable> waitCondition;
  return waitCondition.value;
}

void WaitForChange(std::unique_lock<std::mutex>& lock) {
  ++apc_detail::sleepers;
  WaitCondition().wait(lock);
  --apc_detail::sleepers;
}

size_t SleepingWaiters() {
  return apc_detail::sleepers;
}

void WakeWaiters(size_t sleepers) {
  if (sleepers != 0) WaitCondition().notify_all();
}

ApcQueue& CurrentThreadQueue() {
  ApcQueue* queue = currentQueue;
  return queue != nullptr ? *queue : CreateCurrentThreadQueue();
}

std::shared_ptr<ApcQueue> CurrentThreadApcQueue() {
  CurrentThreadQueue();
  return ownedQueue;
}

void QueueApc(ApcQueue& queue, const Apc& call) {
  // The owning thread is not waiting while it queues to itself.
  if (&queue == currentQueue && queue.queued.load(std::memory_order_acquire) == 0) {
    queue.own.push(call);
    return;
  }
  size_t sleepers = 0;
  {
    std::lock_guard lock(WaitMutex());
    queue.shared.push(call);
    queue.queued.store(queue.shared.size(), std::memory_order_release);
    sleepers = SleepingWaiters();
  }
  WakeWaiters(sleepers);
}

bool RunQueuedApcs() {
  ApcQueue& queue = CurrentThreadQueue();
  bool ran = false;
  for (;;) {
    Apc call;
    if (!queue.own.empty()) {
      call = queue.own.pop();
    } else if (queue.queued.load(std::memory_order_acquire) != 0) {
      std::lock_guard lock(WaitMutex());
      call = queue.shared.pop();
      queue.queued.store(queue.shared.size(), std::memory_order_release);
    } else {
      break;
    }
    call.routine(call.error, call.bytes, call.overlapped);
    ran = true;
  }
  return ran;
}

}  // namespace vlyn::platform::detail
