// background/tasks.h: the background work the setup step starts once the main window
// exists, in its order: the agenda file once (on a thread of its own, so
// the page's first commands need not wait for it), the synchronisation loop
// (sync_loop.h), the external-change watcher, the reminders thread and a
// periodic job handed down by the setup step (the update schedule, which
// sits above this folder). One object owns them all; dropping
// it stops them in the reverse order, each after the work in progress.
//
// Folder background/: the threads of the window process (these tasks, the
// reminders, the external-change watcher), the agenda file and the vault
// listener; what they need from above is handed to them at setup.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "background/events.h"
#include "background/worker.h"
#include "base/core_error.h"

struct AppState;

namespace background {

class Tasks {
 public:
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts everything, the loop and the watcher woken through
  // sync_trigger::notify. A thread that cannot be started gives the
  // system's error, for the watcher within "hilo de cambios ajenos" and for
  // the reminders within "hilo de avisos"; the setup step then fails.
  // `emit_text` carries the payloads written in their own key order (reminders).
  // `periodic`, when given, runs last on a thread of its own until its stop
  // token is asked; the window process hands down its update schedule.
  using Periodic = std::function<void(std::stop_token)>;
  static Result<std::unique_ptr<Tasks>> start(std::shared_ptr<AppState> st, EmitEvent emit, EmitText emit_text,
                                              Periodic periodic = {});

 private:
  Tasks() = default;
  // Declared in start order, so they stop in the reverse one.
  std::jthread first_agenda_;
  std::jthread sync_;
  std::unique_ptr<Worker> watcher_;
  std::unique_ptr<Worker> reminders_;
  std::jthread periodic_;  // work in progress (an update check) finishes before it stops
};

}  // namespace background
