#include "launch_handlers.h"

#include <algorithm>

#include "commands/records.h"
#include "engine.h"
#include "link/service.h"
#include "log.h"
#include "shell/shell.h"
#include "state.h"

namespace lib {

LaunchHandlers launch_handlers(shell::Application& app, std::shared_ptr<AppState> st) {
  const auto log = zlog::module("zentcal::lib");
  return {
      // The suite link's hand-off (link::handle_link_arg) is not in this
      // build: what would go to it is logged, not lost quietly.
      .handle_link_arg =
          [log](std::span<const std::string> args) {
            if (std::find(args.begin(), args.end(), "--link") != args.end())
              log->warn("--link: el enlace de la suite no está en esta versión");
          },
      .forward_open_link = [](const std::string& link) { suite::link::forward_open_link(link); },
      .import_ics = [st](const std::string& text) -> Result<nlohmann::json> {
        auto preview = st->engine->import_ics(text, "file");
        if (!preview) return tl::unexpected(std::move(preview.error()));
        return commands::import_preview_json(*preview);
      },
      .emit = [emitter = app.emitter()](std::string_view name, const nlohmann::json& payload) {
        (void)emitter.emit(name, payload);  // a page between loads misses it, like every event
      },
  };
}

}  // namespace lib
