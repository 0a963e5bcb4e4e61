#include "app/setup.h"

#include <system_error>
#include <thread>

#include "background/tasks.h"
#include "background/vault_events.h"
#include "link/desktop_handle.h"
#include "base/log.h"
#include "window/main_window.h"
#include "window/present_window.h"
#include "state/state.h"
#include "suggest/suggest.h"
#include "update/schedule.h"

namespace lib {

Result<void> setup(shell::Application& app, const std::shared_ptr<AppState>& st,
                   const std::shared_ptr<update::Updater>& updater, std::unique_ptr<background::Tasks>& tasks) {
  // Steps 5 to 11 first: the page has been loading since the shell started
  // (lib.cpp), so its window is connected before any step below could let
  // the default context run and hand the page's first requests on. The
  // settings are read once, here; the window keeps what it was given until
  // it closes.
  auto window = create_main_window(app, state::load_settings(*st));
  if (!window) return tl::unexpected(window.error());

  // Step 1: the tray's activation tokens, for window raising.
  front::init();
  // Step 2: suggestions queued while offline go out again, on a thread of
  // their own for the life of the process; never joined, since it mostly
  // sleeps and the window's close must not wait half an hour for it.
  try {
    std::thread(suggest::resend_loop, [] { return state::data_dir(); }).detach();
  } catch (const std::system_error& e) {
    // The queue then waits for the next start; the window comes up as usual.
    zlog::module("zentcal::suggest")->warn("sugerencias: {}", e.what());
  }
  const background::EmitEvent emit = [emitter = app.emitter()](std::string_view name, const nlohmann::json& payload) {
    return emitter.emit(name, payload);
  };
  const background::EmitText emit_text = [emitter = app.emitter()](std::string_view name, std::string payload) {
    return emitter.emit_text(name, std::move(payload));
  };
  app_handle_cell().set(emit, emit_text);  // step 3
  suite::link::register_manifest(suite::link::desktop_app_handle(app, st));  // step 4

  // Steps 12 to 16: the agenda file, the synchronisation loop, the
  // external-change watcher, the reminders thread and the update schedule.
  auto started = background::Tasks::start(
      st, emit, emit_text, [st, updater](std::stop_token stop) { update::update_schedule(st, updater, stop); });
  if (!started) return forward_error(started);
  tasks = std::move(*started);
  return {};
}

void on_window_event(AppState& st, shell::Window& window, shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::close_requested:
      save_window_state(st, window);
      return;
  }
}

void save_window_state(AppState& st, const shell::Window& window) {
  const nlohmann::json geometry = window_geometry(state::load_settings(st), read_window(window));
  (void)state::settings_patch(st, {{"window", geometry}});
}

}  // namespace lib
