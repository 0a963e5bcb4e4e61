#include "app/launch_handlers.h"

#include <pthread.h>

#include <thread>

#include "records/records.h"
#include "engine/engine.h"
#include "link/service.h"
#include "shell/shell.h"
#include "state/state.h"

namespace lib {

LaunchHandlers launch_handlers(shell::Application& app, std::shared_ptr<AppState> st) {
  return {
      .handle_link_arg = [](std::span<const std::string> args, const std::filesystem::path& cwd) {
        suite::link::handle_link_arg(args, cwd);
      },
      .forward_open_link = [](const std::string& link) { suite::link::forward_open_link(link); },
      .import_ics = [st](const std::string& text) -> Result<nlohmann::json> {
        auto preview = st->engine->import_ics(text, "file");
        if (!preview) return forward_error(preview);
        return commands::import_preview_json(*preview);
      },
      .emit = [emitter = app.emitter()](std::string_view name, const nlohmann::json& payload) {
        (void)emitter.emit(name, payload);  // a page between loads misses it, like every event
      },
      // A short-lived thread of its own: the work holds the state and the
      // emitter it needs, both safe from any thread.
      .run_aside = [](std::function<void()> work) {
        std::thread([work = std::move(work)] {
          pthread_setname_np(pthread_self(), "zumbrelcal-ics");
          work();
        }).detach();
      },
  };
}

}  // namespace lib
