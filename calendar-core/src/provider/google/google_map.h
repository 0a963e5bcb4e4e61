// provider/google_map.h: Google Calendar API v3 event resources and the
// iCalendar model, both ways.
//
// A Google event becomes the text of one VEVENT in a VCALENDAR; a model
// Event becomes the JSON body of an insert or update. Google data without a
// standard iCalendar property travels in four extension properties, of which
// only X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS is read again when sending:
//   X-ZUMBREL-GOOGLE-SERIES           the series' Google id, on an occurrence
//   X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS "TRUE": the calendar's default reminders
//   X-GOOGLE-CONFERENCE               the video-meeting link
//   X-ZUMBREL-WEB                     the event's web page
// The default zone is the system zone, handed in by the provider.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ical/model.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace google {

inline constexpr std::string_view kSeriesProperty = "X-ZUMBREL-GOOGLE-SERIES";
inline constexpr std::string_view kDefaultRemindersProperty = "X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS";
inline constexpr std::string_view kWebProperty = "X-ZUMBREL-WEB";
inline constexpr std::string_view kConferenceProperty = "X-GOOGLE-CONFERENCE";

// A start or end object: {"date"} is an all-day date; {"dateTime",
// "timeZone"} a zoned time when the zone resolves to one other than UTC,
// else a UTC time. None when neither reads.
std::optional<When> google_date_time(const nlohmann::json& value);

// The start or end object of a When: {"date"} for a date, else {"dateTime"
// in UTC with +00:00, "timeZone" with an IANA name}.
nlohmann::ordered_json google_date_time_json(const When& when, const tz::Zone& default_zone);

// The id of one occurrence of a Google series: "{series}_{YYYYMMDD}" for an
// all-day recurrence id, "{series}_{YYYYMMDDTHHMMSSZ}" (UTC) for any other.
std::string google_instance_id(std::string_view series_id, const When& recurrence_id);

// The iCalendar text of a Google event; none without a usable start or
// without both iCalUID and id.
std::optional<std::string> google_event_to_ical(const nlohmann::json& event);

// The JSON body of an insert or update. Never fails.
nlohmann::ordered_json ical_to_google_event(const Event& event, const tz::Zone& default_zone);

// One alarm as a reminder override {"method", "minutes"}; none for an alarm
// that is not relative to the start at or before it.
std::optional<nlohmann::ordered_json> google_reminder(const Alarm& alarm);

}  // namespace google
