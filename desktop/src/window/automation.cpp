/*
 * Answers test commands with the window's real state or with an event sent from another thread.
 * The dispatcher offers each call to handle, which claims it by returning true. note_ui_ready must
 * run before the window is shown, because it records the visibility that e2e_window_state reports
 * later.
 */
#include "window/automation.h"

#include <fmt/format.h>

namespace automation {

namespace {

nlohmann::json window_state(const shell::Window& w) {
  const double scale = w.scale_factor();
  const auto size = w.inner_size();
  const auto pos = w.outer_position();
  const auto bg = w.background();
  // Physical pixels become logical units: 2720 at scale 2 gives 1360. A reading that is missing
  // becomes JSON null.
  const auto logical = [scale](std::optional<double> v) { return v ? nlohmann::json(*v / scale) : nlohmann::json(); };
  return {
      {"visible", w.is_visible()},
      {"maximized", w.is_maximized()},
      {"decorated", w.is_decorated()},
      {"title", w.title()},
      {"uri", w.uri()},
      {"scale", scale},
      {"x", logical(pos ? std::optional(pos->x) : std::nullopt)},
      {"y", logical(pos ? std::optional(pos->y) : std::nullopt)},
      {"w", logical(size ? std::optional(size->width) : std::nullopt)},
      {"h", logical(size ? std::optional(size->height) : std::nullopt)},
      {"background", fmt::format("#{:02X}{:02X}{:02X}{:02X}", bg.red, bg.green, bg.blue, bg.alpha)},
  };
}

// The text under `key`, or `fallback` when it is missing or not a text.
std::string text_arg(const nlohmann::json& args, const char* key, const char* fallback) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void TestCommands::note_ui_ready() {
  // Later calls are ignored: the window is visible by then, and reading it again would overwrite
  // the first answer.
  if (ui_ready_seen_) return;
  ui_ready_seen_ = true;
  const shell::Window* main = app_.window("main");
  hidden_until_ready_ = main && !main->is_visible();
}

bool TestCommands::handle(shell::Invocation& call) {
  if (call.command == "e2e_window_state") {
    const shell::Window* w = app_.window(text_arg(call.args, "label", "main"));
    nlohmann::json state = w ? window_state(*w) : nlohmann::json();
    // Skipped without a window, because assigning a key would turn the null answer into an object.
    if (w) state["hiddenUntilReady"] = hidden_until_ready_;
    call.reply.resolve(state);
    return true;
  }
  if (call.command == "e2e_emit_from_worker") {
    // The thread owns its reply, arguments and emitter, so it does not depend on `call` after
    // handle returns. The reply is moved, so this branch must not use call.reply again.
    workers_.emplace_back([reply = std::move(call.reply), args = call.args, emitter = app_.emitter()]() mutable {
      const std::string name = text_arg(args, "name", "");
      const nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json();
      const bool emitted = emitter.emit(name, payload).has_value();
      reply.resolve({{"name", name}, {"payload", payload}, {"emitted", emitted}});
    });
    return true;
  }
  return false;
}

}  // namespace automation
