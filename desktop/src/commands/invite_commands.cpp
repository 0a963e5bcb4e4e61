/*
 * Each handler decodes its arguments, makes one engine call and turns the result into JSON,
 * leaving at the first failure. The three that change something call notify_changed only after the
 * engine has succeeded, so a refused request announces nothing; the listing never announces.
 */
#include "commands/invite_commands.h"

#include "commands/body.h"
#include "commands/errors.h"
#include "records/records.h"
#include "engine/engine.h"
#include "link/handoffs.h"

namespace commands::invite {

using body::engine;
using body::failed;

namespace {

using nlohmann::json;

}  // namespace

Answer invitations(const Context& ctx, const Args& args) {
  auto include_answered = args.flag("includeAnswered");
  if (!include_answered) return forward_error(include_answered);
  auto list = engine(ctx).invitations(*include_answered);
  if (!list) return failed(list);
  json out = json::array();
  for (const InvitationView& view : *list) out.push_back(invitation_json(view));
  return out;
}

Answer respond(const Context& ctx, const Args& args) {
  // All four arguments are decoded before the engine is touched, so a bad one leaves the
  // invitation unanswered. Only `addTo` may be absent.
  auto decoded = decode_all(args.text("inviteId"), args.partstat("partstat"), args.text("comment"),
                            args.optional_text("addTo"));
  if (!decoded) return forward_error(decoded);
  const auto& [invite_id, partstat, comment, add_to] = *decoded;
  auto outcome = engine(ctx).respond(invite_id, partstat, comment, add_to);
  if (!outcome) return failed(outcome);
  notify_changed(ctx.app);
  // `mailInstalled` is asked for after the answer is recorded and only reported: without a mail
  // application the answer still stands.
  return json{{"outcome", respond_outcome_json(*outcome)},
              {"mailInstalled", suite::link::can_deliver("mail", "mail.compose")}};
}

Answer respond_event(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.id("objectId"), args.occurrence("rid"), args.partstat("partstat"));
  if (!decoded) return forward_error(decoded);
  const auto& [object_id, rid, partstat] = *decoded;
  // This command takes no comment from the caller, so the engine gets an empty one.
  auto outcome = engine(ctx).respond_event(object_id, rid, partstat, std::string());
  if (!outcome) return failed(outcome);
  notify_changed(ctx.app);
  return respond_outcome_json(*outcome);
}

Answer dismiss_invite(const Context& ctx, const Args& args) {
  auto invite_id = args.text("inviteId");
  if (!invite_id) return forward_error(invite_id);
  if (auto dismissed = engine(ctx).dismiss_invite(*invite_id); !dismissed) return failed(dismissed);
  notify_changed(ctx.app);
  return nullptr;
}

}  // namespace commands::invite
