/*
 * Passes the application's version and data folder to the suggestion module, which validates,
 * sends or queues; nothing is decided here beyond decoding the request.
 */
#include "commands/suggest_commands.h"

#include "state/product.h"
#include "suggest/suggest.h"

namespace commands::suggestion {

Answer info(const Context&, const Args&) {
  // In its field order, version first, unlike the generic records.
  return suggest::info(lib::kVersion);
}

Answer send(const Context& ctx, const Args& args) {
  auto req = args.suggestion("req");
  if (!req) return forward_error(req);
  const suggest::Sender sender = [](const std::string& url, const std::string& body) {
    return suggest::post_blocking(url, body);
  };
  // The sender is passed in, so the module does its posting through this blocking call.
  auto answer = suggest::send_or_queue(ctx.st->data_dir, std::move(*req), lib::kVersion, sender);
  if (!answer) return forward_error(answer);
  return nlohmann::json(std::move(*answer));
}

}  // namespace commands::suggestion
