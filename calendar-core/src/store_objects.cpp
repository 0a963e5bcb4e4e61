// store_objects.cpp: the operations on `objects`, the window query, search
// and the parse cache.
#include "store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "content_hash.h"
#include "ical.h"
#include "store_document.h"
#include "store_internal.h"
#include "text.h"

namespace {

using store_detail::execute;
using store_detail::in_scope;
using store_detail::kObjectColumns;
using store_detail::query;
using store_detail::query_one;
using store_detail::read_object_row;

constexpr std::int64_t kDaySeconds = 86'400;

std::string object_query(std::string_view where) { return fmt::format("SELECT {} FROM objects {}", kObjectColumns, where); }

std::int64_t unix_seconds(tz::Instant t) { return t.time_since_epoch().count(); }

// ---- search ----

// Content lines joined again: a line break followed by a blank or a tab
// continues the previous line (LF or CR LF, as the reader accepts).
std::string unfold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' && i + 2 < s.size() && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
      i += 2;
      continue;
    }
    if (c == '\n' && i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t')) {
      i += 1;
      continue;
    }
    out += c;
  }
  return out;
}

// The object's text as a person reads it, ASCII letters in lower case:
// unfolded first, so that an escape split by a fold is still undone.
std::string visible_folded_text(std::string_view ics) {
  std::string visible = ical::unescape_text(unfold(ics));
  for (char& c : visible) c = text::ascii_lower(c);
  return visible;
}

std::string_view value_text(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// SQL: visible_text_contains(ics, needle) is 1 when the readable text of ics
// holds needle, ASCII letters compared without case, as LIKE compares them.
void visible_text_contains(sqlite3_context* context, int, sqlite3_value** argv) {
  const std::string needle = text::to_ascii_lower(value_text(argv[1]));
  const bool found = visible_folded_text(value_text(argv[0])).find(needle) != std::string::npos;
  sqlite3_result_int(context, found ? 1 : 0);
}

// The search text with the LIKE wildcards taken out, so they match nothing
// special (nor themselves).
std::string without_wildcards(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '%' && c != '_') out += c;
  }
  return out;
}

}  // namespace

namespace store_detail {

Result<void> register_search_function(sqlite::Connection& db) {
  return db.create_function("visible_text_contains", 2, visible_text_contains);
}

}  // namespace store_detail

Result<std::int64_t> Store::put_object(std::string_view calendar_id, std::string_view remote_id,
                                       const std::optional<std::string>& etag, std::string_view ics, Dirty dirty) {
  // Parsing, the span and the hash come before the lock (S3).
  auto document = store_document::read(ics);
  if (!document) return tl::unexpected(CoreError::context("objeto iCalendar ilegible", std::move(document.error())));
  const store_document::Identity identity = store_document::identity_of(**document);
  const store_document::Span span = store_document::span_of(**document, impl_->zone);
  const std::uint64_t hash = content_hash::of(ics);

  auto lock = impl_->lock();
  // One statement: the upsert hands back the id, so a failure cannot leave a
  // written row whose id the caller never learns.
  auto statement = impl_->db.prepare(
      "INSERT INTO objects(calendar_id,remote_id,uid,etag,ics,summary,first_start,last_end,recurring,dirty,updated) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(calendar_id,remote_id) DO UPDATE SET "
      "uid=excluded.uid,etag=excluded.etag,ics=excluded.ics,summary=excluded.summary,"
      "first_start=excluded.first_start,last_end=excluded.last_end,recurring=excluded.recurring,"
      "dirty=excluded.dirty,updated=excluded.updated RETURNING id");
  if (!statement) return tl::unexpected(std::move(statement.error()));
  statement->bind_all(calendar_id, remote_id, etag, ics, identity.uid, identity.summary, span.first_start,
                      span.last_end, span.recurring, dirty == Dirty::yes, impl_->now());
  auto row = statement->step();
  if (!row) return tl::unexpected(std::move(row.error()));
  const std::int64_t id = statement->column_int64(0);
  if (auto done = statement->run(); !done) return tl::unexpected(std::move(done.error()));

  impl_->cache.store(id, hash, std::move(*document));
  return id;
}

Result<void> Store::rename_object(std::string_view calendar_id, std::string_view old_remote_id,
                                  std::string_view new_remote_id, const std::optional<std::string>& etag,
                                  std::optional<std::uint64_t> pushed_hash) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope: the object and its queued entries move together (S2).
  return in_scope(*impl_, [&]() -> Result<void> {
    auto found = query_one<std::pair<std::int64_t, std::string>>(
        db, "SELECT id, ics FROM objects WHERE calendar_id=? AND remote_id=?",
        [](const sqlite::Statement& r) { return std::pair(r.column_int64(0), r.column_text(1)); }, calendar_id,
        old_remote_id);
    if (!found) return tl::unexpected(std::move(found.error()));
    if (!*found) return {};
    const auto& [id, ics] = **found;
    // Still dirty when the text changed while it was being pushed.
    const bool dirty = pushed_hash && content_hash::of(ics) != *pushed_hash;
    if (auto done = execute(db, "UPDATE objects SET remote_id=?, etag=?, dirty=? WHERE id=?", new_remote_id, etag,
                            dirty, id);
        !done) {
      return done;
    }
    if (new_remote_id == old_remote_id) return {};
    return execute(db, "UPDATE outbox SET remote_id=? WHERE calendar_id=? AND remote_id=?", new_remote_id,
                   calendar_id, old_remote_id);
  });
}

Result<std::optional<StoredObject>> Store::object_by_id(std::int64_t id) {
  auto lock = impl_->lock();
  return query_one<StoredObject>(impl_->db, object_query("WHERE id=?"), read_object_row, id);
}

Result<std::optional<StoredObject>> Store::object_by_remote_id(std::string_view calendar_id,
                                                               std::string_view remote_id) {
  auto lock = impl_->lock();
  return query_one<StoredObject>(impl_->db, object_query("WHERE calendar_id=? AND remote_id=?"), read_object_row,
                                 calendar_id, remote_id);
}

Result<std::vector<StoredObject>> Store::objects_by_uid(std::string_view uid) {
  auto lock = impl_->lock();
  return query<StoredObject>(impl_->db, object_query("WHERE uid=?"), read_object_row, uid);
}

Result<std::vector<StoredObject>> Store::objects_of_calendar(std::string_view calendar_id) {
  auto lock = impl_->lock();
  return query<StoredObject>(impl_->db, object_query("WHERE calendar_id=?"), read_object_row, calendar_id);
}

Result<std::vector<StoredObject>> Store::objects_in_range(std::span<const std::string> calendar_ids,
                                                          tz::Instant from, tz::Instant to) {
  if (calendar_ids.empty()) return std::vector<StoredObject>{};
  std::string placeholders;
  for (std::size_t i = 0; i < calendar_ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  const std::string sql = object_query(fmt::format(
      "WHERE calendar_id IN ({}) AND remote_id NOT LIKE 'series:%' AND first_start < ? AND "
      "(last_end IS NULL OR last_end >= ?)",
      placeholders));

  auto lock = impl_->lock();
  auto statement = impl_->db.prepare(sql);
  if (!statement) return tl::unexpected(std::move(statement.error()));
  int index = 0;
  for (const std::string& id : calendar_ids) statement->bind(++index, id);
  // A day of slack on each side; the exact overlap test is the caller's.
  statement->bind(++index, unix_seconds(to) + kDaySeconds);
  statement->bind(++index, unix_seconds(from) - kDaySeconds);
  return store_detail::collect<StoredObject>(*statement, read_object_row);
}

Result<std::map<std::string, std::optional<std::string>>> Store::etags(std::string_view calendar_id) {
  auto lock = impl_->lock();
  using Pair = std::pair<std::string, std::optional<std::string>>;
  auto rows = query<Pair>(
      impl_->db, "SELECT remote_id,etag FROM objects WHERE calendar_id=?",
      [](const sqlite::Statement& r) { return Pair(r.column_text(0), r.column_optional_text(1)); }, calendar_id);
  if (!rows) return tl::unexpected(std::move(rows.error()));
  return std::map<std::string, std::optional<std::string>>(std::make_move_iterator(rows->begin()),
                                                           std::make_move_iterator(rows->end()));
}

Result<void> Store::delete_object(std::string_view calendar_id, std::string_view remote_id) {
  auto lock = impl_->lock();
  auto deleted = query<std::int64_t>(
      impl_->db, "DELETE FROM objects WHERE calendar_id=? AND remote_id=? RETURNING id",
      [](const sqlite::Statement& r) { return r.column_int64(0); }, calendar_id, remote_id);
  if (!deleted) return tl::unexpected(std::move(deleted.error()));
  for (std::int64_t id : *deleted) impl_->cache.erase(id);
  return {};
}

Result<std::vector<StoredObject>> Store::search(std::string_view text, std::int64_t limit) {
  const std::string plain = without_wildcards(text);
  const std::string pattern = "%" + plain + "%";
  auto lock = impl_->lock();
  return query<StoredObject>(impl_->db,
                             object_query("WHERE summary LIKE ?1 OR visible_text_contains(ics, ?2) "
                                          "ORDER BY first_start DESC LIMIT ?3"),
                             read_object_row, pattern, plain, limit);
}

std::shared_ptr<const VCalendar> Store::parsed(const StoredObject& object) {
  // No connection lock: the row is the caller's copy (S3).
  return impl_->cache.get(object.id, object.ics, [](std::string_view ics) -> store_document::DocumentPtr {
    auto document = store_document::read(ics);
    return document ? std::move(*document) : nullptr;
  });
}
