// store.cpp: opening the store, its schema, transactions and the change
// counter. The table operations live in store_objects.cpp,
// store_accounts.cpp and store_queue.cpp.
#include "store/store.h"

#include <cassert>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base/private_dir.h"
#include "store/sqlite_version.h"
#include "store/store_internal.h"

namespace {

using store_detail::Scope;

constexpr int kBusyTimeoutMs = 5000;

// The file format of calendar.db. Tables are created when missing and never
// altered: there is no schema version and no migration.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  config TEXT NOT NULL DEFAULT '{}',
  last_sync INTEGER,
  last_error TEXT,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS calendars (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  remote_id TEXT NOT NULL,
  name TEXT NOT NULL,
  color TEXT,
  ink TEXT NOT NULL DEFAULT 'azul',
  readonly INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  is_default INTEGER NOT NULL DEFAULT 0,
  sync_state TEXT NOT NULL DEFAULT '{}',
  position INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, remote_id)
);
CREATE TABLE IF NOT EXISTS objects (
  id INTEGER PRIMARY KEY,
  calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  remote_id TEXT NOT NULL,
  uid TEXT NOT NULL,
  etag TEXT,
  ics TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  first_start INTEGER NOT NULL,
  last_end INTEGER,
  recurring INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0,
  UNIQUE(calendar_id, remote_id)
);
CREATE INDEX IF NOT EXISTS objects_range ON objects(calendar_id, first_start, last_end);
CREATE INDEX IF NOT EXISTS objects_uid ON objects(uid);
CREATE INDEX IF NOT EXISTS objects_newest ON objects(first_start DESC, id);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY,
  calendar_id TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  op TEXT NOT NULL,
  etag TEXT,
  payload TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE TABLE IF NOT EXISTS trash (
  id INTEGER PRIMARY KEY,
  calendar_id TEXT NOT NULL,
  uid TEXT NOT NULL,
  summary TEXT NOT NULL,
  ics TEXT NOT NULL,
  deleted_at INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT 'deleted'
);
CREATE TABLE IF NOT EXISTS invites (
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  ics TEXT NOT NULL,
  source TEXT NOT NULL,
  received INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  responded TEXT
);
CREATE TABLE IF NOT EXISTS journal (
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL,
  label TEXT NOT NULL,
  entries TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// Settings of this connection only, not of the file. Temporary storage in
// memory: a savepoint inside a transaction copies every page it changes
// into a statement journal, which SQLite otherwise spills to a file past
// 64 KiB, so an import of one savepoint per event wrote each page to disk
// once per event; the tables and sorts a batch keeps there are small.
// A page cache of 8 MiB: each page the cache has not held yet costs fresh
// memory, which on some virtual machines costs more than the read. The first
// listing after start reads thousands of texts once, and a cache of 64 MiB
// only grew for it (1.6 times slower, 50 MB larger); later listings read no
// texts at all. 8 MiB still holds the word index pages a search reads again,
// which SQLite's usual 2 MiB does not (twice the time of a warm search).
constexpr const char* kConnectionTuning = "PRAGMA temp_store=MEMORY;";

}  // namespace

// ---- scopes ----

namespace store_detail {

Result<Scope> Scope::begin(Store::Impl& store) {
  const int level = store.transaction_depth;
  // The outermost scope takes the write lock at once (IMMEDIATE): a deferred
  // transaction that reads first could fail on its first write when another
  // process wrote in between, without waiting for the busy time-out.
  const std::string sql = level == 0 ? "BEGIN IMMEDIATE" : fmt::format("SAVEPOINT zc_{}", level);
  if (auto done = store.db.run(sql); !done) return forward_error(done);
  ++store.transaction_depth;
  return Scope(store, level);
}

Scope::~Scope() {
  if (open_) roll_back();
}

Result<void> Scope::commit() {
  assert(open_ && level_ == store_->transaction_depth - 1);  // scopes end in reverse order
  // SQLite undoes a whole transaction by itself after some failures (a full
  // disk, an I/O error); statements run after that would have committed one
  // by one, so the scope must not claim success.
  if (!store_->db.in_transaction()) {
    roll_back();
    return tl::unexpected(CoreError::message("la transacción se deshizo"));
  }
  const std::string sql = level_ == 0 ? "COMMIT" : fmt::format("RELEASE zc_{}", level_);
  if (auto done = store_->db.run(sql); !done) return forward_error(done);
  open_ = false;
  --store_->transaction_depth;
  return {};
}

void Scope::roll_back() {
  open_ = false;
  --store_->transaction_depth;
  // The index followed the writes being undone (ST5).
  store_->index.invalidate();
  const std::string sql =
      level_ == 0 ? "ROLLBACK" : fmt::format("ROLLBACK TO zc_{0}; RELEASE zc_{0}", level_);
  // Nothing to report: when SQLite already undid the transaction the rollback
  // finds none, which is the state wanted.
  (void)store_->db.exec(sql);
}

StoredObject read_object_row(const sqlite::Statement& row) {
  return StoredObject{row.column_int64(0),        row.column_text(1), row.column_text(2), row.column_text(3),
                      row.column_optional_text(4), row.column_text(5), row.column_bool(6)};
}

std::string json_text(const nlohmann::json& value) {
  // replace: a string that is not UTF-8 must not make a record unwritable.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json json_value(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

}  // namespace store_detail

// ---- Store ----

std::int64_t Store::system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store> Store::open(const std::string& path, tz::Zone zone, Clock clock) {
  // Before anything is made on disk: an old library would fail later, at
  // its first RETURNING or at the word index.
  if (auto usable = sqlite::check_library_version(sqlite::library_version()); !usable) return forward_error(usable);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    if (auto made = create_private_folders(folder); !made) return forward_error(made);
  }
  // SQLite would create the database 0644, and gives its write-ahead log
  // and shared-memory files the database's mode: made 0600 first, they all
  // stay the user's alone (as do older files, narrowed here).
  make_private_file(path);
  narrow_private_file(path + "-wal");
  narrow_private_file(path + "-shm");
  // No SQLite mutex: the store's own lock serialises every use (ST1).
  auto db = sqlite::Connection::open(path, sqlite::Connection::Threading::single_user);
  if (!db) return tl::unexpected(CoreError::context(fmt::format("abrir {}", path), std::move(db.error())));
  if (auto set = db->set_busy_timeout(kBusyTimeoutMs); !set) return forward_error(set);
  if (auto made = db->exec(kSchema); !made) return forward_error(made);
  if (auto made = store_detail::ensure_text_index(*db); !made) return forward_error(made);
  if (auto made = store_detail::ensure_briefs(*db); !made) return forward_error(made);
  if (auto tuned = db->exec(kConnectionTuning); !tuned) return forward_error(tuned);
  if (auto tuned = db->exec(store_detail::kPageCache); !tuned) return forward_error(tuned);
  return Store(std::make_unique<Impl>(std::move(*db), zone, std::move(clock)));
}

Result<Store::Transaction> Store::transaction() {
  auto lock = impl_->lock();
  auto scope = Scope::begin(*impl_);
  if (!scope) return forward_error(scope);
  // The Transaction takes over the open scope: it ends it itself.
  Transaction tx(*impl_, std::move(lock), scope->level());
  scope->release();
  return tx;
}

Result<Store::Transaction> Store::batch_transaction() {
  auto lock = impl_->lock();
  auto scope = Scope::begin(*impl_);
  if (!scope) return forward_error(scope);
  // Inside the scope: dropping it undoes the change of triggers too.
  if (auto deferred = store_detail::defer_text_index(impl_->db); !deferred) return forward_error(deferred);
  Transaction tx(*impl_, std::move(lock), scope->level(), /*batch=*/true);
  scope->release();
  impl_->in_batch = true;
  return tx;
}

void Store::set_batch_committed(std::function<void()> hook) {
  auto lock = impl_->lock();
  impl_->batch_committed = std::move(hook);
}

const tz::Zone& Store::zone() const { return impl_->zone; }

Result<std::int64_t> Store::data_version() {
  auto lock = impl_->lock();
  auto version = store_detail::query_one<std::int64_t>(
      impl_->db, "PRAGMA data_version", [](const sqlite::Statement& row) { return row.column_int64(0); });
  if (!version) return forward_error(version);
  return version->value_or(0);
}

// ---- Transaction ----

Store::Transaction::Transaction(Impl& impl, std::unique_lock<std::recursive_mutex> lock, int level, bool batch)
    : impl_(&impl), lock_(std::move(lock)), level_(level), batch_(batch) {}

Store::Transaction::Transaction(Transaction&& other) noexcept
    : impl_(other.impl_),
      lock_(std::move(other.lock_)),
      level_(other.level_),
      open_(std::exchange(other.open_, false)),
      batch_(other.batch_) {}

Store::Transaction::~Transaction() {
  if (!open_) return;
  if (batch_) impl_->in_batch = false;
  store_detail::Scope::adopt(*impl_, level_);  // rolls back as it goes
}

Result<void> Store::Transaction::commit() {
  if (!open_) return tl::unexpected(CoreError::message("la transacción ya terminó"));
  open_ = false;
  if (batch_) impl_->in_batch = false;
  store_detail::Scope scope = store_detail::Scope::adopt(*impl_, level_);
  // The stored triggers are back before anything commits; on a failure the
  // scope rolls back as it goes.
  if (batch_) {
    if (auto ended = store_detail::end_text_index_deferral(impl_->db); !ended) return ended;
  }
  if (auto done = scope.commit(); !done) return done;
  if (batch_ && impl_->batch_committed) impl_->batch_committed();
  return {};
}
