// store_internal.h: what the store's source files share: the state behind a
// Store, the transaction scope its operations run in, and row readers.
// Private to store*.cpp.
#pragma once

#include <functional>
#include <initializer_list>

#include <atomic>
#include <cassert>
#include <mutex>
#include <utility>

#include "store/expansion_cache.h"
#include "store/object_index.h"
#include "store/parse_cache.h"
#include "store/sqlite.h"
#include "store/store.h"

struct Store::Impl {
  // The connection lock (ST1). Recursive so that the calls a thread makes
  // while it holds a Transaction join that transaction.
  std::recursive_mutex connection_mutex;
  sqlite::Connection db;     // guarded by connection_mutex
  int transaction_depth = 0;  // open scopes on db; guarded by connection_mutex
  // A batch transaction is open (guarded by connection_mutex): what it
  // writes is not kept parsed, or an import would hold every event it wrote.
  bool in_batch = false;
  ParseCache<VCalendar> cache;
  ObjectIndex index;  // guarded by connection_mutex (ST5)
  // A window has been read on this connection (guarded by connection_mutex):
  // the first one is read without the object index (objects_in_window).
  bool window_read_before = false;
  ExpansionCache expansions;
  std::atomic<std::uint64_t> documents_parsed = 0;
  tz::Zone zone;
  Store::Clock clock;
  // Called once a batch has committed (set_batch_committed); guarded by
  // connection_mutex.
  std::function<void()> batch_committed;

  Impl(sqlite::Connection connection, tz::Zone z, Store::Clock c)
      : db(std::move(connection)), zone(z), clock(std::move(c)) {}

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(connection_mutex); }
  std::int64_t now() const { return clock(); }
  // Every parse of the store goes through here, with no lock held (ST3).
  Result<std::shared_ptr<const VCalendar>> read_document(std::string_view ics);
  // Builds the object index when unbuilt or when another connection has
  // committed since it was built (ST5). Caller holds the connection lock.
  Result<void> current_index();
  // PRAGMA data_version: changes when another connection commits.
  Result<std::int64_t> data_version();
  // The ids of every row, newest first start first, then by id (as
  // ObjectIndex::newest_first orders them), one at a time: from the object
  // index when it is current, else from the file without building it.
  // Caller holds the connection lock while it reads them.
  struct NewestFirst {
    std::vector<std::int64_t> ids;
    std::size_t position = 0;
    std::optional<sqlite::Statement> cursor;  // set: read from the file
    Result<std::optional<std::int64_t>> next();
  };
  Result<NewestFirst> newest_first();
  // Reads the text of every indexed row whose gram filter is unknown and
  // makes its filter. Caller holds the connection lock, index current.
  Result<void> fill_grams();
};

namespace store_detail {

// The page cache of every connection (store.cpp says why this size), and
// the smaller one the first window read of a connection runs in.
inline constexpr const char* kPageCache = "PRAGMA cache_size=-8192";
inline constexpr const char* kFirstReadPageCache = "PRAGMA cache_size=-1024";

// The columns that every StoredObject query selects, in this order.
inline constexpr const char* kObjectColumns = "id,calendar_id,remote_id,uid,etag,ics,dirty";

// One transaction, or a savepoint when one is already open on the
// connection. The caller holds the connection lock for the scope's life.
// Dropped without commit() it undoes what was done inside it.
class Scope {
 public:
  static Result<Scope> begin(Store::Impl& store);
  Scope(Scope&& other) noexcept
      : store_(other.store_), level_(other.level_), open_(std::exchange(other.open_, false)) {}
  Scope& operator=(Scope&&) = delete;
  ~Scope();

  // The scope of this level that a Store::Transaction keeps open between
  // calls; release() hands it back to the Transaction without ending it.
  static Scope adopt(Store::Impl& store, int level) { return Scope(store, level); }
  void release() { open_ = false; }

  Result<void> commit();
  int level() const { return level_; }

 private:
  Scope(Store::Impl& store, int level) : store_(&store), level_(level) {}
  void roll_back();

  Store::Impl* store_;
  int level_;
  bool open_ = true;
};

// Runs body (returning a Result) inside a Scope: committed when it succeeds,
// undone when it fails.
template <class Body>
auto in_scope(Store::Impl& store, Body&& body) -> decltype(body()) {
  auto scope = Scope::begin(store);
  if (!scope) return forward_error(scope);
  assert(store.db.in_transaction());  // ST2
  auto result = body();
  if (!result) return result;
  if (auto done = scope->commit(); !done) return forward_error(done);
  return result;
}

StoredObject read_object_row(const sqlite::Statement& row);

// Runs a prepared statement to its end and collects each row through read.
template <class Row, class Read>
Result<std::vector<Row>> collect(sqlite::Statement& statement, Read&& read) {
  std::vector<Row> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) return forward_error(more);
    if (!*more) return rows;
    rows.push_back(read(statement));
  }
}

// Prepares sql, binds args and collects every row.
template <class Row, class Read, class... Args>
Result<std::vector<Row>> query(sqlite::Connection& db, std::string_view sql, Read&& read, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return forward_error(statement);
  statement->bind_all(args...);
  return collect<Row>(*statement, read);
}

// Prepares sql, binds args and runs it to its end.
template <class... Args>
Result<void> execute(sqlite::Connection& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return forward_error(statement);
  statement->bind_all(args...);
  return statement->run();
}

// The first row of a query, or none.
template <class Row, class Read, class... Args>
Result<std::optional<Row>> query_one(sqlite::Connection& db, std::string_view sql, Read&& read, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return forward_error(statement);
  statement->bind_all(args...);
  auto row = statement->step();
  if (!row) return forward_error(row);
  if (!*row) return std::optional<Row>();
  return std::optional<Row>(read(*statement));
}

// A table or trigger as sqlite_master keeps its statement.
struct SchemaObject {
  const char* name;
  const char* sql;
};
// Runs `steps` (each a statement) in one write transaction when one of
// `wanted` is missing or stands otherwise than written; checked again under
// the write lock, so that two processes opening one file make it once.
Result<void> make_unless_standing(sqlite::Connection& db, std::initializer_list<SchemaObject> wanted,
                                  std::initializer_list<const char*> steps);
// The word index search consults (store_search.cpp): made on open when it
// is missing or stands otherwise than written there, with every row pending.
Result<void> ensure_text_index(sqlite::Connection& db);
// The listing briefs (store_briefs.cpp): made on open when they are missing
// or stand otherwise than written there, with every row pending.
Result<void> ensure_briefs(sqlite::Connection& db);
// For a batch of many writes inside an open transaction: the rows the batch
// writes are left pending instead of indexed one by one, until
// end_text_index_deferral, which must run before the transaction commits
// (a rollback undoes both).
Result<void> defer_text_index(sqlite::Connection& db);
Result<void> end_text_index_deferral(sqlite::Connection& db);
// Takes up to `most` pending rows into the index, inside an open transaction.
Result<void> index_pending_rows(sqlite::Connection& db, std::size_t most);
// How many rows the index has not taken in yet.
Result<std::int64_t> pending_row_count(sqlite::Connection& db);
// Whether text_index_matches can answer for this needle (lower-case ASCII,
// LIKE wildcards taken out); when not, search reads every row.
bool text_index_serves(std::string_view needle);
// Ids of the rows whose summary or text may contain the needle, ascending:
// every row that does, and perhaps a few more (the pending rows among them).
Result<std::vector<std::int64_t>> text_index_matches(sqlite::Connection& db, std::string_view needle);

// A JSON column: compact text in, a value out (null for text that is not JSON).
std::string json_text(const nlohmann::json& value);
nlohmann::json json_value(std::string_view text);

}  // namespace store_detail
