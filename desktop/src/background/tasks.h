// tasks.h: the background work the setup step starts once the main window
// exists, in its order: the agenda file once, the synchronisation loop, the
// external-change watcher and the reminders thread. One object owns them
// all; dropping it stops the reminders, the watcher and then the loop.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "background/events.h"
#include "background/sync_task.h"
#include "background/worker.h"
#include "core_error.h"

struct AppState;

namespace background {

// What the synchronisation loop asks of the engine.
struct SyncEngine {
  std::function<nlohmann::json()> sync_all;  // Engine::sync_all, reports in their JSON form
  std::function<bool()> recently_synced;     // Engine::recently_synced(240)
};

class Tasks {
 public:
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts everything; fails with "hilo de cambios ajenos" or "hilo de
  // avisos" (around the system's error) when a thread cannot be started,
  // which the setup step turns into the process's abort. The loop's no-sync
  // flag is ZENTCAL_NO_SYNC, read now.
  static Result<std::unique_ptr<Tasks>> start(std::shared_ptr<AppState> st, EmitEvent emit, SyncEngine engine,
                                              std::shared_ptr<sync_task::Wakeup> wakeup);

 private:
  Tasks() = default;
  // Declared in start order, so they stop in the reverse one.
  std::unique_ptr<Worker> sync_;
  std::unique_ptr<Worker> watcher_;
  std::unique_ptr<Worker> reminders_;
};

}  // namespace background
