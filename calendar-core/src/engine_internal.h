// engine_internal.h: what the engine's source files share. Private to engine*.cpp.
#pragma once

#include <chrono>

#include "document.h"
#include "tz.h"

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

// "Now" for the engine's writes: the system clock in UTC, whole seconds.
inline tz::Instant now_utc() { return date::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

}  // namespace engine_detail
