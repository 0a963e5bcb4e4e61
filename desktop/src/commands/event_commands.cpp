#include "commands/event_commands.h"

#include "commands/body.h"
#include "commands/errors.h"
#include "records/records.h"
#include "base/text.h"

namespace commands::event {

using body::engine;
using body::failed;

namespace {

// The answer of a change: its error text, or null after announcing it.
Answer announced(const Context& ctx, const Result<void>& done) {
  if (!done) return failed(done);
  notify_changed(ctx.app);
  return nullptr;
}

// The answer of a journalled change: its error text, or the journal id
// after announcing it.
Answer journalled(const Context& ctx, const Result<std::int64_t>& journal) {
  if (!journal) return failed(journal);
  notify_changed(ctx.app);
  return *journal;
}

}  // namespace

Answer instances(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.exact_instant("from"), args.exact_instant("to"));
  if (!decoded) return forward_error(decoded);
  const auto [from, to] = *decoded;
  // Occurrences start and end on whole seconds, so the window [from, to)
  // overlaps one exactly when [floor(from), ceil(to)) does: a `to` of
  // 09:00:00.500 still takes an event that starts at 09:00:00.
  auto list = engine(ctx).instances(std::chrono::floor<std::chrono::seconds>(from),
                                    std::chrono::ceil<std::chrono::seconds>(to));
  if (!list) return failed(list);
  return WrittenJson{instances_text(*list)};
}

Answer detail(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.id("objectId"), args.occurrence("rid"));
  if (!decoded) return forward_error(decoded);
  const auto& [object_id, rid] = *decoded;
  auto shown = engine(ctx).event_detail(object_id, rid);
  if (!shown) return failed(shown);
  return detail_json(*shown);
}

Answer search(const Context& ctx, const Args& args) {
  auto q = args.text("q");
  if (!q) return forward_error(q);
  // One byte or less (an empty query, a single ASCII letter) would match
  // nearly every event: answered without reaching the store.
  if (text::trim(*q).size() <= 1) return nlohmann::json::array();
  auto list = engine(ctx).search(*q);
  if (!list) return failed(list);
  return WrittenJson{instances_text(*list)};
}

Answer create(const Context& ctx, const Args& args) {
  auto draft = args.draft("draft");
  if (!draft) return forward_error(draft);
  auto created = engine(ctx).create_event(*draft);
  if (!created) return failed(created);
  notify_changed(ctx.app);
  // The front end offers Undo with the journal id.
  return nlohmann::json{{"journal", created->journal_id}, {"objectId", created->object_id}};
}

Answer update(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.id("objectId"), args.occurrence("rid"), args.scope("scope"), args.draft("draft"));
  if (!decoded) return forward_error(decoded);
  const auto& [object_id, rid, scope, draft] = *decoded;
  return journalled(ctx, engine(ctx).update_event(object_id, rid, scope, draft));
}

Answer remove(const Context& ctx, const Args& args) {
  auto decoded = decode_all(args.id("objectId"), args.occurrence("rid"), args.scope("scope"));
  if (!decoded) return forward_error(decoded);
  const auto& [object_id, rid, scope] = *decoded;
  return journalled(ctx, engine(ctx).delete_event(object_id, rid, scope));
}

Answer undo(const Context& ctx, const Args& args) {
  auto journal = args.id("journal");
  if (!journal) return forward_error(journal);
  return announced(ctx, engine(ctx).undo(*journal));
}

Answer trash_list(const Context& ctx, const Args&) {
  auto items = engine(ctx).trash_items();
  if (!items) return failed(items);
  return trash_json(*items);
}

Answer trash_restore(const Context& ctx, const Args& args) {
  auto id = args.id("id");
  if (!id) return forward_error(id);
  return announced(ctx, engine(ctx).trash_restore(*id));
}

}  // namespace commands::event
