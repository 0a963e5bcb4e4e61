// sync_run.h: the records of a synchronisation run of one account: what it
// reports (SyncReport, with its JSON form), the clocks it waits with
// (SyncClock), and the secret a new account brings (AccountSecret). The run
// itself is Engine::sync_account (sync_run.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

// The pulled objects that calendars' pulls could not take (unreadable, or
// no event in them), by calendar and remote id, with the passes in a row
// each failed. While an object is counted here its calendar keeps its old
// sync state, so the next pass asks for it again; after kPasses failed
// passes it is left (logged), and the state may move on. Kept for the
// process's life, shared by every run, behind its own lock.
class PullRetries {
 public:
  static constexpr int kPasses = 3;

  // One more pass that could not take the object; true when this pass
  // leaves it (its count starts again should it come back).
  bool failed(std::string_view calendar_id, std::string_view remote_id);
  // The object was taken: it has no failed passes.
  void taken(std::string_view calendar_id, std::string_view remote_id);

 private:
  std::mutex mutex_;  // guards passes_ for one lookup at a time
  std::map<std::pair<std::string, std::string>, int, std::less<>> passes_;
};
