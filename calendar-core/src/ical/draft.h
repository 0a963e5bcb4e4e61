// draft.h: the editable form of one event, as the editor and the import
// preview hand it to the engine, and the scopes a series edit can take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical/model.h"
#include "ical/tz.h"

struct EventDraft {
  std::string calendarId;
  std::string summary;
  std::string location;
  std::string description;
  bool allDay = false;
  tz::WallTime start{};  // wall-clock, whole seconds
  tz::WallTime end{};    // all-day: its date is the last day, inclusive
  std::optional<std::string> tzid;   // "UTC", a TZID, or none for the default zone
  std::optional<std::string> rrule;  // the RRULE text as typed
  std::vector<std::int64_t> alarms;  // minutes before the start (negative: after)
  std::vector<Attendee> attendees;
  bool free = false;

  bool operator==(const EventDraft&) const = default;
};

// Which occurrences of a series an edit or a deletion touches.
enum class Scope : std::uint8_t { This = 0, Following = 1, All = 2 };

// "this", "following", "all".
std::string_view scope_name(Scope scope);
std::optional<Scope> scope_from_name(std::string_view name);
