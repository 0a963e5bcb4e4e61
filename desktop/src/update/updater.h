// update/updater.h: the one service of a process that knows the update
// situation: the state shown to the user, the manifest of the last
// successful check, and the rule that one check or one download runs at a
// time.
//
// States and the calls that move them:
//   Idle        -> Checking     check (at creation the state is Idle)
//   Checking    -> UpToDate | Available | Failed     check, when it ends
//   UpToDate | Available | Failed -> Checking        the next check
//   Available   -> Downloading -> Ready | Failed     the package download
//   Ready       stays until a new download or the end of the process;
//               checks meanwhile answer it unchanged.
// Every change goes through set_status, which calls the listener after the
// state lock is released.
//
// Invariants:
//   P1. The state lock and the manifest lock guard only a copy or a swap;
//       no lock of the updater is held while the listener runs, except the
//       operation lock.
//   P2. The operation lock is held for the whole of a check, network time
//       included: a check that finds it taken answers the current state at
//       once and makes no request.
//   P3. The last manifest changes only through a successful check.
//
// Folder update/: the signed feed, this updater, its daily schedule, the download
// and install of a package, and the command-line update.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "update/feed.h"
#include "update/fetch.h"
#include "update/update_state.h"

namespace update {

// Milliseconds since the Unix epoch by the wall clock.
std::int64_t now_ms();

// ZENTCAL_UPDATE_FEED's value when it is UTF-8 and url_allowed accepts it;
// else `builtin`. A refused override is ignored without a word.
std::string choose_feed_url(const std::optional<std::string>& override_value, const std::string& builtin);

class Updater {
 public:
  // Called after every change of the state, with the updater to read it from.
  using Listener = std::function<void(const Updater&)>;

  struct Options {
    std::string feed_url;  // chosen once, by choose_feed_url
    TrustedKeys keys;      // builtin_keys() outside the tests
    FetchSettings fetch;
    std::function<std::int64_t()> clock;  // empty: now_ms
  };

  static std::shared_ptr<Updater> create(std::filesystem::path data_dir, std::string version,
                                         std::optional<std::string> kind, Listener listener, Options options);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One check against the feed with release notes for `lang`; the state it
  // ends in. Never fails: a failure is the state Failed, logged at warn.
  // While Downloading or Ready, or while another check or a download holds
  // the operation lock (P2), answers the current state and does nothing.
  UpdateState check(std::string_view lang);

  // A copy of the current state.
  UpdateState status() const;
  // Replaces the state, then calls the listener (P1).
  void set_status(UpdateState next);

  // The manifest of the last successful check; none before one.
  std::optional<UpdateManifest> last_manifest() const;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& version() const { return version_; }
  const std::optional<std::string>& kind() const { return kind_; }
  const std::string& feed_url() const { return options_.feed_url; }

  // Set once an installation of this process succeeded: the application is
  // on its way out, and a request that waited for the lock meanwhile must
  // not download and install the same package again.
  void note_installed() { installed_ = true; }
  bool installed() const { return installed_; }

  // The operation lock, waited for: what a download takes (P2).
  std::unique_lock<std::mutex> lock_operation() { return std::unique_lock(operation_); }

 private:
  Updater(std::filesystem::path data_dir, std::string version, std::optional<std::string> kind, Listener listener,
          Options options);
  UpdateState run_check(std::string_view lang);
  UpdateState enter(UpdateState next);

  const std::filesystem::path data_dir_;
  const std::string version_;
  const std::optional<std::string> kind_;
  const Listener listener_;
  const Options options_;

  mutable std::mutex state_mutex_;
  UpdateState state_;  // guarded by state_mutex_
  mutable std::mutex manifest_mutex_;
  std::optional<UpdateManifest> manifest_;  // guarded by manifest_mutex_
  std::mutex operation_;  // one check or download at a time
  std::atomic<bool> installed_{false};
};

}  // namespace update
