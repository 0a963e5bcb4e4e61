// watcher.h: the external-change watcher "zumbrelcal-ajenos": notices that
// another process (a second instance, a sibling tool, the sqlite3 shell)
// has written to calendar.db, and brings the window, the agenda file and
// the synchronisation loop in step.
//
// It compares the store's data version (PRAGMA data_version), which moves
// whenever another connection commits and never for this process's own
// writes, through its one connection; so our own edits never count as
// external.
//
// States: last = the data version seen; each check either finds it equal
// (nothing) or different (announce, refresh, maybe wake, then last = it).
// A version that cannot be read skips the check and keeps last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "background/events.h"
#include "background/worker.h"
#include "base/core_error.h"

struct AppState;

namespace watcher {

struct Hooks {
  background::EmitEvent emit;
  std::function<void()> refresh_agenda;  // lib::write_agenda_file
  std::function<void()> wake_sync;       // sync_trigger::notify
};

class ChangeWatch {
 public:
  // Reads the data version now (0 when it cannot be read).
  ChangeWatch(std::shared_ptr<AppState> st, Hooks hooks);

  // One comparison. On an external change: `changed` {"why":"external"},
  // the agenda refresh, and the wake-up of the synchronisation loop when the
  // outbox holds entries and no one holds sync.lock (queued changes would
  // otherwise wait for the next timer; a run elsewhere pushes them itself).
  // Gives whether it saw a change.
  bool check();

 private:
  std::shared_ptr<AppState> st_;
  Hooks hooks_;
  std::int64_t last_ = 0;
};

}  // namespace watcher

namespace lib {

// Starts "zumbrelcal-ajenos": a ChangeWatch made now, checked every period
// (2 seconds by default). Dropping the worker stops it. The system's error
// when the thread cannot be started (the setup step aborts with "hilo de
// cambios ajenos").
Result<std::unique_ptr<background::Worker>> external_change_watcher(
    std::shared_ptr<AppState> st, watcher::Hooks hooks, std::chrono::milliseconds period = std::chrono::seconds(2));

}  // namespace lib
