/*
 * Runs the periodic update check as a loop over hooks, so the loop itself knows no clock, settings
 * or updater. update_schedule supplies the real ones: it reads the first wait from the
 * environment, builds a wait that a stop token can interrupt, and stays in run_schedule until that
 * wait returns false.
 */
#include "update/schedule.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "state/state.h"
#include "update/updater.h"
#include "utf8.h"

namespace update {

std::chrono::seconds first_wait(const std::optional<std::string>& value) {
  if (!value || !suite::utf8::is_valid(*value)) return kDefaultFirstWait;
  std::string_view digits(*value);
  // One plus at most is dropped: "+5" gives 5, while "++5" and a lone "+" give the default.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultFirstWait;
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultFirstWait;
    // The limit is tested before multiplying, as the product could wrap. Once at UINT64_MAX the
    // value stays there, yet the loop goes on, so a later non-digit still yields the default.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Saturates: a value past the clock's range means "not in this process".
    seconds = seconds > (UINT64_MAX - digit) / 10 ? UINT64_MAX : seconds * 10 + digit;
  }
  // The cap comes before the signed cast; UINT64_MAX cast directly would turn into -1 second.
  const auto longest = static_cast<std::uint64_t>(kLongestWait.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, longest)));
}

void run_schedule(std::chrono::seconds first, const ScheduleHooks& hooks) {
  if (!hooks.wait(first)) return;
  while (true) {
    // Switching autoUpdate on takes effect at the next daily tick.
    if (hooks.auto_update()) {
      const std::string lang = hooks.language();
      hooks.check(lang);
      hooks.note_checked();  // whatever the check found; the state says it
    }
    if (!hooks.wait(kDailyWait)) return;
  }
}

ScheduleHooks schedule_hooks(std::shared_ptr<AppState> st, std::shared_ptr<Updater> updater,
                             std::function<bool(std::chrono::seconds)> wait) {
  ScheduleHooks hooks;
  hooks.wait = std::move(wait);
  hooks.auto_update = [st] { return state::setting_bool(*st, "autoUpdate", true); };
  hooks.language = [st] { return state::setting_str(*st, "uiLang").value_or("en"); };
  // Without an updater the check is skipped, but run_schedule still calls note_checked.
  hooks.check = [updater = std::move(updater)](const std::string& lang) {
    if (updater) (void)updater->check(lang);
  };
  hooks.note_checked = [st] { (void)state::settings_patch(*st, {{"lastUpdateCheck", now_ms()}}); };
  return hooks;
}

void update_schedule(std::shared_ptr<AppState> st, std::shared_ptr<Updater> updater, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  auto wait = [&](std::chrono::seconds how_long) {
    // The constant false predicate keeps spurious wakeups from ending the wait, and makes
    // wait_for's result useless, so the token is asked instead.
    std::unique_lock lock(mutex);
    // Nothing but the stop request ends the wait early.
    (void)stopped.wait_for(lock, stop, how_long, [] { return false; });
    return !stop.stop_requested();
  };
  const char* value = std::getenv("ZENTCAL_UPDATE_FIRST_SECS");
  // `wait` refers to this function's locals, which outlive the hooks because run_schedule returns
  // first.
  run_schedule(first_wait(value ? std::optional<std::string>(value) : std::nullopt), schedule_hooks(std::move(st), std::move(updater), wait));
}

}  // namespace update
