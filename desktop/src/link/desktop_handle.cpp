#include "link/desktop_handle.h"

#include "window/present_window.h"
#include "shell/shell.h"

namespace suite::link {

AppHandle desktop_app_handle(shell::Application& app, std::shared_ptr<AppState> st) {
  AppHandle handle;
  handle.st = std::move(st);
  handle.emit = [emitter = app.emitter()](std::string_view name, const nlohmann::json& payload) {
    (void)emitter.emit(name, payload);  // a page between loads misses it, like every event
  };
  handle.present_main_window = [application = &app] {
    shell::on_main_context([application] {
      // Looked up on the main thread: the window may have closed meanwhile.
      if (shell::Window* main = application->window("main")) front::present_window(*main, std::nullopt);
    });
  };
  return handle;
}

}  // namespace suite::link
