// sync_loop.h: the background synchronisation loop: the engine half of the
// task that the desktop shell starts once at set-up and that runs until the
// process ends.
//
// States, and the transition each makes (run):
//   start    pause 0.8 s, read ZENTCAL_NO_SYNC once         -> pass
//   pass     emit `sync` {"state":"running"}; Engine::sync_all (no account
//            when ZENTCAL_NO_SYNC is exactly "1"); emit `sync`
//            {"state":"idle","reports":[...]}; emit `changed` {"why":"sync"};
//            refresh the agenda file                         -> waiting
//   waiting  a wake-up of the trigger                        -> pause 1.5 s -> pass
//            300 s without one: a pass, unless every remote account
//            synchronised without error less than 240 s ago  -> waiting again
//   any pause or wait that reports stop                      -> run returns
// Wake-ups given during a pass or a pause are kept by the trigger (at most
// one), so any number of them leads to exactly one more pass.
//
// Time, waiting, events and the agenda refresh come in as Hooks: the
// application passes real time (start() below); tests pass virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "engine/sync_run.h"
#include "engine/sync_trigger.h"

class Engine;

namespace sync_loop {

inline constexpr std::chrono::milliseconds kFirstPause{800};
inline constexpr std::chrono::milliseconds kWokenPause{1500};
inline constexpr std::chrono::milliseconds kTimer{300'000};
inline constexpr std::int64_t kRecentSeconds = 240;

// How the loop spends time between passes.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Pauses for `d`; false when the loop must end.
  virtual bool pause(std::chrono::milliseconds d) = 0;
  // Waits up to `timeout` for a wake-up of `trigger`, taking it when it comes.
  virtual sync_trigger::Wait wait(sync_trigger::Trigger& trigger, std::chrono::milliseconds timeout) = 0;
};

// Real time; every pause and wait ends early, reporting stop, once `stop`
// is requested.
class RealSleeper final : public Sleeper {
 public:
  explicit RealSleeper(std::stop_token stop) : stop_(std::move(stop)) {}
  bool pause(std::chrono::milliseconds d) override;
  sync_trigger::Wait wait(sync_trigger::Trigger& trigger, std::chrono::milliseconds timeout) override;

 private:
  std::stop_token stop_;
  std::mutex mutex_;  // only for the condition below, which nothing else signals
  std::condition_variable_any never_;
};

// Where the loop's events go: the event name ("sync", "changed") and its
// payload. Failures are the sink's own to ignore; the loop never stops for one.
using EventSink = std::function<void(std::string_view name, const nlohmann::ordered_json& payload)>;

struct Hooks {
  SyncClock clock;                           // the recency test's "now" and the runs' clocks
  Sleeper* sleeper = nullptr;                // not owned; outlives run()
  sync_trigger::Trigger* trigger = nullptr;  // not owned; outlives run()
  EventSink emit;
  std::function<void()> refresh_agenda;  // the agenda file refresh; logs its own failures
};

// The loop's body; returns only when the sleeper reports stop.
void run(Engine& engine, const Hooks& hooks);

// The loop as the application runs it: on a thread of its own
// ("zumbrelcal-sync"), in real time, woken through sync_trigger::notify().
// Dropping the returned thread requests stop and joins it: a run waiting
// for `sync.lock` then ends "busy" at once, a provider call in progress
// finishes first (each has its own time-out).
// The system's error when no thread can be started.
Result<std::jthread> start(std::shared_ptr<Engine> engine, EventSink emit, std::function<void()> refresh_agenda);

}  // namespace sync_loop
