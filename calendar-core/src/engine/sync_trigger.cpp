#include "engine/sync_trigger.h"

#include <utility>

namespace sync_trigger {

void Trigger::notify() {
  {
    std::scoped_lock lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();  // outside the lock: the woken loop can take it at once
}

bool Trigger::take() {
  std::scoped_lock lock(mutex_);
  return std::exchange(pending_, false);
}

Wait Trigger::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, stop, timeout, [this] { return pending_; })) {
    pending_ = false;
    return Wait::woken;
  }
  return stop.stop_requested() ? Wait::stopped : Wait::timed_out;
}

Trigger& process_trigger() {
  // Named process-wide cell: created on first use, lives until exit.
  static Trigger trigger;
  return trigger;
}

void notify() { process_trigger().notify(); }

}  // namespace sync_trigger
