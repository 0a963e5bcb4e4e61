// launch_handlers.h: the neighbours the launch arguments reach in this
// process (launch_args.h's LaunchHandlers): the suite link for "--link"
// hand-offs and deep links, the engine's import for iCalendar files, and
// the shell's event emission.
#pragma once

#include <memory>

#include "app/launch_args.h"

struct AppState;

namespace lib {

// Handlers over `app` (main thread, outlives them) and `st`.
LaunchHandlers launch_handlers(shell::Application& app, std::shared_ptr<AppState> st);

}  // namespace lib
