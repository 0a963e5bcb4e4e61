#include "store/sqlite.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

namespace sqlite {

CoreError error_of(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the most recent failure on db; when there is no
  // handle (an allocation failure at open) only the code is left.
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if ((code & 0xFF) != (rc & 0xFF)) code = rc;  // a later call on db replaced it
  return CoreError::from(SqliteError{code, std::move(message)});
}

// ---- Statement ----

// Up to kPerText statements of one SQL text and kTotal in all; more are
// finalised when dropped. Closing finalises what is kept and makes later
// returns finalise, so statements that outlive their connection are safe.
class StatementCache {
 public:
  static constexpr std::size_t kPerText = 4, kTotal = 96;

  sqlite3_stmt* take(std::string_view sql) {
    std::scoped_lock lock(mutex_);
    auto it = kept_.find(sql);
    if (it == kept_.end()) return nullptr;
    sqlite3_stmt* stmt = it->second;
    kept_.erase(it);
    return stmt;
  }
  void put(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
      std::scoped_lock lock(mutex_);
      const char* sql = sqlite3_sql(stmt);
      if (!closed_ && sql && kept_.size() < kTotal && kept_.count(sql) < kPerText) {
        kept_.emplace(std::string(sql), stmt);
        return;
      }
    }
    sqlite3_finalize(stmt);
  }
  void close() {
    std::multimap<std::string, sqlite3_stmt*, std::less<>> kept;
    {
      std::scoped_lock lock(mutex_);
      closed_ = true;
      kept.swap(kept_);
    }
    for (auto& entry : kept) sqlite3_finalize(entry.second);
  }

 private:
  std::mutex mutex_;  // statements go back from whichever thread drops them
  std::multimap<std::string, sqlite3_stmt*, std::less<>> kept_;
  bool closed_ = false;
};

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = other.bind_error_;
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (!stmt) return;
  if (cache_) {
    cache_->put(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

void Statement::bind(int index, std::int64_t value) { note_bind(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go
  // before the statement runs.
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, std::nullopt_t) { note_bind(sqlite3_bind_null(stmt_, index)); }

void Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) {
    bind(index, std::string_view(*value));
  } else {
    bind(index, std::nullopt);
  }
}

void Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (value) {
    bind(index, *value);
  } else {
    bind(index, std::nullopt);
  }
}

Result<bool> Statement::step() {
  if (bind_error_ != 0) {
    return tl::unexpected(CoreError::from(SqliteError{bind_error_, sqlite3_errstr(bind_error_)}));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  CoreError e = error_of(db_, rc);
  sqlite3_reset(stmt_);  // leaves the statement reusable and ends its read
  return tl::unexpected(std::move(e));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return forward_error(row);
    if (!*row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const { return std::string(column_view(index)); }

std::string_view Statement::column_view(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (p == nullptr) return {};
  // The byte count, not strlen: a text may hold NUL bytes.
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (column_is_null(index)) return std::nullopt;
  return column_text(index);
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
  if (column_is_null(index)) return std::nullopt;
  return column_int64(index);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, Threading threading) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  flags |= threading == Threading::single_user ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // A handle comes back even when the open fails; it must still be closed.
  Connection connection(db);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db, rc));
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (cache_) cache_->close();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// close_v2 defers the close until the last statement is finalised, so the
// order in which a connection and its statements die does not matter.
Connection::~Connection() {
  if (cache_) cache_->close();
  sqlite3_close_v2(db_);
}

CoreError Connection::error(int rc) const { return error_of(db_, rc); }

Result<void> Connection::exec(const std::string& sql) {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return tl::unexpected(error(rc));
  return {};
}

Result<void> Connection::run(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return forward_error(statement);
  return statement->run();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (cache_) {
    if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(db_, kept, cache_);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return tl::unexpected(error(rc));
  }
  if (stmt == nullptr) return tl::unexpected(CoreError::from(SqliteError{SQLITE_MISUSE, "sentencia vacía"}));
  return Statement(db_, stmt, cache_);
}

Result<void> Connection::set_busy_timeout(int timeout_ms) {
  const int rc = sqlite3_busy_timeout(db_, timeout_ms);
  if (rc != SQLITE_OK) return tl::unexpected(error(rc));
  return {};
}

Result<void> Connection::create_function(const char* name, int argc, ScalarFunction function) {
  const int rc = sqlite3_create_function_v2(db_, name, argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, function,
                                            nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return tl::unexpected(error(rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace sqlite
