// single_instance_app: the start-up road of a second start, with the real
// single-instance guard, activation-token forwarding and window raising,
// and the launch-argument handling with recording neighbours in place of
// the link and the engine.
//
//   single_instance_app RECORD [arguments...]
//
// Appends one JSON line to RECORD for each thing the arguments reach:
// {"link_args": [...]}, {"open_link": "..."}, {"event": "import",
// "payload": {...}} and, for a second start, {"present": token or null,
// "visible": bool}. The import stands in for the engine's: its preview
// counts the VEVENTs of the text.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window/activation_token.h"
#include "app/launch_args.h"
#include "app/lib.h"
#include "window/main_window.h"
#include "window/present_window.h"
#include "shell/shell.h"
#include "window/single_instance.h"

namespace {

void record(const std::string& path, const nlohmann::json& line) {
  std::ofstream(path, std::ios::app) << line.dump() << "\n" << std::flush;
}

lib::LaunchHandlers recording_handlers(const std::string& path) {
  return {
      .handle_link_arg = [path](std::span<const std::string> args, const std::filesystem::path&) {
        record(path, {{"link_args", std::vector<std::string>(args.begin(), args.end())}});
      },
      .forward_open_link = [path](const std::string& link) { record(path, {{"open_link", link}}); },
      .import_ics = [](const std::string& text) -> Result<nlohmann::json> {
        std::size_t count = 0;
        for (auto at = text.find("BEGIN:VEVENT"); at != std::string::npos; at = text.find("BEGIN:VEVENT", at + 1))
          ++count;
        if (count == 0) return tl::unexpected(CoreError::message("no hay eventos"));
        return nlohmann::json{{"kind", "events"}, {"inviteId", nullptr}, {"events", nlohmann::json::array()},
                              {"count", count}};
      },
      .emit = [path](std::string_view name, const nlohmann::json& payload) {
        record(path, {{"event", name}, {"payload", payload}});
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> args(argv, argv + argc);
  const std::string record_path = args[1];

  if (front::forward_activation_token(lib::kAppId, args)) return 0;
  const std::string cwd = single_instance::current_dir_text();
  auto claimed = single_instance::claim(lib::kAppId, args, cwd);
  if (!claimed) {
    std::fprintf(stderr, "single_instance_app: %s\n", claimed.error().full_text().c_str());
    return 3;
  }
  if (std::holds_alternative<single_instance::HandedOver>(*claimed)) return 0;

  auto created = shell::Application::create({.app_name = "zumbrelcalendar", .asset_prefix = "/com/ostrelsystems/calendar/ui"});
  if (!created) return 1;
  auto& app = **created;
  const auto handlers = recording_handlers(record_path);
  lib::PresentWindow present = [record_path](shell::Window& w, const std::optional<std::string>& token) {
    front::present_window(w, token);
    record(record_path, {{"present", token ? nlohmann::json(*token) : nlohmann::json()}, {"visible", w.is_visible()}});
  };
  app.add_plugin(single_instance::plugin(
      std::move(std::get<std::unique_ptr<single_instance::Guard>>(*claimed)),
      [&](shell::Application& a, std::vector<std::string> second_args, std::string second_cwd) {
        lib::on_second_instance(a, handlers, present, second_args, second_cwd);
      }));
  auto ran = app.run([&](shell::Application& a) -> Result<void> {
    front::init();
    auto window = lib::create_main_window(a, nlohmann::json::object());
    if (!window) return tl::unexpected(window.error());
    // What ui_ready does once the page has loaded.
    lib::handle_launch_args(handlers, args, cwd);
    return {};
  });
  return ran ? 0 : 1;
}
