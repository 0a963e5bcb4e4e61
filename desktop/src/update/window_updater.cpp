/*
 * Connects an updater's state changes to the page: each change runs the listener, which sends the
 * current state as JSON text.
 */
#include "update/window_updater.h"

#include <cstdlib>

#include "background/events.h"
#include "background/vault_events.h"

namespace update {

// Calling status() takes the state lock, so this must run after set_status has released it; that
// mutex is not recursive.
void emit_state_event(const Updater& updater, const background::EventCell& cell) {
  if (!cell.is_set()) return;
  (void)cell.emit_text("update", to_json(updater.status()).dump());
}

std::shared_ptr<Updater> window_updater(const std::filesystem::path& data_dir, const std::string& version,
                                        const std::optional<std::string>& kind) {
  // An unset variable must become nullopt first, since a std::string cannot be built from a null
  // pointer.
  const char* feed = std::getenv("ZENTCAL_UPDATE_FEED");
  Updater::Options options{.feed_url = choose_feed_url(feed ? std::optional<std::string>(feed) : std::nullopt,
                                                       builtin_feed_url()),
                           .keys = builtin_keys(),
                           .fetch = {},
                           .clock = {}};
  return Updater::create(data_dir, version, kind,
                         [](const Updater& u) { emit_state_event(u, lib::app_handle_cell()); }, std::move(options));
}

}  // namespace update
