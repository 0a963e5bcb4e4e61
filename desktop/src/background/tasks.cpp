#include "background/tasks.h"

#include "background/agenda_file.h"
#include "background/reminders.h"
#include "background/watcher.h"
#include "state.h"

namespace background {

Tasks::~Tasks() = default;

Result<std::unique_ptr<Tasks>> Tasks::start(std::shared_ptr<AppState> st, EmitEvent emit, SyncEngine engine,
                                            std::shared_ptr<sync_task::Wakeup> wakeup) {
  std::unique_ptr<Tasks> tasks(new Tasks());
  auto refresh = [st] { lib::write_agenda_file(*st); };
  refresh();

  auto sync = lib::sync_loop({std::move(engine.sync_all), std::move(engine.recently_synced), refresh, emit}, wakeup,
                             sync_task::no_sync_from_env());
  if (!sync) return tl::unexpected(CoreError::context("hilo de sincronización", std::move(sync.error())));
  tasks->sync_ = std::move(*sync);

  auto watcher = lib::external_change_watcher(st, {emit, refresh, [wakeup] { wakeup->notify(); }});
  if (!watcher) return tl::unexpected(CoreError::context("hilo de cambios ajenos", std::move(watcher.error())));
  tasks->watcher_ = std::move(*watcher);

  auto reminders = lib::reminder_loop(st, emit);
  if (!reminders) return tl::unexpected(CoreError::context("hilo de avisos", std::move(reminders.error())));
  tasks->reminders_ = std::move(*reminders);
  return tasks;
}

}  // namespace background
