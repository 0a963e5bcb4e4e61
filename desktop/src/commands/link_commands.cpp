/*
 * Thin JSON wrappers over the suite-link service; only `take` changes the queue, the listings
 * merely read it.
 */
#include "commands/link_commands.h"

#include "link/apps_list.h"
#include "link/service.h"

namespace commands::link {

Answer apps(const Context&, const Args&) { return nlohmann::json(suite::link::list_apps()); }

Answer pending(const Context&, const Args&) { return nlohmann::json(suite::link::pending_list()); }

Answer take(const Context&, const Args& args) {
  auto id = args.text("id");
  if (!id) return forward_error(id);
  auto entry = suite::link::take_pending(*id);
  // An id that is not waiting gives null, not an error.
  return entry ? std::move(*entry) : nlohmann::json(nullptr);
}

}  // namespace commands::link
