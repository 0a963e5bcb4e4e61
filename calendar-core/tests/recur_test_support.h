// Small builders for recurrence tests: events from iCalendar value texts.
#pragma once

#include <string>
#include <vector>

#include "ical/model.h"
#include "ical/recur.h"
#include "ical/when.h"

namespace recur_test {

// An empty `tzid` passes no TZID at all, so the text alone decides the kind of value. An
// unreadable text throws, so a typo in a table stops the test.
inline When when(const std::string& value, const std::string& tzid = "") {
  auto w = ical::parse_when(value, std::nullopt,
                            tzid.empty() ? std::nullopt : std::optional<std::string_view>(tzid));
  if (!w) throw std::runtime_error("bad test value " + value);
  return *w;
}

// The result is dereferenced unchecked, so `value` must be a real date.
inline When all_day(const std::string& value) { return *ical::parse_when(value, "DATE", std::nullopt); }

// The zone is for values that carry none; the callers' texts end in Z.
inline tz::Instant utc(const std::string& value) { return when(value).to_utc(tz::Zone::utc()); }

inline Event series(When start, std::optional<std::string> rule, std::chrono::seconds length = std::chrono::hours(1)) {
  Event ev;
  ev.uid = "u@test";
  ev.start = std::move(start);
  ev.recurrence_rule = std::move(rule);
  // An all-day event gets no duration, so `length` is ignored for it.
  if (!ev.start.is_date()) ev.duration = Duration::exactly(length);
  return ev;
}

// `name` must be a zone that `lookup` knows.
inline tz::Zone zone(const char* name) { return *tz::lookup(name); }

// Wall-clock texts of a list of starts ("YYYYMMDDTHHMMSS", or "YYYYMMDD" for dates).
inline std::vector<std::string> values(const std::vector<When>& ws) {
  std::vector<std::string> out;
  for (const When& w : ws) out.push_back(w.ical_value());
  return out;
}

}  // namespace recur_test
