// update/schedule.h: the daily update check of the window process.
//
// The first check comes ZENTCAL_UPDATE_FIRST_SECS seconds after start (30
// by default), then one every 86,400 seconds, each only while the
// `autoUpdate` setting is on; with it off the schedule only waits for the
// next tick and asks again. The steps are separate from the clock (Hooks),
// so the tests run days of it in virtual time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

struct AppState;

namespace update {

class Updater;  // update/updater.h

inline constexpr std::chrono::seconds kDefaultFirstWait{30};
inline constexpr std::chrono::seconds kDailyWait{86'400};
// The longest wait handed to a clock: a hundred years, far enough to mean
// "not in this process", near enough that adding it to a steady-clock time
// in nanoseconds cannot overflow.
inline constexpr std::chrono::seconds kLongestWait{100LL * 365 * 86'400};

// The first wait from ZENTCAL_UPDATE_FIRST_SECS's value: an unsigned decimal
// (an optional "+", digits only) is that many seconds, 0 included; a number
// too large for the clock saturates at kLongestWait instead of wrapping to
// an immediate or negative wait; anything else (none, empty, blanks, a unit,
// a sign) is kDefaultFirstWait.
std::chrono::seconds first_wait(const std::optional<std::string>& value);

// What one tick does and how the schedule waits.
struct ScheduleHooks {
  // Waits that long; false when the schedule must end (the process stops).
  std::function<bool(std::chrono::seconds)> wait;
  std::function<bool()> auto_update;      // the `autoUpdate` setting
  std::function<std::string()> language;  // the release notes' language
  std::function<void(const std::string& lang)> check;
  std::function<void()> note_checked;     // stores `lastUpdateCheck`
};

// Waits `first`, then on every tick: when auto_update, check with the
// language and note_checked, whatever the check's outcome; then waits a
// day. Returns only when a wait says to end.
void run_schedule(std::chrono::seconds first, const ScheduleHooks& hooks);

// The window process's hooks over its shared state and its updater: the
// settings `autoUpdate` (default true) and `uiLang` (its text, else "en"),
// `updater` (none: the check does nothing), `lastUpdateCheck` = now_ms
// through settings_patch (a failure ignored), and `wait`.
ScheduleHooks schedule_hooks(std::shared_ptr<AppState> st, std::shared_ptr<Updater> updater,
                             std::function<bool(std::chrono::seconds)> wait);

// The schedule of the window process, on a thread of its own: the first
// wait from the environment, waits that end early when `stop` is asked.
void update_schedule(std::shared_ptr<AppState> st, std::shared_ptr<Updater> updater, std::stop_token stop);

}  // namespace update
