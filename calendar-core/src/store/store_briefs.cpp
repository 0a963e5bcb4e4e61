// store_briefs.cpp: the listing briefs of `objects`. A brief is a short
// iCalendar text of one object, made by the engine (Store::BriefMaker),
// from which a window listing builds the same records as from the object's
// whole text. The first listing after the program starts reads the brief of
// each object in the window instead of its text: briefs are a fifth of the
// size and lie together by calendar and first start, so the window's rows
// take a few hundred pages in sequence instead of thousands of pages spread
// over the whole table.
//
// objects_brief holds, per object, the brief of its text as it is now (an
// empty brief: the object has none, its text is read), keyed as the window
// reads them: by calendar, then short spans before long ones (a series is
// in many windows, a single event in few: ObjectIndex::long_span), then
// first start. Rows without one are listed in objects_brief_pending, and
// fill_briefs makes theirs a few at a time, outside the writes that left
// them. Invariants:
//   B1  a brief row names an object with that calendar and first start whose
//       text has the row's hash and has not changed since the brief was made;
//   B2  an object has a brief row or is pending, never both, never neither.
// The stored triggers keep both for every writer, this process or another:
// any write that changes what a brief was made from drops the brief and
// leaves the object pending.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bookkeeping.h"
#include "base/content_hash.h"
#include "store/store_document.h"
#include "store/store_internal.h"

namespace {

using store_detail::execute;
using store_detail::query;
using store_detail::query_one;

constexpr const char* kTable =
    "CREATE TABLE objects_brief(calendar_id TEXT NOT NULL, long_span INTEGER NOT NULL, first_start INTEGER NOT NULL, "
    "id INTEGER NOT NULL, hash INTEGER NOT NULL, uid TEXT NOT NULL, brief TEXT NOT NULL, "
    "PRIMARY KEY(calendar_id, long_span, first_start, id)) WITHOUT ROWID";
constexpr const char* kPending = "CREATE TABLE objects_brief_pending(id INTEGER PRIMARY KEY)";

// ObjectIndex::long_span of a row's columns.
#define ZC_LONG_SPAN(row) "(" row ".last_end IS NULL OR " row ".last_end - " row ".first_start > 604800)"

#define ZC_DROP_OLD_BRIEF                                                                                      \
  "DELETE FROM objects_brief WHERE calendar_id = old.calendar_id AND long_span = " ZC_LONG_SPAN("old")        \
  " AND first_start = old.first_start AND id = old.id; DELETE FROM objects_brief_pending WHERE id = old.id; "

// As sqlite_master keeps them: one that differs or is missing makes every
// brief be made again.
constexpr const char* kTriggers[] = {
    "CREATE TRIGGER objects_brief_insert AFTER INSERT ON objects BEGIN "
    "INSERT OR IGNORE INTO objects_brief_pending(id) VALUES (new.id); END",
    "CREATE TRIGGER objects_brief_delete AFTER DELETE ON objects BEGIN " ZC_DROP_OLD_BRIEF "END",
    "CREATE TRIGGER objects_brief_update AFTER UPDATE OF id, calendar_id, remote_id, uid, ics, first_start, "
    "last_end ON objects BEGIN " ZC_DROP_OLD_BRIEF "INSERT OR IGNORE INTO objects_brief_pending(id) VALUES (new.id); END",
};

#undef ZC_DROP_OLD_BRIEF

constexpr const char* kPutBrief =
    "INSERT OR REPLACE INTO objects_brief(calendar_id, long_span, first_start, id, hash, uid, brief) SELECT "
    "calendar_id, " ZC_LONG_SPAN("objects") ", first_start, id, ?, uid, ? FROM objects WHERE id = ? AND "
    "calendar_id = ? AND first_start = ? AND uid = ? AND ics = ? AND EXISTS (SELECT 1 FROM objects_brief_pending "
    "WHERE id = objects.id)";
// Pending no more once its brief stands; a row written since the read
// stays pending for a later step (B1).
constexpr const char* kBriefMade =
    "DELETE FROM objects_brief_pending WHERE id = ?1 AND EXISTS (SELECT 1 FROM objects o JOIN objects_brief b ON "
    "b.calendar_id = o.calendar_id AND b.long_span = " ZC_LONG_SPAN("o") " AND b.first_start = o.first_start AND "
    "b.id = o.id WHERE o.id = ?1)";

#undef ZC_LONG_SPAN

constexpr const char* kAllPending = "INSERT INTO objects_brief_pending(id) SELECT id FROM objects";

// A pending object as fill_briefs reads it.
struct PendingRow {
  std::int64_t id = 0;
  std::string calendar_id;
  std::int64_t first_start = 0;
  std::string uid;
  bool bookkeeping = false;
  std::string ics;
  std::uint64_t hash = 0;
  std::string brief;
};

}  // namespace

namespace store_detail {

Result<void> ensure_briefs(sqlite::Connection& db) {
  // As the word index: nothing but what belongs to the briefs is touched.
  return make_unless_standing(
      db,
      {{"objects_brief", kTable},
       {"objects_brief_pending", kPending},
       {"objects_brief_insert", kTriggers[0]},
       {"objects_brief_delete", kTriggers[1]},
       {"objects_brief_update", kTriggers[2]}},
      {"DROP TRIGGER IF EXISTS objects_brief_insert", "DROP TRIGGER IF EXISTS objects_brief_delete",
       "DROP TRIGGER IF EXISTS objects_brief_update", "DROP TABLE IF EXISTS objects_brief",
       "DROP TABLE IF EXISTS objects_brief_pending", kTable, kPending, kTriggers[0], kTriggers[1], kTriggers[2],
       kAllPending});
}

}  // namespace store_detail

Result<std::int64_t> Store::fill_briefs(std::size_t most, const BriefMaker& make) {
  const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(most, INT64_MAX));
  std::vector<PendingRow> rows;
  {
    auto lock = impl_->lock();
    auto read = query<PendingRow>(
        impl_->db,
        "SELECT id, calendar_id, first_start, uid, remote_id, ics FROM objects WHERE id IN "
        "(SELECT id FROM objects_brief_pending ORDER BY id LIMIT ?) ORDER BY id",
        [](const sqlite::Statement& r) {
          return PendingRow{r.column_int64(0), r.column_text(1),  r.column_int64(2), r.column_text(3),
                            is_bookkeeping_id(r.column_view(4)), r.column_text(5), 0, {}};
        },
        limit);
    if (!read) return forward_error(read);
    rows = std::move(*read);
  }
  // Made with no lock held (ST3), and not kept parsed: the texts are read
  // once here, as a batch writes them.
  for (PendingRow& row : rows) {
    row.hash = content_hash::of(row.ics);
    if (row.bookkeeping) continue;
    if (auto document = store_document::read(row.ics)) row.brief = make(**document);
  }
  auto lock = impl_->lock();
  auto written = store_detail::in_scope(*impl_, [&]() -> Result<void> {
    auto put = impl_->db.prepare(kPutBrief);
    if (!put) return forward_error(put);
    auto done = impl_->db.prepare(kBriefMade);
    if (!done) return forward_error(done);
    for (const PendingRow& row : rows) {
      put->reset();
      put->bind_all(static_cast<std::int64_t>(row.hash), row.brief, row.id, row.calendar_id, row.first_start, row.uid,
                    row.ics);
      if (auto ran = put->run(); !ran) return ran;
      done->reset();
      done->bind_all(row.id);
      if (auto ran = done->run(); !ran) return ran;
    }
    // An id of no row (B2 broken by a damaged file) would stay pending for
    // ever: struck off.
    return execute(impl_->db,
                   "DELETE FROM objects_brief_pending WHERE id IN (SELECT id FROM objects_brief_pending ORDER BY id "
                   "LIMIT ?) AND id NOT IN (SELECT id FROM objects)",
                   limit);
  });
  if (!written) return forward_error(written);
  return unbriefed_rows();
}

Result<std::int64_t> Store::unbriefed_rows() {
  auto lock = impl_->lock();
  auto count = query_one<std::int64_t>(impl_->db, "SELECT count(*) FROM objects_brief_pending",
                                       [](const sqlite::Statement& r) { return r.column_int64(0); });
  if (!count) return forward_error(count);
  return count->value_or(0);
}
