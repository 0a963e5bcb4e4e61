// store_accounts.cpp: the operations on `accounts`, `calendars` and
// `settings`, and the choice of the default calendar.
#include "store/store.h"

#include <algorithm>
#include <tuple>

#include "store/store_internal.h"

namespace {

using store_detail::execute;
using store_detail::in_scope;
using store_detail::json_text;
using store_detail::json_value;
using store_detail::query;
using store_detail::query_one;

Account read_account(const sqlite::Statement& r) {
  return Account{r.column_text(0),          r.column_text(1),          r.column_text(2),
                 r.column_text(3),          json_value(r.column_text(4)), r.column_optional_int64(5),
                 r.column_optional_text(6), r.column_int64(7)};
}

Calendar read_calendar(const sqlite::Statement& r) {
  return Calendar{r.column_text(0), r.column_text(1),           r.column_text(2),  r.column_text(3),
                  r.column_optional_text(4), r.column_text(5),  r.column_bool(6),  r.column_bool(7),
                  r.column_bool(8), json_value(r.column_text(9)), r.column_int64(10)};
}

}  // namespace

Result<std::vector<Account>> Store::accounts() {
  auto lock = impl_->lock();
  return query<Account>(impl_->db,
                        "SELECT id,kind,name,email,config,last_sync,last_error,position FROM accounts "
                        "ORDER BY position, rowid",
                        read_account);
}

Result<std::optional<Account>> Store::account(std::string_view id) {
  auto all = accounts();
  if (!all) return forward_error(all);
  auto it = std::find_if(all->begin(), all->end(), [&](const Account& a) { return a.id == id; });
  if (it == all->end()) return std::nullopt;
  return std::move(*it);
}

Result<void> Store::put_account(const Account& a) {
  auto lock = impl_->lock();
  // An upsert, not INSERT OR REPLACE: the row and its rowid stay, so the
  // account keeps its place among accounts of equal position, and the
  // cascade to its calendars never fires.
  return execute(impl_->db,
                 "INSERT INTO accounts(id,kind,name,email,config,last_sync,last_error,position) "
                 "VALUES(?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET kind=excluded.kind,name=excluded.name,"
                 "email=excluded.email,config=excluded.config,last_sync=excluded.last_sync,"
                 "last_error=excluded.last_error,position=excluded.position",
                 a.id, a.kind, a.name, a.email, json_text(a.config), a.last_sync, a.last_error, a.position);
}

Result<void> Store::set_sync_result(std::string_view account_id, std::optional<std::int64_t> synced_at,
                                    const std::optional<std::string>& error) {
  auto lock = impl_->lock();
  if (synced_at) {
    return execute(impl_->db, "UPDATE accounts SET last_sync=?, last_error=? WHERE id=?", *synced_at, error,
                   account_id);
  }
  return execute(impl_->db, "UPDATE accounts SET last_error=? WHERE id=?", error, account_id);
}

Result<void> Store::delete_account(std::string_view id) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope (ST2): the queued pushes and the cascade go together or not at all.
  auto done = in_scope(*impl_, [&]() -> Result<void> {
    if (auto r = execute(db, "DELETE FROM outbox WHERE calendar_id IN (SELECT id FROM calendars WHERE account_id=?)",
                         id);
        !r) {
      return r;
    }
    return execute(db, "DELETE FROM accounts WHERE id=?", id);
  });
  // The cascade removed objects whose ids SQLite may hand out again.
  if (done) impl_->cache.clear();
  impl_->index.invalidate();  // the cascade removed rows the index holds (ST5)
  return done;
}

Result<std::vector<Calendar>> Store::calendars() {
  auto lock = impl_->lock();
  return query<Calendar>(impl_->db,
                         "SELECT c.id,c.account_id,c.remote_id,c.name,c.color,c.ink,c.readonly,c.enabled,"
                         "c.is_default,c.sync_state,c.position "
                         "FROM calendars c JOIN accounts a ON a.id=c.account_id "
                         "ORDER BY a.position, a.rowid, c.position, c.name",
                         read_calendar);
}

Result<std::optional<Calendar>> Store::calendar(std::string_view id) {
  auto all = calendars();
  if (!all) return forward_error(all);
  auto it = std::find_if(all->begin(), all->end(), [&](const Calendar& c) { return c.id == id; });
  if (it == all->end()) return std::nullopt;
  return std::move(*it);
}

Result<void> Store::put_calendar(const Calendar& c) {
  auto lock = impl_->lock();
  // account_id is not among the updated columns: a calendar stays with the
  // account that created it.
  return execute(impl_->db,
                 "INSERT INTO calendars(id,account_id,remote_id,name,color,ink,readonly,enabled,is_default,"
                 "sync_state,position) VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
                 "name=excluded.name,color=excluded.color,ink=excluded.ink,readonly=excluded.readonly,"
                 "enabled=excluded.enabled,is_default=excluded.is_default,sync_state=excluded.sync_state,"
                 "position=excluded.position,remote_id=excluded.remote_id",
                 c.id, c.account_id, c.remote_id, c.name, c.color, c.ink, c.readonly, c.enabled, c.is_default,
                 json_text(c.sync_state), c.position);
}

Result<void> Store::set_sync_state(std::string_view calendar_id, const nlohmann::json& state) {
  auto lock = impl_->lock();
  return execute(impl_->db, "UPDATE calendars SET sync_state=? WHERE id=?", json_text(state), calendar_id);
}

Result<void> Store::delete_calendar(std::string_view id) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  auto done = in_scope(*impl_, [&]() -> Result<void> {
    if (auto r = execute(db, "DELETE FROM outbox WHERE calendar_id=?", id); !r) return r;
    return execute(db, "DELETE FROM calendars WHERE id=?", id);
  });
  if (done) impl_->cache.clear();
  impl_->index.invalidate();  // the cascade removed rows the index holds (ST5)
  return done;
}

Result<std::optional<std::string>> Store::setting(std::string_view key) {
  auto lock = impl_->lock();
  return query_one<std::string>(
      impl_->db, "SELECT value FROM settings WHERE key=?",
      [](const sqlite::Statement& r) { return r.column_text(0); }, key);
}

Result<void> Store::set_setting(std::string_view key, std::string_view value) {
  auto lock = impl_->lock();
  return execute(impl_->db,
                 "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                 key, value);
}

std::optional<Calendar> choose_default_calendar(std::span<const Calendar> calendars) {
  const Calendar* best = nullptr;
  // (belongs to the local account, not the provider's default, position):
  // false sorts before true, so synchronised accounts and defaults come first.
  auto key = [](const Calendar& c) { return std::tuple(c.account_id == "local", !c.is_default, c.position); };
  for (const Calendar& c : calendars) {
    if (c.readonly || !c.enabled) continue;
    // Strictly smaller only: among equal keys the earliest in the list stays.
    if (best == nullptr || key(c) < key(*best)) best = &c;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}
