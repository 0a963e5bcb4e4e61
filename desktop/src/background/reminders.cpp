/*
 * Turns the engine's due alarms into front-end events and desktop notifications. On each tick the
 * worker reads the clock, the Ticker asks the engine for the interval since its last tick, and
 * each new alarm goes first to the emitter and then to the notifier. The interval's start and the
 * shown keys live in the Ticker, which the worker's closure keeps alive. The event carries times
 * in UTC, while the notification body uses the engine's zone.
 */
#include "background/reminders.h"

#include <date/date.h>
#include <fmt/format.h>

#include "base/log.h"
#include "shell/notifications.h"
#include "state/state.h"

namespace reminders {

namespace {

// Instant counts whole seconds of system time, so no fraction is printed and the literal Z is
// correct.
std::string rfc3339_utc(tz::Instant at) { return date::format("%Y-%m-%dT%H:%M:%SZ", at); }

}  // namespace

std::string body_text(const DueReminder& reminder, const tz::Zone& zone) {
  if (reminder.allDay) return reminder.location;
  std::string body = date::format("%H:%M", tz::utc_to_local(reminder.start, zone));
  if (!reminder.location.empty()) body += " · " + reminder.location;
  return body;
}

nlohmann::ordered_json reminder_json(const DueReminder& reminder) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = reminder.key;
  out["summary"] = reminder.summary;
  out["start"] = rfc3339_utc(reminder.start);
  out["allDay"] = reminder.allDay;
  out["location"] = reminder.location;
  out["join"] = reminder.join ? nlohmann::ordered_json(*reminder.join) : nlohmann::ordered_json(nullptr);
  out["at"] = rfc3339_utc(reminder.at);
  return out;
}

Notify desktop_notify() {
  return [](const std::string& title, const std::string& body) {
    // No notification service is no reason to stop: the in-window event was sent.
    (void)shell::notify({"Zumbrel Calendar", title, body});
  };
}

tz::Instant system_clock() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string reminder_text(const DueReminder& reminder) {
  // Replaces invalid UTF-8 in stored texts; the strict default would throw out of the tick.
  return reminder_json(reminder).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Ticker::Ticker(std::shared_ptr<AppState> st, background::EmitText emit, Notify notify, tz::Instant start)
    : st_(std::move(st)), emit_(std::move(emit)), notify_(std::move(notify)), previous_(start) {}

void Ticker::tick(tz::Instant now) {
  const tz::Instant since = previous_;
  previous_ = now;  // R2: whatever happens below
  if (!state::setting_bool(*st_, "notifications", true)) return;

  // If the clock goes from 12:00:15 back to 12:00:05, this tick asks for an interval that ends
  // before it starts, and the next one starts at 12:00:05 and covers those ten seconds again; the
  // key set below drops the repeats.
  auto due = st_->engine->due_reminders(since, now);
  if (!due) {
    zlog::module("zentcal::reminders")->warn("avisos: {}", due.error().full_text());
    return;
  }
  for (const auto& reminder : *due) {
    // The key is recorded before anything is sent, so a failed emission or notification is not
    // tried again.
    if (!shown_.insert(reminder.key).second) continue;  // R1
    (void)emit_("reminder", reminder_text(reminder));
    notify_(reminder.summary, body_text(reminder, st_->engine->zone()));
  }
}

}  // namespace reminders

namespace lib {

Result<std::unique_ptr<background::Worker>> reminder_loop(std::shared_ptr<AppState> st, background::EmitText emit,
                                                          reminders::Options options) {
  // The clock is read here, before the closure below takes it, so alarms falling due while the
  // thread starts belong to the first interval.
  auto ticker = std::make_shared<reminders::Ticker>(std::move(st), std::move(emit), std::move(options.notify),
                                                    options.clock());
  return background::Worker::every("zumbrelcal-avisos", options.period,
                                   [ticker, clock = std::move(options.clock)] { ticker->tick(clock()); });
}

}  // namespace lib
