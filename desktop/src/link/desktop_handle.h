// desktop_handle.h: the link's application handle built from this
// desktop's shell: events through the shell's emitter, and the raise of the
// window `main` handed to the main thread, where GTK may be touched.
#pragma once

#include <memory>

#include "link/service.h"

namespace shell {
class Application;
}

namespace suite::link {

// `app` must outlive its event loop (it does: the shell owns the loop);
// a raise asked for after the loop has ended never runs.
AppHandle desktop_app_handle(shell::Application& app, std::shared_ptr<AppState> st);

}  // namespace suite::link
