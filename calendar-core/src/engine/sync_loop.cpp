#include "engine/sync_loop.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/detached_call.h"
#include "base/log.h"
#include "engine/engine.h"

namespace sync_loop {
namespace {

// Only exactly "1" turns synchronisation off; "true", "01" or an empty
// value leave it on.
bool no_sync_requested() {
  const char* value = std::getenv("ZENTCAL_NO_SYNC");
  return value && std::string_view(value) == "1";
}

void pass(Engine& engine, const Hooks& hooks, bool no_sync) {
  hooks.emit("sync", {{"state", "running"}});
  std::vector<SyncReport> reports;
  if (!no_sync) reports = engine.sync_all(hooks.clock);
  nlohmann::ordered_json idle;
  idle["state"] = "idle";
  idle["reports"] = nlohmann::ordered_json::array();
  for (const SyncReport& r : reports) idle["reports"].push_back(sync_report_json(r));
  hooks.emit("sync", idle);
  // Also after an empty pass: the front end reloads what another process wrote.
  hooks.emit("changed", {{"why", "sync"}});
  hooks.refresh_agenda();
}

// A pass that throws is logged and over: the loop, and the process it runs
// in, go on, and the next pass tries again. Each run already counts its own
// failures in its report and its entries' attempts.
void guarded_pass(Engine& engine, const Hooks& hooks, bool no_sync) {
  try {
    pass(engine, hooks, no_sync);
  } catch (const std::exception& e) {
    zlog::module("zentcal_core::engine")->error("pasada de sincronización: {}", e.what());
  }
}

}  // namespace

bool RealSleeper::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  never_.wait_for(lock, stop_, d, [] { return false; });
  return !stop_.stop_requested();
}

sync_trigger::Wait RealSleeper::wait(sync_trigger::Trigger& trigger, std::chrono::milliseconds timeout) {
  return trigger.wait_for(timeout, stop_);
}

void run(Engine& engine, const Hooks& hooks) {
  if (!hooks.sleeper->pause(kFirstPause)) return;
  const bool no_sync = no_sync_requested();  // read once: it cannot change while the process runs
  for (;;) {
    guarded_pass(engine, hooks, no_sync);
    for (;;) {
      const sync_trigger::Wait ended = hooks.sleeper->wait(*hooks.trigger, kTimer);
      if (ended == sync_trigger::Wait::stopped) return;
      if (ended == sync_trigger::Wait::woken) {
        // Lets a burst of edits settle into one pass.
        if (!hooks.sleeper->pause(kWokenPause)) return;
        break;
      }
      // The timer: skipped while every account is fresh; a wake-up still ends the next wait.
      if (!engine.recently_synced(kRecentSeconds, hooks.clock.unix_now())) break;
    }
  }
}

Result<std::jthread> start(std::shared_ptr<Engine> engine, EventSink emit, std::function<void()> refresh_agenda) {
  try {
    return std::jthread([engine = std::move(engine), emit = std::move(emit),
                         refresh = std::move(refresh_agenda)](std::stop_token stop) {
      set_thread_name("zumbrelcal-sync");
      RealSleeper sleeper(stop);
      SyncClock clock = SyncClock::system();
      // Once stop is requested, a run waiting for sync.lock gives up at
      // once, so dropping the thread never waits out the 120 s.
      clock.sleep = [&sleeper](std::chrono::milliseconds d) { return sleeper.pause(d); };
      Hooks hooks{clock, &sleeper, &sync_trigger::process_trigger(), emit, refresh};
      run(*engine, hooks);
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(CoreError::message(e.what()));
  }
}

}  // namespace sync_loop
