// sync_trigger.h: the wake-up of the background synchronisation loop.
//
// A Trigger keeps at most one pending wake-up: notify() given while the
// loop is not waiting is stored and ends its next wait at once; several such
// notifications count as one. notify() never blocks and may be called from
// any thread (commands after a local change, the external-change watcher,
// the vault's lock-state listener).
//
// The process has one Trigger, process_trigger(), created on first use and
// shared by sync_trigger::notify() and the loop the application starts.
// Tests make Triggers of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace sync_trigger {

// How a wait ended.
enum class Wait { woken, timed_out, stopped };

class Trigger {
 public:
  // Gives the one wake-up: a waiter wakes now, else it is kept for the next wait.
  void notify();
  // Takes the pending wake-up, if there is one, without waiting.
  bool take();
  // Waits up to `timeout` for a wake-up (taking it), or until `stop` is requested.
  Wait wait_for(std::chrono::milliseconds timeout, std::stop_token stop);

 private:
  std::mutex mutex_;  // guards pending_
  std::condition_variable_any wake_;
  bool pending_ = false;
};

// The process-wide trigger of the application's synchronisation loop.
Trigger& process_trigger();

// process_trigger().notify().
void notify();

}  // namespace sync_trigger
