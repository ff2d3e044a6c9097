// Per-thread APC queues and the shared wait lock.
#include "apc.h"

#include <utility>

#include "immortal.h"

namespace vlyn::platform::detail {
namespace {

thread_local std::shared_ptr<ApcQueue> currentQueue;

}  // namespace

std::mutex& WaitMutex() {
  static Immortal<std::mutex> waitMutex;
  return waitMutex.value;
}

std::condition_variable& WaitCondition() {
  static Immortal<std::condition_variable> waitCondition;
  return waitCondition.value;
}

std::shared_ptr<ApcQueue> CurrentThreadApcQueue() {
  if (!currentQueue) currentQueue = std::make_shared<ApcQueue>();
  return currentQueue;
}

void QueueApc(const std::shared_ptr<ApcQueue>& queue, std::function<void()> call) {
  {
    std::lock_guard lock(WaitMutex());
    queue->calls.push_back(std::move(call));
  }
  WaitCondition().notify_all();
}

bool RunQueuedApcs() {
  std::shared_ptr<ApcQueue> queue = CurrentThreadApcQueue();
  bool ran = false;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(WaitMutex());
      if (queue->calls.empty()) break;
      call = std::move(queue->calls.front());
      queue->calls.pop_front();
    }
    call();
    ran = true;
  }
  return ran;
}

}  // namespace vlyn::platform::detail
