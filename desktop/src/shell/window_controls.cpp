// window_controls.cpp: the "window" plug-in's commands over `Window`.
#include "shell/window_controls.h"

namespace shell {

namespace {

class WindowControls final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(Application& app, const std::string& command, Invocation& call) override {
    Window* w = app.window(call.window_label);
    // Returning false obliges this method to leave the reply untouched, so the window is looked up
    // before any command can act or answer.
    if (!w) return false;
    if (command == "is_maximized") {
      call.reply.resolve(w->is_maximized());
    } else if (command == "minimize") {
      w->minimize();
      call.reply.resolve(nullptr);
    } else if (command == "toggle_maximize") {
      // The state is read at the moment of the call, so a maximized window is restored and
      // otherwise it is maximized. The page gets null, not the new state.
      w->is_maximized() ? w->unmaximize() : w->maximize();
      call.reply.resolve(nullptr);
    } else if (command == "show") {
      w->show();
      call.reply.resolve(nullptr);
    } else if (command == "start_dragging") {
      call.reply.resolve(w->begin_move_drag());
    } else if (command == "close") {
      // Answered first: the page may be gone once the close goes through.
      call.reply.resolve(nullptr);
      w->request_close();
    } else {
      // No branch has answered by this point, which keeps the promise that goes with false.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> window_controls() { return std::make_unique<WindowControls>(); }

}  // namespace shell
