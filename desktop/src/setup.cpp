#include "setup.h"

#include "main_window.h"
#include "present_window.h"
#include "state.h"

namespace lib {

Result<void> setup(shell::Application& app, const std::shared_ptr<AppState>& st) {
  // Step 1: the tray's activation tokens, for window raising.
  front::init();
  // Steps 2 to 4 (suggestions, the application handle for the vault
  // listener and the updater, the suite link) come with their modules,
  // before the window.

  // Steps 5 to 11: the settings are read once, here; the window keeps what
  // it was given until it closes.
  auto window = create_main_window(app, state::load_settings(*st));
  if (!window) return tl::unexpected(window.error());

  // Steps 12 to 16 (the agenda file, the synchronisation loop, the
  // external-change watcher, the reminders thread, the update schedule) come
  // with their modules, after the window.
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
