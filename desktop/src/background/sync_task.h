// sync_task.h: the background synchronisation loop of the desktop process:
// a pass over every account shortly after start, then every 300 seconds,
// and soon after a wake-up (a local change, an external change with queued
// pushes, the vault unlocking).
//
// A pass announces itself to the front end: `sync` {"state":"running"},
// then `sync` {"state":"idle","reports":[...]}, then `changed`
// {"why":"sync"}, then the agenda refresh. What a pass synchronises is the
// engine's (`Engine::sync_all`); the loop only decides when.
//
// States and transitions (SyncLoop's body):
//   initial pause (0.8 s) --> pass
//   pass --> waiting (300 s timer or wake-up)
//   waiting --wake-up--> pause after wake-up (1.5 s) --> pass
//   waiting --timer, every remote account synchronised cleanly within
//             240 s--> waiting again (new 300 s timer)
//   waiting --timer, otherwise--> pass
//   any state --stop--> end
// Wake-ups that arrive during a pass or a pause are kept (at most one) and
// end the next wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "background/events.h"
#include "background/worker.h"
#include "core_error.h"

namespace sync_task {

// A one-permit wake-up: a notify while nobody waits is kept and ends the
// next wait at once; several such notifies count as one. Safe from any
// thread; notify never blocks.
class Wakeup {
 public:
  enum class Wait { woken, timeout, stopped };

  void notify();
  // Waits for a wake-up, `timeout` or the stop request, whichever comes
  // first; a kept wake-up is taken.
  Wait wait_for(const std::stop_token& stop, std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable_any waiting_;
  bool pending_ = false;
};

struct Hooks {
  // One synchronisation of every remote account; the list of their reports
  // in their JSON form (Engine::sync_all).
  std::function<nlohmann::json()> sync_all;
  // Whether every remote account synchronised without error within the
  // last 240 seconds (Engine::recently_synced(240)).
  std::function<bool()> recently_synced;
  std::function<void()> refresh_agenda;  // lib::write_agenda_file
  background::EmitEvent emit;
};

struct Timings {
  std::chrono::milliseconds first_pass{800};
  std::chrono::milliseconds period{300'000};
  std::chrono::milliseconds after_wake{1'500};
};

// ZENTCAL_NO_SYNC set to exactly "1": passes run and announce themselves
// but synchronise nothing.
bool no_sync_from_env();

}  // namespace sync_task

namespace lib {

// Starts the loop on a thread of its own ("zumbrelcal-sync"), woken through
// `wakeup`; with `no_sync` every pass reports an empty list without calling
// sync_all. Dropping the worker stops it after the pass in progress.
Result<std::unique_ptr<background::Worker>> sync_loop(sync_task::Hooks hooks,
                                                      std::shared_ptr<sync_task::Wakeup> wakeup, bool no_sync,
                                                      sync_task::Timings timings = {});

}  // namespace lib
