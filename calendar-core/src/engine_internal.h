// engine_internal.h: what the engine's source files share. Private to engine*.cpp.
#pragma once

#include "document.h"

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

}  // namespace engine_detail
