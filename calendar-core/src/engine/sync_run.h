// sync_run.h: the records of a synchronisation run of one account: what it
// reports (SyncReport, with its JSON form), the clocks it waits with
// (SyncClock), and the secret a new account brings (AccountSecret). The run
// itself is Engine::sync_account (sync_run.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Why a run stopped, as the front end and the account row name it.
enum class SyncErrorKind { vault_locked, busy, auth, offline, other };

// "vault-locked", "busy", "auth", "offline", "other".
std::string_view sync_error_kind_text(SyncErrorKind kind);

// The result of one account's run. The counters keep what was done before a
// failure: a failed run's report still carries its counts.
struct SyncReport {
  std::string account_id;
  std::uint64_t pushed = 0;          // outbox entries the provider accepted (writes and deletions)
  std::uint64_t pulled = 0;          // remote objects stored by the pull
  std::uint64_t deleted = 0;         // local objects removed by the pull
  std::uint64_t conflicts = 0;       // entries that ended in a conflict or found the object gone
  std::optional<std::string> error;  // what stopped the run: the error's full text
  std::optional<SyncErrorKind> error_kind;

  bool operator==(const SyncReport&) const = default;
};

// The report as the front end receives it: always the seven keys accountId,
// pushed, pulled, deleted, conflicts, error, errorKind in this order, the
// last two null when the run did not fail.
nlohmann::ordered_json sync_report_json(const SyncReport& report);

// The time sources of a run: the wall clock recorded on the account row, and
// the monotonic clock and pause with which a run waits for `sync.lock`.
// The application uses system(); tests pass virtual ones.
struct SyncClock {
  std::function<std::int64_t()> unix_now;  // Unix seconds
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  // Pauses; false when the waiting must end now (the run then ends "busy").
  std::function<bool(std::chrono::milliseconds)> sleep;

  static SyncClock system();
};

// A secret stored with a new account: the vault entry "acc/{id}/{item}"
// gets `value` ("password" with a CalDAV password, "oauth" with tokens).
struct AccountSecret {
  std::string item;
  std::string value;
};
