// reminders.h: the reminders thread "zumbrelcal-avisos": alarms that fell
// due become one `reminder` event for the front end and one desktop
// notification each, once.
//
// There is no schedule of future alarms. Every tick asks the engine for the
// alarms due in (previous tick, now] and shows those it has not shown yet.
//
// Invariants:
//  R1. A DueReminder key is announced at most once for the life of the
//      ticker, also when a clock change makes two intervals overlap.
//  R2. `previous` advances on every tick, also when the `notifications`
//      setting is off or the engine failed: alarms that fell due while
//      notifications were off are never shown later.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "background/events.h"
#include "background/worker.h"
#include "base/core_error.h"
#include "engine/reads.h"
#include "ical/tz.h"

struct AppState;

namespace reminders {

// The notification body: for an all-day reminder its location (possibly
// empty); otherwise the start as "%H:%M" in `zone`, then " · " and the
// location when there is one.
std::string body_text(const DueReminder& reminder, const tz::Zone& zone);

// The payload of the `reminder` event: key, summary, start, allDay,
// location, join (null when none), at; times as RFC 3339 UTC texts.
nlohmann::ordered_json reminder_json(const DueReminder& reminder);
// That payload as the JSON text the event carries, keys in that order.
std::string reminder_text(const DueReminder& reminder);

// Shows one desktop notification (title, body); failures are the callee's
// to drop.
using Notify = std::function<void(const std::string& title, const std::string& body)>;
// The freedesktop notification service of the session bus, as the
// application "Zumbrel Calendar"; a service that does not answer is passed
// over.
Notify desktop_notify();

using Clock = std::function<tz::Instant()>;
// The system's wall clock, in whole seconds.
tz::Instant system_clock();

// The state kept between ticks and the work of one tick.
class Ticker {
 public:
  // `start` is the time of the thread's start: the first tick looks back to it.
  Ticker(std::shared_ptr<AppState> st, background::EmitText emit, Notify notify, tz::Instant start);

  // One look at the alarms due in (previous, now]; never fails (an engine
  // error is logged as "avisos: {}").
  void tick(tz::Instant now);

 private:
  std::shared_ptr<AppState> st_;
  background::EmitText emit_;
  Notify notify_;
  tz::Instant previous_;
  std::set<std::string, std::less<>> shown_;  // R1; only this ticker's thread touches it
};

struct Options {
  std::chrono::milliseconds period{15'000};
  Clock clock = system_clock;
  Notify notify = desktop_notify();
};

}  // namespace reminders

namespace lib {

// Starts "zumbrelcal-avisos": a Ticker started at clock(), ticked with
// clock() every period. Dropping the worker stops it. The system's error
// when the thread cannot be started (the setup step aborts with "hilo de
// avisos").
Result<std::unique_ptr<background::Worker>> reminder_loop(std::shared_ptr<AppState> st, background::EmitText emit,
                                                          reminders::Options options = {});

}  // namespace lib
