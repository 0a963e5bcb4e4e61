// sqlite.h: a small RAII layer over the SQLite 3 C API.
//
// A Connection owns one sqlite3 handle and a Statement one prepared
// statement; both close in their destructors. Every failure becomes a
// CoreError whose innermost payload is a SqliteError carrying SQLite's result
// code and message, so callers can tell a busy database from a constraint.
//
// Neither type locks: a Connection and its statements must be used by one
// thread at a time (the store's connection lock sees to that).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core_error.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace sqlite {

// The failure of one SQLite call.
struct SqliteError {
  int code = 0;         // extended result code (SQLITE_BUSY, SQLITE_CONSTRAINT_UNIQUE, ...)
  std::string message;  // SQLite's own message

  int primary_code() const { return code & 0xFF; }
  std::string text() const { return message; }
};

// Prepared statements a connection keeps for reuse, by their SQL text (see
// Connection::prepare).
class StatementCache;

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        bind_error_(other.bind_error_),
        cache_(std::move(other.cache_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding by position, from 1. A bind that fails (an index out of range)
  // is remembered and reported by the next step(), so call sites stay flat.
  void bind(int index, std::int64_t value);
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, std::nullopt_t);
  void bind(int index, const std::optional<std::string>& value);
  void bind(int index, const std::optional<std::int64_t>& value);

  // Binds the arguments to positions 1, 2, ... in order.
  template <class... Args>
  void bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
  }

  // Advances: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring any rows: for statements that change data.
  Result<void> run();
  // Back to the start with the bindings kept, so the statement can run again.
  void reset();

  // Columns of the current row, from 0.
  std::int64_t column_int64(int index) const;
  bool column_bool(int index) const { return column_int64(index) != 0; }
  std::string column_text(int index) const;
  // The text in place: valid until the next step, reset or column call on
  // this statement.
  std::string_view column_view(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  std::optional<std::int64_t> column_optional_int64(int index) const;
  bool column_is_null(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  void note_bind(int rc);
  // Hands the statement back to its connection's cache, else finalises it.
  void release();

  sqlite3* db_;         // owned by the Connection, which must outlive the statement
  sqlite3_stmt* stmt_;  // owned
  int bind_error_ = 0;
  std::shared_ptr<StatementCache> cache_;  // where it goes back to; null: finalised
};

// A scalar SQL function implemented in C++: the SQLite calling convention.
using ScalarFunction = void (*)(sqlite3_context*, int argc, sqlite3_value** argv);

class Connection {
 public:
  enum class Threading { serialized, single_user };  // single_user: SQLITE_OPEN_NOMUTEX

  // Opens read-write, creating the file when missing.
  static Result<Connection> open(const std::string& path, Threading threading = Threading::serialized);

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements separated by semicolons.
  Result<void> exec(const std::string& sql);
  // Runs one statement through prepare's cache: for the few statements
  // without parameters that run once per item of a batch (savepoints),
  // which exec would compile again every time.
  Result<void> run(std::string_view sql);
  // A statement of `sql`. A statement dropped after use goes back, reset
  // and unbound, to a small cache of the connection, and the next prepare
  // of the same text takes it from there instead of compiling it again: the
  // store runs the same few statements thousands of times in a batch.
  Result<Statement> prepare(std::string_view sql);

  Result<void> set_busy_timeout(int timeout_ms);
  // Registers a deterministic UTF-8 scalar function of argc arguments.
  Result<void> create_function(const char* name, int argc, ScalarFunction function);

  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  CoreError error(int rc) const;

  sqlite3* db_;  // owned
  std::shared_ptr<StatementCache> cache_;  // shared with the statements that go back to it
};

// The error of a failed call on db, with SQLite's message.
CoreError error_of(sqlite3* db, int rc);

}  // namespace sqlite
