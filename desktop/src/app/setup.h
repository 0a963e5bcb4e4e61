// setup.h: the setup step of the window process, which the shell runs once
// after it has built the application and before its event loop, and the
// saving of the main window's geometry when the window is closed.
//
// The setup step, in order (the steps whose modules are not in yet are
// named where they go in setup.cpp):
//   1. activation-token filter on the session bus (window raising)
//   2. resend queued suggestions, on a thread of its own (suggest.h)
//   3. the application handle for the vault listener and the updater
//      (its event emission, in app_handle_cell)
//   4. the suite link's manifest and server
//   5.-11. the window `main`, hidden, shaped from the settings
//          (main_window.h), maximised when saved so
//   12. the agenda file, once
//   13.-16. the synchronisation loop, the external-change watcher
//          ("zumbrelcal-ajenos"), the reminders thread ("zumbrelcal-avisos")
//          and the update schedule
// Steps 5 to 11 run first, since the page has been loading since the shell
// started. All of it runs on the main thread; what it starts outlives it.
#pragma once

#include <memory>

#include "base/core_error.h"
#include "shell/shell.h"

struct AppState;
namespace background {
class Tasks;
}
namespace update {
class Updater;
}

namespace lib {

// Gives success, or the error of the window creation or of a background
// thread that cannot start, which ends the start. `tasks` receives the
// background work; the caller keeps it until the event loop has ended and
// drops it before the application. `updater` is the update schedule's.
Result<void> setup(shell::Application& app, const std::shared_ptr<AppState>& st,
                   const std::shared_ptr<update::Updater>& updater, std::unique_ptr<background::Tasks>& tasks);

// The shell's window-event handler: on the close request of a window, saves
// its geometry before the close goes on; every other event is ignored.
void on_window_event(AppState& st, shell::Window& window, shell::WindowEvent event);

// Patches the `window` setting with the window's geometry (main_window.h's
// window_geometry). Failures are silent and no `settings` event goes out:
// the window is on its way out.
void save_window_state(AppState& st, const shell::Window& window);

}  // namespace lib
