/*
 * Answers through `call.reply` instead of a return value, because the dialog may finish after this
 * function has returned.
 */
#include "commands/pick_commands.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "commands/args.h"
#include "window/pickers.h"

namespace commands {

void pick_paths(const Context& ctx, shell::Invocation& call) {
  const Args args(call.command, call.args);
  auto value = args.patch("req");
  if (!value) return call.reply.reject(value.error());
  auto req = pickers::pick_req_from_json(*value);
  if (!req) {
    return call.reply.reject(
        fmt::format("invalid args `req` for command `{}`: {}", call.command, req.error().full_text()));
  }
  if (!ctx.app.pick) return call.reply.resolve(nlohmann::json::array());
  // The reply waits in the callback; the dialog calls it exactly once.
  auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
  // The callback shares ownership of the reply because a std::function must be copyable.
  // `call.reply` is moved from by now, so every rejection has to come before that move.
  ctx.app.pick(call.window_label, *req, [reply](std::vector<std::string> paths) {
    reply->resolve(nlohmann::json(std::move(paths)));
  });
}

}  // namespace commands
