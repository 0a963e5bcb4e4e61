// engine_internal.h: what the engine's source files share. Private to engine*.cpp.
#pragma once

#include <chrono>
#include <string>

#include "ical/document.h"
#include "ical/model.h"
#include "ical/tz.h"
#include "provider/traits.h"

namespace engine_detail {

// The calendar-level content of a document (method, calendar properties,
// time-zone blocks) without its events: the frame in which a Google account
// keeps each event of a series as an object of its own.
inline VCalendar calendar_level(const VCalendar& document) {
  VCalendar frame;
  frame.method = document.method;
  frame.properties = document.properties;
  frame.timezones = document.timezones;
  return frame;
}

// The first `digits` hexadecimal digits of a new random version-4 UUID: the
// random part of the ids the engine makes for accounts and calendars (at
// most 12, which come before the UUID's fixed version digit).
inline std::string random_hex(std::size_t digits) {
  std::string hex;
  for (char c : model::new_uuid())
    if (c != '-') hex += c;
  return hex.substr(0, digits);
}
// "Now" for the engine's writes: the system clock in UTC, whole seconds.
inline tz::Instant now_utc() { return date::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

}  // namespace engine_detail
