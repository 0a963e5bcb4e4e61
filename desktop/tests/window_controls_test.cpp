// The "window" plug-in driven as the page calls it, over a window that
// records what it was asked; no display is needed.
#include "shell/window_controls.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using nlohmann::json;

// Only show, minimize, close and the move drag are written to `asked`. Maximizing just flips a
// flag, so tests read it through is_maximized() instead.
class RecordingWindow final : public shell::Window {
 public:
  // What begin_move_drag() returns; the attempt is recorded in either case.
  bool button_held = false;
  bool maximized = false;
  std::vector<std::string> asked;

  const std::string& label() const override { return label_; }
  void show() override { asked.push_back("show"); }
  void minimize() override { asked.push_back("minimize"); }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void request_close() override { asked.push_back("close"); }
  bool begin_move_drag() override {
    asked.push_back("move drag");
    return button_held;
  }
  bool is_visible() const override { return true; }
  bool is_maximized() const override { return maximized; }
  bool is_decorated() const override { return false; }
  std::optional<shell::Point> outer_position() const override { return std::nullopt; }
  std::optional<shell::Size> inner_size() const override { return std::nullopt; }
  double scale_factor() const override { return 1; }
  shell::Rgba background() const override { return {}; }
  std::string title() const override { return {}; }
  std::string uri() const override { return {}; }
  void* native() const override { return nullptr; }

 private:
  std::string label_ = "main";
};

// An application with just the window "main". Looking up another label gives null, which is how a
// call from an unknown window is played; the remaining overrides do nothing or return an empty
// success.
class OneWindowApp final : public shell::Application {
 public:
  RecordingWindow main;
  void add_plugin(std::unique_ptr<shell::Plugin>) override {}
  void set_dispatcher(shell::Dispatcher) override {}
  void set_window_event_handler(std::function<void(shell::Window&, shell::WindowEvent)>) override {}
  void prepare_page(const std::string&) override {}
  Result<shell::Window*> create_window(const shell::WindowSpec&) override { return &main; }
  shell::Window* window(std::string_view label) override { return label == main.label() ? &main : nullptr; }
  shell::Emitter emitter() override { return shell::Emitter(nullptr); }
  void serve_until(const std::function<bool()>&) override {}
  Result<void> run(const std::function<Result<void>(shell::Application&)>&) override { return {}; }
  void quit() override {}
};

// Calls "plugin:window|<command>" from the window labelled `from`; the
// answer the page would get, or none when the plug-in declines the name.
std::optional<json> call(shell::Application& app, shell::Plugin& plugin, const std::string& command,
                         const std::string& from = "main") {
  // Declared outside the block below because the reply's callback writes to it by reference.
  std::optional<json> answer;
  bool handled = false;
  {
    shell::Invocation invocation{"plugin:window|" + command, json::object(), from,
                                 shell::Reply(command, [&](std::string text) { answer = json::parse(text); })};
    handled = plugin.handle(app, command, invocation);
  }  // a declined call's reply is dropped here; the shell would answer "not found"
  // Runs whatever is already pending on GLib's default context, without blocking, so that an
  // answer posted to the main loop arrives before `answer` is read.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Tested before `answer`, so a declined call gives none even if dropping its reply produced some
  // text.
  if (!handled) return std::nullopt;
  return answer;
}

TEST(WindowControls, StartDraggingHandsTheWindowToTheWindowManagerOnlyWhileTheButtonIsHeld) {
  OneWindowApp app;
  auto plugin = shell::window_controls();
  EXPECT_EQ(plugin->name(), "window");

  app.main.button_held = true;
  EXPECT_EQ(call(app, *plugin, "start_dragging"), (json{{"ok", true}, {"value", true}}));
  app.main.button_held = false;  // a click already over when the request came
  EXPECT_EQ(call(app, *plugin, "start_dragging"), (json{{"ok", true}, {"value", false}}));
  // Both calls reached the window: the plug-in does not judge the button itself but passes on what
  // begin_move_drag() returned.
  EXPECT_EQ(app.main.asked, (std::vector<std::string>{"move drag", "move drag"}));

  // Another window's page, or a name the plug-in does not have: declined.
  EXPECT_EQ(call(app, *plugin, "start_dragging", "other"), std::nullopt);
  EXPECT_EQ(call(app, *plugin, "begin_drag"), std::nullopt);
  // Still the two drags from before, so neither declined call touched the window.
  EXPECT_EQ(app.main.asked.size(), 2u);
}

TEST(WindowControls, TheWindowButtonsActOnTheCallingWindow) {
  OneWindowApp app;
  auto plugin = shell::window_controls();
  // A command without a result answers with a null value, which is not the same as the empty
  // optional of a declined call.
  const json done{{"ok", true}, {"value", nullptr}};
  // The window starts unmaximized, so the first toggle maximizes and the second restores;
  // is_maximized is asked after each to prove the direction.
  EXPECT_EQ(call(app, *plugin, "toggle_maximize"), done);
  EXPECT_EQ(call(app, *plugin, "is_maximized"), (json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(call(app, *plugin, "toggle_maximize"), done);
  EXPECT_EQ(call(app, *plugin, "is_maximized"), (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(call(app, *plugin, "minimize"), done);
  EXPECT_EQ(call(app, *plugin, "close"), done);
  // The toggles leave no entry here, as the recording window keeps them only in its flag.
  EXPECT_EQ(app.main.asked, (std::vector<std::string>{"minimize", "close"}));
}

}  // namespace
