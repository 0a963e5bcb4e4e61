// provider/graph_mapping.h: the pure conversions between Microsoft Graph
// v1.0 event resources and the event model. No input or output happens here.
//
// The conversion is asymmetric: a pull receives the occurrences and
// exceptions of a series as events of their own, so a Graph `recurrence` is
// never read; only the outgoing direction turns an RRULE into a Graph
// pattern and range, and refuses every rule Graph cannot express exactly
// rather than send a different one.
//
// The zone these functions take is the system zone: the one in which
// floating times and all-day dates are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ical/model.h"
#include "provider/sync_error.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace graph {

// The error a create or change of a rule without a Graph form ends with.
inline constexpr std::string_view kUnsupportedRecurrence = "repetición que Outlook no admite";

// Extension properties written into converted events (values are plain text).
inline constexpr std::string_view kTypeProperty = "X-ZUMBREL-GRAPH-TYPE";
inline constexpr std::string_view kSeriesProperty = "X-ZUMBREL-GRAPH-SERIES";
inline constexpr std::string_view kResponseProperty = "X-ZUMBREL-GRAPH-RESPONSE";
inline constexpr std::string_view kWebProperty = "X-ZUMBREL-WEB";
inline constexpr std::string_view kTeamsProperty = "X-MICROSOFT-SKYPETEAMSMEETINGURL";
// The content hash of the DESCRIPTION as the service's body gave it. A change
// leaves the body out while the description still has that hash, so an HTML
// body written in another client is not replaced by its plain-text reading
// because of an unrelated edit here.
inline constexpr std::string_view kBodyHashProperty = "X-ZUMBREL-GRAPH-BODY";

// A Graph date-time object ({dateTime, timeZone}) as an instant: the wall
// time read in the named zone (IANA in any case, or a Windows name), or as
// UTC when the zone is unknown; none when `dateTime` is missing or unreadable.
std::optional<tz::Instant> graph_date_time(const nlohmann::json& value);

// A When as a Graph date-time object: dates as their midnight in "UTC",
// UTC and floating times as UTC, zoned times as written with the IANA name.
nlohmann::ordered_json graph_date_time_json(const When& when, const tz::Zone& zone);

// The plain-text reading of an HTML body: tags dropped, line breaks for
// <br>, </p>, </div> and </li>, the common entities decoded once, trailing
// blanks removed and runs of empty lines collapsed to one.
std::string html_to_text(std::string_view html);

// An RRULE as a Graph recurrence {pattern, range}; none when Graph has no
// pattern that repeats exactly as the rule does.
std::optional<nlohmann::ordered_json> rrule_to_graph_recurrence(std::string_view rule, const When& start,
                                                                const tz::Zone& zone);

// What a Graph event body written from a model event carries.
enum class EventWrite {
  create,        // everything, the body always
  change,        // everything; the body only when the description changed
  change_texts,  // title, description, location and reminder; the body only when changed
};

// The Graph event body of a model event; none exactly when the event's
// RRULE has no Graph form (never for change_texts).
std::optional<nlohmann::ordered_json> ical_to_graph_event(const Event& event, const tz::Zone& zone, EventWrite write);

// A Graph event as the text of one VCALENDAR holding one VEVENT; none when
// it has no string `id` or no readable `start`.
std::optional<std::string> graph_event_to_ical(const nlohmann::json& event);

// The body when there is one, else Other(kUnsupportedRecurrence).
tl::expected<nlohmann::ordered_json, SyncError> unsupported_recurrence_error(std::optional<nlohmann::ordered_json> body);

}  // namespace graph
