// Per-thread APC queues and the shared wait lock.
#include "apc.h"

#include <utility>

namespace vlyn::platform::detail {
namespace {

// Never destroyed: threads may still wait or queue while statics are torn down.
std::mutex* const waitMutex = new std::mutex;
std::condition_variable* const waitCondition = new std::condition_variable;

thread_local std::shared_ptr<ApcQueue> currentQueue;

}  // namespace

std::mutex& WaitMutex() {
  return *waitMutex;
}

std::condition_variable& WaitCondition() {
  return *waitCondition;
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
