// store_search.cpp: the word index of `objects` that search consults instead
// of reading every row: an FTS5 table of trigrams over each row's summary and
// a form of its text, kept by triggers, so that it follows every writer of
// the file, this process or another one (the sqlite3 shell included), and
// lives in the file across restarts.
//
// The index only narrows: every row it names is still checked whole by
// search, so it may name too many rows but must never miss one. Its text is
// the object's text with line folds, backslashes and carriage returns taken
// out (plain SQL, which any connection can run in a trigger). A needle
// holding none of those characters that the readable text contains (folds
// and escapes undone, ASCII case ignored) is then a run of that form too, up
// to case, which the tokenizer folds.
//
// Rows the index has not taken in yet are listed in objects_text_pending:
// what a batch (an import, a pull) writes, and every row when the index is made
// again. Search reads those rows whole besides what the index names, so an
// index with rows pending still misses none; index_pending takes them in a
// few at a time, outside the writes that made them. Invariants:
//   W1  a row id is in the index or pending, never both, never neither;
//   W2  every pending id is a row of objects (its deletion drops it).
// The stored triggers keep both for every writer: a row written one by one
// is indexed at once, a pending row changed by anyone is indexed then.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>

#include "store/store_internal.h"
#include "base/text.h"

namespace {

using store_detail::execute;
using store_detail::query;

// The text of a row as the index holds it, from a row's ics column.
#define ZC_INDEXED_TEXT(ics)                                                                             \
  "replace(replace(replace(replace(" ics ", char(10,32), ''), char(10,9), ''), char(13), ''), '\\', '')"

// A row's old text leaves the index, unless the row was pending (it is not
// in the index then, W1), and the row is pending no more.
#define ZC_UNINDEX_OLD                                                                                     \
  "INSERT INTO objects_text(objects_text, rowid, summary, body) SELECT 'delete', old.id, old.summary, "    \
  ZC_INDEXED_TEXT("old.ics") " WHERE NOT EXISTS (SELECT 1 FROM objects_text_pending WHERE id = old.id); " \
  "DELETE FROM objects_text_pending WHERE id = old.id; "

#define ZC_INDEX_NEW \
  "INSERT INTO objects_text(rowid, summary, body) VALUES (new.id, new.summary, " ZC_INDEXED_TEXT("new.ics") "); "

// Only which rows hold each trigram, not where (detail=none): a seventh of
// the size with positions, and search checks every row it reads anyway.
constexpr const char* kTable =
    "CREATE VIRTUAL TABLE objects_text USING fts5(summary, body, content='', detail=none, tokenize='trigram')";
constexpr const char* kPending = "CREATE TABLE objects_text_pending(id INTEGER PRIMARY KEY)";

// The triggers as sqlite_master keeps them: a stored one that differs (or is
// missing) makes the index be built again, so a change of the text's form
// here rebuilds older files on open.
constexpr const char* kTriggers[] = {
    "CREATE TRIGGER objects_text_insert AFTER INSERT ON objects BEGIN " ZC_INDEX_NEW "END",
    "CREATE TRIGGER objects_text_delete AFTER DELETE ON objects BEGIN " ZC_UNINDEX_OLD "END",
    "CREATE TRIGGER objects_text_update AFTER UPDATE OF id, summary, ics ON objects BEGIN " ZC_UNINDEX_OLD
    ZC_INDEX_NEW "END",
};

// Every row pending: what a new index starts from. Taken in later, a few
// rows at a time, the index costs an older file's first open nothing.
constexpr const char* kAllPending = "INSERT INTO objects_text_pending(id) SELECT id FROM objects";

// A batch of writes puts the row triggers aside for temporary ones that
// leave the rows the batch writes pending (a TEMP trigger may write to any
// database; a stored one only to its own). FTS5 writes its pending terms to
// disk at every savepoint it takes part in, so a row trigger inside the
// savepoint of every item of an import costs a flush and a merge per row,
// and taking in the whole batch at its commit costs about as long as
// writing it. Their statements name tables unqualified, as SQLite requires
// inside a trigger; from a TEMP trigger the name is looked up as anywhere
// else. A row the index held before the batch is taken out of it at once
// when the batch changes or deletes it, as the stored triggers do: its old
// text is known only then.
constexpr const char* kDeferIndex =
    "DROP TRIGGER objects_text_insert; DROP TRIGGER objects_text_delete; DROP TRIGGER objects_text_update;"
    "CREATE TEMP TRIGGER objects_text_batch_insert AFTER INSERT ON main.objects BEGIN "
    "INSERT OR IGNORE INTO objects_text_pending(id) VALUES (new.id); "
    "END;"
    "CREATE TEMP TRIGGER objects_text_batch_delete AFTER DELETE ON main.objects BEGIN " ZC_UNINDEX_OLD "END;"
    "CREATE TEMP TRIGGER objects_text_batch_update AFTER UPDATE OF id, summary, ics ON main.objects BEGIN "
    ZC_UNINDEX_OLD "INSERT OR IGNORE INTO objects_text_pending(id) VALUES (new.id); "
    "END;";

// The end of a batch: the stored triggers as they were.
constexpr const char* kEndDeferral =
    "DROP TRIGGER temp.objects_text_batch_insert; DROP TRIGGER temp.objects_text_batch_delete;"
    "DROP TRIGGER temp.objects_text_batch_update;";

// Up to ?1 pending rows taken in, lowest ids first, and pending no more.
constexpr const char* kIndexPending =
    "INSERT INTO objects_text(rowid, summary, body) SELECT id, summary, " ZC_INDEXED_TEXT("ics")
    " FROM objects WHERE id IN (SELECT id FROM objects_text_pending ORDER BY id LIMIT ?1) ORDER BY id";
constexpr const char* kDropIndexed =
    "DELETE FROM objects_text_pending WHERE id IN (SELECT id FROM objects_text_pending ORDER BY id LIMIT ?1)";

#undef ZC_INDEX_NEW
#undef ZC_UNINDEX_OLD
#undef ZC_INDEXED_TEXT

}  // namespace

namespace store_detail {

namespace {

// Whether every one of `wanted` stands in the file as written.
Result<bool> schema_stands(sqlite::Connection& db, std::initializer_list<SchemaObject> wanted) {
  std::string placeholders;
  for (std::size_t i = 0; i < wanted.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  auto statement = db.prepare(fmt::format("SELECT name, sql FROM sqlite_master WHERE name IN ({})", placeholders));
  if (!statement) return forward_error(statement);
  int index = 0;
  for (const SchemaObject& o : wanted) statement->bind(++index, std::string_view(o.name));
  std::size_t matching = 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return forward_error(row);
    if (!*row) break;
    const std::string_view name = statement->column_view(0), sql = statement->column_view(1);
    matching += std::any_of(wanted.begin(), wanted.end(),
                            [&](const SchemaObject& o) { return name == o.name && sql == o.sql; });
  }
  return matching == wanted.size();
}

}  // namespace

Result<void> make_unless_standing(sqlite::Connection& db, std::initializer_list<SchemaObject> wanted,
                                  std::initializer_list<const char*> steps) {
  auto standing = schema_stands(db, wanted);
  if (!standing) return forward_error(standing);
  if (*standing) return {};
  // Made under the write lock, checked again inside it: two processes
  // opening the same older file make it once.
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto built = [&]() -> Result<void> {
    auto again = schema_stands(db, wanted);
    if (!again) return forward_error(again);
    if (*again) return {};
    for (const char* step : steps) {
      if (auto done = db.exec(step); !done) return done;
    }
    return {};
  }();
  if (!built) {
    (void)db.exec("ROLLBACK");
    return built;
  }
  return db.exec("COMMIT");
}

Result<void> ensure_text_index(sqlite::Connection& db) {
  // The other tables are not touched; only what belongs to the index is
  // dropped and made again.
  return make_unless_standing(
      db,
      {{"objects_text", kTable},
       {"objects_text_pending", kPending},
       {"objects_text_insert", kTriggers[0]},
       {"objects_text_delete", kTriggers[1]},
       {"objects_text_update", kTriggers[2]}},
      {"DROP TRIGGER IF EXISTS objects_text_insert", "DROP TRIGGER IF EXISTS objects_text_delete",
       "DROP TRIGGER IF EXISTS objects_text_update", "DROP TABLE IF EXISTS objects_text",
       "DROP TABLE IF EXISTS objects_text_pending", kTable, kPending, kTriggers[0], kTriggers[1], kTriggers[2],
       kAllPending});
}

Result<void> defer_text_index(sqlite::Connection& db) {
  assert(db.in_transaction());  // the triggers must be back before anyone else sees the file
  return db.exec(kDeferIndex);
}

Result<void> end_text_index_deferral(sqlite::Connection& db) {
  if (auto ended = db.exec(kEndDeferral); !ended) return ended;
  for (const char* trigger : kTriggers) {
    if (auto made = db.exec(trigger); !made) return made;
  }
  return {};
}

Result<void> index_pending_rows(sqlite::Connection& db, std::size_t most) {
  assert(db.in_transaction());  // W1: taken in and struck off together
  const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(most, INT64_MAX));
  if (auto taken = execute(db, kIndexPending, limit); !taken) return taken;
  return execute(db, kDropIndexed, limit);
}

Result<std::int64_t> pending_row_count(sqlite::Connection& db) {
  auto count = query_one<std::int64_t>(db, "SELECT count(*) FROM objects_text_pending",
                                       [](const sqlite::Statement& r) { return r.column_int64(0); });
  if (!count) return forward_error(count);
  return count->value_or(0);
}

bool text_index_serves(std::string_view needle) {
  // The tokenizer matches runs of three characters or more, and the index's
  // text has no line breaks or backslashes to match.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < needle.size();) {
    const unsigned char c = static_cast<unsigned char>(needle[i]);
    if (c == '\\' || c == '\r' || c == '\n') return false;
    const std::size_t length = text::utf8_char_len(needle, i);
    if (length == 1 && c >= 0x80) return false;  // not UTF-8: the tokenizer would cut it otherwise
    i += length;
    ++characters;
  }
  return characters >= 3;
}

Result<std::vector<std::int64_t>> text_index_matches(sqlite::Connection& db, std::string_view needle) {
  // Rows holding every run of three characters of the needle, each a quoted
  // string (quotes doubled): the needle is data, never query syntax.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < needle.size(); i += text::utf8_char_len(needle, i)) starts.push_back(i);
  starts.push_back(needle.size());
  std::string terms;
  for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
    if (!terms.empty()) terms += " AND ";
    terms += '"';
    for (char c : needle.substr(starts[k], starts[k + 3] - starts[k]))
      terms += c == '"' ? std::string("\"\"") : std::string(1, c);
    terms += '"';
  }
  // The pending rows may hold it too: the index has not read them (W1).
  return query<std::int64_t>(
      db, "SELECT rowid FROM objects_text WHERE objects_text MATCH ? UNION SELECT id FROM objects_text_pending "
          "ORDER BY 1",
      [](const sqlite::Statement& r) { return r.column_int64(0); }, terms);
}

}  // namespace store_detail
