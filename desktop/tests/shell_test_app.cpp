// shell_test_app: the shell's main window with a stub dispatcher, for the
// end-to-end tests to drive through WebKitWebDriver.
//
//   shell_test_app --automation [--settings=JSON] [--save-geometry=PATH]
//
// --settings stands for the stored user-interface settings the window is
// shaped from; on the close request the geometry to save is written to PATH.
// Commands: ui_ready (shows the window), echo (answers its arguments),
// echo_async (answers them from a worker thread), drop (never answers),
// fail (rejects with args.error), emit_from_worker (emits args.name with
// args.payload from a worker thread), window_state (what GTK says of the window, and whether it
// was still hidden when the first ui_ready came).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "main_window.h"
#include "shell/shell.h"

namespace {

nlohmann::json window_state(const shell::Window& w) {
  const auto scale = w.scale_factor();
  const auto size = w.inner_size();
  const auto pos = w.outer_position();
  const auto bg = w.background();
  return {
      {"visible", w.is_visible()},
      {"maximized", w.is_maximized()},
      {"decorated", w.is_decorated()},
      {"title", w.title()},
      {"scale", scale},
      {"w", size ? size->width / scale : -1},
      {"h", size ? size->height / scale : -1},
      {"x", pos ? pos->x / scale : -1},
      {"y", pos ? pos->y / scale : -1},
      {"background", fmt::format("#{:02X}{:02X}{:02X}{:02X}", bg.red, bg.green, bg.blue, bg.alpha)},
      {"uri", w.uri()},
  };
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  nlohmann::json settings = nlohmann::json::object();
  std::string save_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") {
      automation = true;
    } else if (arg.starts_with("--settings=")) {
      settings = nlohmann::json::parse(arg.substr(11), nullptr, false);
    } else if (arg.starts_with("--save-geometry=")) {
      save_path = arg.substr(16);
    }
  }

  auto created = shell::Application::create(
      {.app_name = "zumbrelcalendar", .version_major = 0, .version_minor = 1, .version_micro = 11,
       .asset_prefix = "/com/ostrelsystems/calendar/ui", .automation = automation});
  if (!created) {
    std::fprintf(stderr, "shell_test_app: %s\n", created.error().full_text().c_str());
    return 1;
  }
  auto& app = **created;
  std::vector<std::jthread> workers;
  const shell::Emitter emitter = app.emitter();
  bool ui_ready_seen = false, hidden_until_ready = false;

  app.set_window_event_handler([&](shell::Window& w, shell::WindowEvent) {
    if (save_path.empty() || w.label() != "main") return;
    std::ofstream(save_path) << lib::window_geometry(settings, lib::read_window(w)).dump();
  });
  app.set_dispatcher([&](shell::Invocation& call) {
    if (call.command == "ui_ready") {
      if (auto* w = app.window("main")) {
        if (!ui_ready_seen) hidden_until_ready = !w->is_visible();
        w->show();
      }
      ui_ready_seen = true;
      call.reply.resolve(nullptr);
    } else if (call.command == "echo") {
      call.reply.resolve(call.args);
    } else if (call.command == "echo_async") {
      workers.emplace_back([reply = std::move(call.reply), args = call.args]() mutable { reply.resolve(args); });
    } else if (call.command == "drop") {
      shell::Reply dropped = std::move(call.reply);  // never answered
    } else if (call.command == "fail") {
      call.reply.reject(call.args.value("error", "boom"));
    } else if (call.command == "emit_from_worker") {
      workers.emplace_back([reply = std::move(call.reply), args = call.args, emitter]() mutable {
        auto sent = emitter.emit(args.value("name", ""), args.value("payload", nlohmann::json()));
        reply.resolve(sent.has_value());
      });
    } else if (call.command == "window_state") {
      auto* w = app.window(call.args.value("label", "main"));
      auto state = w ? window_state(*w) : nlohmann::json(nullptr);
      if (w) state["hiddenUntilReady"] = hidden_until_ready;
      call.reply.resolve(state);
    } else {
      return false;
    }
    return true;
  });

  auto ran = app.run([&](shell::Application& a) -> Result<void> {
    auto window = lib::create_main_window(a, settings);
    if (!window) return tl::unexpected(window.error());
    return {};
  });
  workers.clear();
  if (!ran) {
    std::fprintf(stderr, "shell_test_app: %s\n", ran.error().full_text().c_str());
    return 1;
  }
  std::printf("shell_test_app: exit 0\n");
  return 0;
}
