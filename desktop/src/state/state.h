// state/state.h: the one shared record of the desktop process (AppState), the
// data folder it names, and the user-interface settings.
//
// The settings are one JSON object kept in the store's settings table under
// the key "ui", keys in byte order, written as compact JSON. Every key the
// stored object lacks shows its built-in default, so keys added by later
// versions appear by themselves; no key is ever removed. Nothing is cached:
// every read parses the stored text anew, so the window, the threads and
// another process all see the last patch.
//
// Folder state/: what every floor of the program shares: this record and its
// settings, the engine handle and the product's constants (product.h). It
// names no type of the folders above it: what only some of them use (the
// updater, the browser sign-in) app/ hands to those when it builds them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "state/engine_handle.h"

namespace state {

// The slot of the OAuth sign-in in progress: its cancel call, set when a
// sign-in starts and taken by the cancel command. Only one sign-in waits for
// the browser at a time: each holds a loopback port and a runtime thread,
// and the page starts a new one after a reload without knowing of the old.
// Safe from any thread; the cancel calls run outside the lock.
class PendingSignIn {
 public:
  using Cancel = std::function<void()>;
  // Puts `cancel` in the slot and calls the one it replaces, so a sign-in
  // still waiting ends as cancelled. Once closed, calls `cancel` at once.
  void set(Cancel cancel);
  // The cancel call, leaving the slot empty; none when no sign-in runs.
  std::optional<Cancel> take();
  // For the end of the process: cancels the pending sign-in and every one
  // that tries to start afterwards, so none keeps the runtime, and with it
  // the quitting process, waiting for a browser nobody will answer.
  void close();

 private:
  std::mutex mutex_;
  std::optional<Cancel> cancel_;
  bool closed_ = false;
};

}  // namespace state

// What every command and background job of the process needs. One per
// process, built once at start-up and shared; never replaced.
struct AppState {
  std::filesystem::path data_dir;
  EngineHandle engine;
  state::PendingSignIn oauth_pending;
  // Serialises the refreshes of agenda.ics (lib::write_agenda_file): the
  // watcher, the synchronisation loop and the commands ask for them at the
  // same moment, and two writers of the one temporary file would interleave.
  std::mutex agenda_refresh;
};

namespace state {

// Where the data folder rule looks, each source optional.
struct DataDirSources {
  std::optional<std::string> zentcal_data_dir;  // ZENTCAL_DATA_DIR, raw bytes
  std::optional<std::string> xdg_data_home;     // XDG_DATA_HOME
  std::optional<std::string> home;              // HOME
  std::optional<std::string> account_home;      // the home of the user's account entry
};

// The first rule that applies: ZENTCAL_DATA_DIR when it is UTF-8 and not
// empty (an empty path would put the calendars and the vault key in the
// folder the program was started from); else `zumbrelcalendar` in
// XDG_DATA_HOME when that is absolute, else in `.local/share` of HOME (when
// not empty) or of the account's home; with no home at all the relative
// `.local/share/zumbrelcalendar`. Nothing is created here.
std::filesystem::path data_dir_from(const DataDirSources& sources);
// data_dir_from this process's environment and account entry.
std::filesystem::path data_dir();

// The home folder of this user's account entry; none when it has none.
std::optional<std::string> account_home();

// The 17 built-in settings.
nlohmann::json default_settings();

// The defaults with the stored object's keys copied over them. A stored
// value that is not a JSON object, or a failed read, gives the defaults.
nlohmann::json load_settings(AppState& st);

// Copies the keys of `patch` (when it is an object) into the current
// settings and writes the result under "ui"; when its `defaultCalendar` is a
// text, writes that under "default_calendar" too, the key the engine reads.
// Gives the new settings, or the store's error: a failed read writes
// nothing, a failed "ui" write writes nothing, and a failed
// "default_calendar" write leaves "ui" written. Patches are serialised (a
// store transaction), so two patches at once never lose each other's keys.
Result<nlohmann::json> settings_patch(AppState& st, const nlohmann::json& patch);

// The text under `key`; none when missing or not a text.
std::optional<std::string> setting_str(AppState& st, std::string_view key);
// The boolean under `key`; `fallback` when missing or not a boolean.
bool setting_bool(AppState& st, std::string_view key, bool fallback);

}  // namespace state
