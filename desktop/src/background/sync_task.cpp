/*
 * Runs synchronisation passes on one thread, which sleeps between them until a timer, a wake-up
 * from another thread or a stop. The outer loop makes one pass per turn; the inner one keeps
 * waiting while the timer finds the accounts recently synchronised. The stop request is looked at
 * in the pauses and waits, not inside a pass, so a pass under way completes its events and agenda
 * refresh first.
 */
#include "background/sync_task.h"

#include <cstdlib>
#include <cstring>

namespace sync_task {

void Wakeup::notify() {
  {
    std::scoped_lock lock(mutex_);
    pending_ = true;
  }
  waiting_.notify_all();
}

Wakeup::Wait Wakeup::wait_for(const std::stop_token& stop, std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a kept wake-up returns at once. It also wins over
  // a stop already requested: the caller gets `woken` and meets the stop in its next pause.
  if (waiting_.wait_for(lock, stop, timeout, [this] { return pending_; })) {
    pending_ = false;
    return Wait::woken;
  }
  return stop.stop_requested() ? Wait::stopped : Wait::timeout;
}

bool no_sync_from_env() {
  const char* value = std::getenv("ZENTCAL_NO_SYNC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

namespace {

void run_pass(const Hooks& hooks, bool no_sync) {
  (void)hooks.emit("sync", {{"state", "running"}});
  nlohmann::json reports = no_sync ? nlohmann::json::array() : hooks.sync_all();
  (void)hooks.emit("sync", {{"state", "idle"}, {"reports", std::move(reports)}});
  (void)hooks.emit("changed", {{"why", "sync"}});
  hooks.refresh_agenda();
}

void loop(std::stop_token stop, const Hooks& hooks, Wakeup& wakeup, bool no_sync, const Timings& timings) {
  using background::pause_unless_stopped;
  if (!pause_unless_stopped(stop, timings.first_pass)) return;
  for (;;) {
    run_pass(hooks, no_sync);
    for (;;) {
      const auto woke = wakeup.wait_for(stop, timings.period);
      if (woke == Wakeup::Wait::stopped) return;
      if (woke == Wakeup::Wait::woken) {
        // Lets a burst of edits settle into one pass.
        if (!pause_unless_stopped(stop, timings.after_wake)) return;
        // Leaves without asking recently_synced, so a wake-up forces a pass even on fresh
        // accounts. Another one arriving 1 s into the 1.5 s pause stays pending and brings a
        // second pass after this one.
        break;
      }
      // The timer: skip the pass while every account is fresh and clean.
      if (!hooks.recently_synced()) break;
    }
  }
}

}  // namespace

}  // namespace sync_task

namespace lib {

Result<std::unique_ptr<background::Worker>> sync_loop(sync_task::Hooks hooks,
                                                      std::shared_ptr<sync_task::Wakeup> wakeup, bool no_sync,
                                                      sync_task::Timings timings) {
  return background::Worker::start(
      "zumbrelcal-sync", [hooks = std::move(hooks), wakeup = std::move(wakeup), no_sync, timings](std::stop_token stop) {
        sync_task::loop(std::move(stop), hooks, *wakeup, no_sync, timings);
      });
}

}  // namespace lib
