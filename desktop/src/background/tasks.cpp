#include "background/tasks.h"

#include "background/agenda_file.h"
#include "background/reminders.h"
#include "background/watcher.h"
#include "state/state.h"
#include "engine/sync_loop.h"
#include "engine/sync_trigger.h"

namespace background {

Tasks::~Tasks() = default;

Result<std::unique_ptr<Tasks>> Tasks::start(std::shared_ptr<AppState> st, EmitEvent emit, EmitText emit_text,
                                             Periodic periodic) {
  std::unique_ptr<Tasks> tasks(new Tasks());
  auto refresh = [st] { lib::write_agenda_file(*st); };
  // The first agenda takes a tenth of a second or more on a large store:
  // written beside the start-up rather than before it, so the window's
  // page gets the main thread for its first commands. Refreshes are
  // serialised (agenda_file.h, A2), so a later one never races it.
  tasks->first_agenda_ = std::jthread(refresh);

  // The loop's payloads go out as written: the reports of `sync` keep the
  // order of their keys. Stored names and error texts may hold invalid
  // UTF-8, which is replaced rather than losing the event.
  auto sink = [emit_text](std::string_view name, const nlohmann::ordered_json& payload) {
    (void)emit_text(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  };
  auto sync = sync_loop::start(st->engine, sink, refresh);
  if (!sync) return forward_error(sync);
  tasks->sync_ = std::move(*sync);

  auto watcher = lib::external_change_watcher(st, {emit, refresh, [] { sync_trigger::notify(); }});
  if (!watcher) return tl::unexpected(CoreError::context("hilo de cambios ajenos", std::move(watcher.error())));
  tasks->watcher_ = std::move(*watcher);

  auto reminders = lib::reminder_loop(st, std::move(emit_text));
  if (!reminders) return tl::unexpected(CoreError::context("hilo de avisos", std::move(reminders.error())));
  tasks->reminders_ = std::move(*reminders);

  if (periodic) tasks->periodic_ = std::jthread(std::move(periodic));
  return tasks;
}

}  // namespace background
