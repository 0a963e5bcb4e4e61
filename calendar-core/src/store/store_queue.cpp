// store_queue.cpp: the operations on `outbox`, `trash`, `invites` and
// `journal`: small queues and logs whose contents the engine decides.
#include "store/store.h"

#include "store/store_document.h"
#include "store/store_internal.h"

namespace {

using store_detail::execute;
using store_detail::in_scope;
using store_detail::query;
using store_detail::query_one;

// 2,592,000 seconds, subtracted from impl_->now() in put_trash. With now at 10,000,000 the cutoff
// is 7,408,000: an item deleted at 7,407,999 goes, one deleted at 7,408,000 stays.
constexpr std::int64_t kTrashKeepSeconds = 30 * 86'400;
// Applied as a distance between ids, not as a count of rows. Pushing id 250 deletes ids up to 50;
// for ids up to 200 the bound is zero or less and the prune finds nothing. Steps already taken
// leave gaps, so fewer rows than this may remain.
constexpr std::int64_t kJournalRows = 200;

// Columns are read by position, so the SELECT lists in outbox and outbox_entry must both keep this
// order. The payload is left out of them; outbox_kept_text fetches it for one entry.
OutboxEntry read_outbox_entry(const sqlite::Statement& r) {
  return OutboxEntry{r.column_int64(0),
                     r.column_text(1),
                     r.column_text(2),
                     store::outbox_op(r.column_view(3)),
                     r.column_optional_text(4),
                     r.column_int64(5),
                     r.column_optional_text(6)};
}

// Follows the SELECT in trash_items, where deleted_at comes before reason. The ics text is not
// part of a listing; take_trash_item hands it over.
TrashItem read_trash_item(const sqlite::Statement& r) {
  return TrashItem{r.column_int64(0), r.column_text(1), r.column_text(2),
                   r.column_text(3),  r.column_int64(4), r.column_text(5)};
}

// Tied by position to the SELECT in invites; a column added or moved there must be moved here too.
Invite read_invite(const sqlite::Statement& r) {
  return Invite{r.column_text(0),  r.column_text(1), r.column_text(2),         r.column_text(3),
                r.column_int64(4), r.column_text(5), r.column_optional_text(6)};
}

}  // namespace

// ---- outbox ----

Result<std::int64_t> Store::outbox_count() {
  auto lock = impl_->lock();
  auto count = query_one<std::int64_t>(
      impl_->db, "SELECT COUNT(*) FROM outbox", [](const sqlite::Statement& r) { return r.column_int64(0); });
  if (!count) return forward_error(count);
  // COUNT(*) yields a row even for an empty table, so the fallback only unwraps the optional. A
  // failed query has already returned as an error and is not reported as 0.
  return count->value_or(0);
}

// Keeps one waiting entry per calendar_id and remote_id, the latest. The replacement is a new row
// whose INSERT names neither attempts nor last_error, so an entry that had failed three times does
// not hand that count on.
Result<void> Store::queue_outbox(std::string_view calendar_id, std::string_view remote_id, OutboxOp op,
                                 const std::optional<std::string>& etag, std::string_view kept_text) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope (ST2): a failed insert must not leave the object with its old
  // entry deleted and no new one, a change that would never be pushed.
  return in_scope(*impl_, [&]() -> Result<void> {
    // Matching no row is success, so an object's first change takes the same path as a later one.
    if (auto r = execute(db, "DELETE FROM outbox WHERE calendar_id=? AND remote_id=?", calendar_id, remote_id); !r) {
      return r;
    }
    return execute(db, "INSERT INTO outbox(calendar_id,remote_id,op,etag,payload,created) VALUES(?,?,?,?,?,?)",
                   calendar_id, remote_id, store::text_of(op), etag, std::string(kept_text), impl_->now());
  });
}

// An unknown id and an entry with an empty payload both give an empty string. A caller that must
// tell them apart can ask outbox_entry.
Result<std::string> Store::outbox_kept_text(std::int64_t entry_id) {
  auto lock = impl_->lock();
  auto found = query_one<std::string>(impl_->db, "SELECT payload FROM outbox WHERE id=?",
                                      [](const sqlite::Statement& r) { return r.column_text(0); }, entry_id);
  if (!found) return forward_error(found);
  return found->value_or(std::string());
}

// Entries come in ascending id order. No calendar_id means all calendars, while an empty string is
// still a filter and matches only rows whose calendar_id is empty.
Result<std::vector<OutboxEntry>> Store::outbox(std::optional<std::string_view> calendar_id) {
  auto lock = impl_->lock();
  constexpr const char* kSelect = "SELECT id,calendar_id,remote_id,op,etag,attempts,last_error FROM outbox";
  if (calendar_id) {
    return query<OutboxEntry>(impl_->db, std::string(kSelect) + " WHERE calendar_id=? ORDER BY id",
                              read_outbox_entry, *calendar_id);
  }
  return query<OutboxEntry>(impl_->db, std::string(kSelect) + " ORDER BY id", read_outbox_entry);
}

// Takes no lock itself: outbox() locks for its query and has released by the time the ids are
// moved out. The result is a snapshot in the same id order.
Result<std::vector<std::string>> Store::outbox_remote_ids(std::string_view calendar_id) {
  auto entries = outbox(calendar_id);
  if (!entries) return forward_error(entries);
  std::vector<std::string> ids;
  ids.reserve(entries->size());
  for (OutboxEntry& e : *entries) ids.push_back(std::move(e.remote_id));
  return ids;
}

Result<std::optional<OutboxEntry>> Store::outbox_entry(std::int64_t entry_id) {
  auto lock = impl_->lock();
  return query_one<OutboxEntry>(impl_->db,
                                "SELECT id,calendar_id,remote_id,op,etag,attempts,last_error FROM outbox WHERE id=?",
                                read_outbox_entry, entry_id);
}

// The entry stays queued. The count is raised inside the UPDATE, so 2 becomes 3 without a separate
// read, and the new text replaces the previous error. An unknown id changes nothing and still
// succeeds.
Result<void> Store::outbox_failed(std::int64_t entry_id, std::string_view error) {
  // A failure's text may quote a server's answer.
  std::string repaired;
  const std::string_view text = store_document::as_utf8(error, repaired);
  auto lock = impl_->lock();
  return execute(impl_->db, "UPDATE outbox SET attempts=attempts+1, last_error=? WHERE id=?", text, entry_id);
}

Result<void> Store::delete_outbox_entry(std::int64_t entry_id) {
  auto lock = impl_->lock();
  return execute(impl_->db, "DELETE FROM outbox WHERE id=?", entry_id);
}

// ---- trash ----

Result<void> Store::take_trash_copies(std::string_view calendar_id, std::string_view bytes, TrashReason reason) {
  // Trash texts were stored repaired: compare with the repaired text.
  std::string repaired;
  const std::string_view ics = store_document::as_utf8(bytes, repaired);
  auto lock = impl_->lock();
  // Removes every row that matches, so identical copies go together, and the caller is not told
  // how many there were. The reason must match too: the same text trashed for another reason
  // stays.
  return execute(impl_->db, "DELETE FROM trash WHERE calendar_id=? AND reason=? AND ics=?", calendar_id,
                 store::text_of(reason), ics);
}

// The text is parsed to fill the uid and summary columns, which lets trash_items list without
// reading any ics. Text that cannot be parsed is returned as an error before the database is
// touched.
Result<std::int64_t> Store::put_trash(std::string_view calendar_id, std::string_view bytes, TrashReason reason) {
  std::string repaired;
  const std::string_view ics = store_document::as_utf8(bytes, repaired);
  // Parsed before the lock, like put_object (ST3).
  auto document = impl_->read_document(ics);
  if (!document) return forward_error(document);
  const store_document::Identity identity = store_document::identity_of(**document);

  // Held until the function returns, past the end of the scope. It also keeps another insert on
  // this connection from coming between the INSERT and last_insert_rowid.
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope (ST2): a failed purge must not leave an item the caller was
  // told was not stored.
  return in_scope(*impl_, [&]() -> Result<std::int64_t> {
    if (auto r = execute(db, "INSERT INTO trash(calendar_id,uid,summary,ics,deleted_at,reason) VALUES(?,?,?,?,?,?)",
                         calendar_id, identity.uid, identity.summary, ics, impl_->now(), store::text_of(reason));
        !r) {
      return forward_error(r);
    }
    const std::int64_t id = db.last_insert_rowid();
    // Items exactly 30 days old stay; the clock is read again, as time passed.
    if (auto r = execute(db, "DELETE FROM trash WHERE deleted_at < ?", impl_->now() - kTrashKeepSeconds); !r) {
      return forward_error(r);
    }
    return id;
  });
}

// Latest deletion first. Reading does not purge, so an item older than 30 days can still be listed
// until a purge runs.
Result<std::vector<TrashItem>> Store::trash_items() {
  auto lock = impl_->lock();
  return query<TrashItem>(impl_->db,
                          "SELECT id,calendar_id,uid,summary,deleted_at,reason FROM trash ORDER BY deleted_at DESC",
                          read_trash_item);
}

Result<std::optional<TrashedObject>> Store::take_trash_item(std::int64_t id) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // The item goes only together with the read of its text: a failure leaves
  // it in the trash (ST2).
  return in_scope(*impl_, [&]() -> Result<std::optional<TrashedObject>> {
    auto item = query_one<TrashedObject>(
        db, "SELECT calendar_id, ics FROM trash WHERE id=?",
        [](const sqlite::Statement& r) { return TrashedObject{r.column_text(0), r.column_text(1)}; }, id);
    // A failed read and an unknown id both leave here unchanged, the first as an error, the second
    // as an empty optional, with nothing deleted.
    if (!item || !*item) return item;
    if (auto r = execute(db, "DELETE FROM trash WHERE id=?", id); !r) return forward_error(r);
    return item;
  });
}

// ---- invitations ----

Result<void> Store::put_invite(const Invite& i) {
  // Two buffers, because both repaired views must stay valid until the statement has run.
  std::string repaired_uid, repaired_ics;
  const std::string_view uid = store_document::as_utf8(i.uid, repaired_uid);
  const std::string_view ics = store_document::as_utf8(i.ics, repaired_ics);
  auto lock = impl_->lock();
  // On a known id, uid and received keep their first values. An invite stored with received 100
  // and put again with 200 still sorts at 100, while its state and responded are overwritten,
  // including an answer set by set_invite_state.
  return execute(impl_->db,
                 "INSERT INTO invites(id,uid,ics,source,received,state,responded) VALUES(?,?,?,?,?,?,?) "
                 "ON CONFLICT(id) DO UPDATE SET ics=excluded.ics,source=excluded.source,state=excluded.state,"
                 "responded=excluded.responded",
                 i.id, uid, ics, i.source, i.received, i.state, i.responded);
}

Result<std::vector<Invite>> Store::invites() {
  auto lock = impl_->lock();
  return query<Invite>(impl_->db,
                       "SELECT id,uid,ics,source,received,state,responded FROM invites ORDER BY received DESC",
                       read_invite);
}

// The answer is written along with the state every time, so passing none does not preserve an
// earlier one. An unknown id succeeds without changing a row.
Result<void> Store::set_invite_state(std::string_view id, std::string_view state,
                                     const std::optional<std::string>& answer) {
  auto lock = impl_->lock();
  return execute(impl_->db, "UPDATE invites SET state=?, responded=? WHERE id=?", state, answer, id);
}

// ---- journal ----

Result<std::int64_t> Store::push_journal(std::string_view label, const std::vector<JournalEntry>& entries) {
  // Serialised before the lock, so a list that cannot be written fails without holding up other
  // callers or leaving a row.
  auto json = journal_entry::write_list(entries);
  if (!json) return forward_error(json);

  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope (ST2): a failed prune must not leave a row the caller was told
  // was not written.
  return in_scope(*impl_, [&]() -> Result<std::int64_t> {
    if (auto r = execute(db, "INSERT INTO journal(ts,label,entries) VALUES(?,?,?)", impl_->now(), label, *json); !r) {
      return forward_error(r);
    }
    const std::int64_t id = db.last_insert_rowid();
    // Ids id-199 .. id remain: the newest 200 at most.
    if (auto r = execute(db, "DELETE FROM journal WHERE id <= ?", id - kJournalRows); !r) {
      return forward_error(r);
    }
    return id;
  });
}

// Taking consumes the step: a second call with the same id gets an empty optional, just as for an
// id already pruned by push_journal. Only a failed read, parse or delete is an error.
Result<std::optional<JournalStep>> Store::take_journal(std::int64_t id) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // The row goes only once its entries were read: an unreadable row stays,
  // reported, instead of vanishing with the undo it held (ST2).
  return in_scope(*impl_, [&]() -> Result<std::optional<JournalStep>> {
    using Row = std::pair<std::string, std::string>;
    auto row = query_one<Row>(
        db, "SELECT label, entries FROM journal WHERE id=?",
        [](const sqlite::Statement& r) { return Row(r.column_text(0), r.column_text(1)); }, id);
    if (!row) return forward_error(row);
    if (!*row) return std::optional<JournalStep>();
    // Parsed before the DELETE below; swapping the two would make keeping an unreadable row depend
    // on the scope undoing the deletion.
    auto entries = journal_entry::read_list((*row)->second);
    if (!entries) return forward_error(entries);
    if (auto r = execute(db, "DELETE FROM journal WHERE id=?", id); !r) return forward_error(r);
    return std::optional<JournalStep>(JournalStep{std::move((*row)->first), std::move(*entries)});
  });
}
