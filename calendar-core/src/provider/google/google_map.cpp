// provider/google_map.cpp: the conversion between Google event resources and
// iCalendar events.
#include "provider/google/google_map.h"

#include <algorithm>

#include "ical/attendee_json.h"
#include "ical/document.h"
#include "provider/google/rfc3339.h"
#include "base/text.h"

namespace google {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Missing, null and non-text values all become an empty string. Use maybe_text where an absent
// field must be told apart from an empty one.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> maybe_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only a JSON boolean counts; a text "true" or a number 1 is false.
bool is_true(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Several database names stand for UTC, and comparing with the UTC zone alone may not catch them.
// google_date_time uses this to store such times as plain UTC values, not as zoned ones.
bool names_utc(const tz::Zone& zone) {
  const std::string& n = zone.name();
  return zone == tz::Zone::utc() || n == "UTC" || n == "Etc/UTC" || n == "Etc/UCT" || n == "Etc/Universal" ||
         n == "Etc/Zulu";
}

std::optional<date::year_month_day> parse_day(const std::string& text) {
  // %Y-%m-%d, exactly ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Checking the digits first keeps std::stoi from throwing and from accepting a sign or a space.
  // Ranges are left to ok() below: "2024-02-30" passes this loop and is refused there.
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  date::year_month_day ymd{date::year(std::stoi(text.substr(0, 4))),
                           date::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                           date::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
  return ymd.ok() ? std::optional(ymd) : std::nullopt;
}

// Google's "needsAction", an empty text and an unknown word all end as NeedsAction.
PartStat partstat_of(const std::string& response) {
  if (response == "accepted") return PartStat::Accepted;
  if (response == "declined") return PartStat::Declined;
  if (response == "tentative") return PartStat::Tentative;
  return PartStat::NeedsAction;
}

// The zone name Google is given for a zoned value: the IANA zone the TZID
// resolves to (a Windows name included); for a TZID that names no known
// zone, the database zone the value lives in, else the default zone.
std::string iana_name(const When::Zoned& z, const When& w, const tz::Zone& default_zone) {
  if (auto resolved = tz::resolve_tzid(z.tzid)) return resolved->name();
  tz::Zone zone = w.zone(default_zone);
  return zone.get() ? zone.name() : default_zone.name();
}

// One EXDATE or RDATE value as a recurrence line. A zoned value names the
// IANA zone its TZID resolves to, so Google, which knows no Windows names
// and no private VTIMEZONE, places the date where we do; a TZID that
// resolves to no database zone at all is sent as the UTC instant we read.
std::string date_line(std::string_view name, const When& w, const tz::Zone& default_zone) {
  std::string line(name);
  if (const auto* z = w.as<When::Zoned>()) {
    // The local time is kept and only the zone name is replaced: 09:00 on 5 March 2024 in "Romance
    // Standard Time" becomes "EXDATE;TZID=Europe/Paris:20240305T090000".
    if (auto resolved = tz::resolve_tzid(z->tzid)) return line + ";TZID=" + resolved->name() + ":" + w.ical_value();
    return line + ":" + When::utc(w.to_utc(default_zone)).ical_value();
  }
  // A bare date must be declared, as in "EXDATE;VALUE=DATE:20240305", because the default type of
  // these properties is a date with a time.
  if (w.is_date()) line += ";VALUE=DATE";
  return line + ":" + w.ical_value();
}

// The value is escaped here as iCalendar text, so callers pass it raw. Escaping it beforehand
// would double the backslashes.
void add_extension(Event& e, std::string_view name, std::string_view value) {
  e.extra_properties.emplace_back(name, ical::escape_text(value));
}

// The direct link wins. Otherwise the first video entry point decides, even if it has no uri, in
// which case there is no link; phone and other entry points are passed over.
std::optional<std::string> meeting_link(const json& event) {
  if (auto link = maybe_text(event, "hangoutLink")) return link;
  const json* conference = member(event, "conferenceData");
  if (!conference || !conference->is_object()) return std::nullopt;
  const json* points = member(*conference, "entryPoints");
  if (!points || !points->is_array()) return std::nullopt;
  for (const json& p : *points) {
    if (!p.is_object() || text_of(p, "entryPointType") != "video") continue;
    return maybe_text(p, "uri");
  }
  return std::nullopt;
}

// Rules and dates are treated differently: a later RRULE replaces an earlier one, while the dates
// of several EXDATE or RDATE lines add up. Lines with other names are ignored.
void read_recurrence(const json& event, Event& e) {
  const json* lines = member(event, "recurrence");
  if (!lines || !lines->is_array()) return;
  for (const json& line : *lines) {
    if (!line.is_string()) continue;
    auto p = ical::parse_content_line(line.get<std::string>());
    if (!p) continue;  // an unreadable line is treated as absent
    if (p->name == "RRULE") {
      e.recurrence_rule = p->value;
    } else if (p->name == "EXDATE") {
      for (When& w : ical::date_list(*p)) e.exdates.push_back(std::move(w));
    } else if (p->name == "RDATE") {
      for (When& w : ical::date_list(*p)) e.rdates.push_back(std::move(w));
    }
  }
}

void read_people(const json& event, Event& e) {
  if (const json* o = member(event, "organizer"); o && o->is_object())
    e.organizer = Organizer{text_of(*o, "email"), text_of(*o, "displayName")};
  const json* attendees = member(event, "attendees");
  if (!attendees || !attendees->is_array()) return;
  for (const json& a : *attendees) {
    if (!a.is_object()) continue;
    // Missing fields leave an empty address or name, but the attendee is kept. An attendee not
    // marked optional is taken as required.
    Attendee at;
    at.email = text_of(a, "email");
    at.name = text_of(a, "displayName");
    at.partstat = partstat_of(text_of(a, "responseStatus"));
    at.role = is_true(a, "optional") ? "OPT-PARTICIPANT" : "REQ-PARTICIPANT";
    at.rsvp = true;
    e.attendees.push_back(std::move(at));
  }
}

// Default reminders leave no alarms: they are the calendar's, which the
// service applies itself and we do not know.
bool read_reminders(const json& event, Event& e) {
  const json* reminders = member(event, "reminders");
  if (!reminders || !reminders->is_object()) return false;
  // True tells the caller to mark the event with kDefaultRemindersProperty. Without that mark,
  // reminders_json could not tell "use the calendar's reminders" from "no reminders", as both
  // leave the alarm list empty.
  if (is_true(*reminders, "useDefault")) return true;
  const json* overrides = member(*reminders, "overrides");
  if (!overrides || !overrides->is_array()) return false;
  for (const json& o : *overrides) {
    if (!o.is_object()) continue;
    const json* minutes = member(o, "minutes");
    if (!minutes || !minutes->is_number_integer()) continue;
    Alarm a = Alarm::display(minutes->get<std::int64_t>());
    if (text_of(o, "method") == "email") a.action = "EMAIL";
    e.alarms.push_back(std::move(a));
  }
  return false;
}

bool has_property(const Event& e, std::string_view name) {
  return std::any_of(e.extra_properties.begin(), e.extra_properties.end(),
                     [&](const ical::Property& p) { return p.name == name; });
}

// An iCalendar event may have no end or may give a duration instead, but Google's event needs an
// end of the same kind as its start.
ordered_json end_json(const Event& e, const tz::Zone& default_zone) {
  if (e.end) return google_date_time_json(*e.end, default_zone);
  const auto length = e.length(default_zone);
  if (const auto* d = e.start.as<When::Date>()) {
    // The end date is exclusive, so an all-day event spans at least one day. A length of 0 seconds
    // gives 1 day, so a start on 1 May ends on 2 May; 172,800 seconds gives 2 days.
    const auto days = std::max<std::int64_t>(length.count() / 86'400, 1);
    return google_date_time_json(When::on(date::sys_days(d->date) + date::days(days)), default_zone);
  }
  // The length is added to the UTC instant, so it is elapsed time even across a clock change. The
  // result then returns to the kind of value the start has.
  return google_date_time_json(e.start.same_kind_at(e.start.to_utc(default_zone) + length, default_zone), default_zone);
}

// The defaults are restored only while the event still has no alarms. Once the user adds one, the
// mark is overruled and the alarms are sent as overrides.
ordered_json reminders_json(const Event& e) {
  if (e.alarms.empty() && has_property(e, kDefaultRemindersProperty)) return {{"useDefault", true}};
  auto overrides = ordered_json::array();
  for (const Alarm& a : e.alarms)
    if (auto r = google_reminder(a)) overrides.push_back(std::move(*r));
  // An empty list with useDefault false is a real value: it turns reminders off for this event.
  // Alarms that google_reminder cannot express are left out of it.
  return {{"useDefault", false}, {"overrides", std::move(overrides)}};
}

}  // namespace

// A "date" wins over a "dateTime", and a malformed one gives nothing and does not fall back to the
// time.
std::optional<When> google_date_time(const json& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto day = maybe_text(value, "date")) {
    auto ymd = parse_day(*day);
    return ymd ? std::optional(When::on(*ymd)) : std::nullopt;
  }
  auto stamp = maybe_text(value, "dateTime");
  if (!stamp) return std::nullopt;
  auto at = rfc3339::parse(*stamp);
  if (!at) return std::nullopt;
  // The offset in the stamp fixes the instant and the zone decides how it is shown: 10:00 at
  // +02:00 in July with "Europe/Paris" is 08:00 UTC, kept as 10:00 Paris time. A missing, unknown
  // or UTC zone gives the plain UTC value 08:00.
  if (auto zone_name = maybe_text(value, "timeZone")) {
    if (auto zone = tz::resolve_tzid(*zone_name); zone && !names_utc(*zone))
      return When::zoned(zone->name(), tz::utc_to_local(*at, *zone));
  }
  return When::utc(*at);
}

ordered_json google_date_time_json(const When& when, const tz::Zone& default_zone) {
  if (const auto* d = when.as<When::Date>()) return {{"date", date::format("%Y-%m-%d", date::sys_days(d->date))}};
  // Every timed value is written as a UTC instant, with the zone named beside it. The zone is
  // still needed, since Google expands a recurring event in it and the local hour must hold across
  // clock changes.
  const std::string at = rfc3339::format_utc(when.to_utc(default_zone));
  if (when.is<When::Utc>()) return {{"dateTime", at}, {"timeZone", "UTC"}};
  if (const auto* z = when.as<When::Zoned>()) return {{"dateTime", at}, {"timeZone", iana_name(*z, when, default_zone)}};
  // A floating time belongs to no zone, so it is fixed to the default one, which is also the zone
  // used to compute the instant above.
  return {{"dateTime", at}, {"timeZone", default_zone.name()}};
}

// The suffix is the occurrence's original start, not its moved one: "abc_20240105" for an all-day
// series, and "abc_20240701T080000Z" for 10:00 Paris time on 1 July.
std::string google_instance_id(std::string_view series_id, const When& recurrence_id) {
  std::string id(series_id);
  id += '_';
  if (const auto* d = recurrence_id.as<When::Date>()) return id + date::format("%Y%m%d", date::sys_days(d->date));
  return id + date::format("%Y%m%dT%H%M%SZ", recurrence_id.to_utc(tz::Zone::utc()));
}

// An event without a readable start or without any id gives nothing, and the pull then leaves it
// out of the changes. An unreadable end is tolerated and simply leaves the event without one.
std::optional<std::string> google_event_to_ical(const json& event) {
  if (!event.is_object()) return std::nullopt;
  const json* start_value = member(event, "start");
  auto start = start_value ? google_date_time(*start_value) : std::nullopt;
  if (!start) return std::nullopt;
  auto uid = maybe_text(event, "iCalUID");
  if (!uid) uid = maybe_text(event, "id");
  if (!uid) return std::nullopt;

  Event e;
  e.uid = std::move(*uid);
  e.start = std::move(*start);
  if (const json* end_value = member(event, "end")) e.end = google_date_time(*end_value);
  e.summary = text_of(event, "summary");
  e.description = text_of(event, "description");
  e.location = text_of(event, "location");
  // Google writes these words in lower case and iCalendar in upper case, so "confirmed" becomes
  // "CONFIRMED". ical_to_google_event turns them back.
  if (auto status = maybe_text(event, "status")) e.status = text::to_ascii_upper(*status);
  if (auto transp = maybe_text(event, "transparency")) e.transp = text::to_ascii_upper(*transp);
  if (const json* seq = member(event, "sequence"); seq && seq->is_number_integer()) e.sequence = seq->get<std::int64_t>();
  if (auto created = maybe_text(event, "created")) e.created = rfc3339::parse(*created);
  if (auto updated = maybe_text(event, "updated")) e.last_modified = rfc3339::parse(*updated);

  if (auto series = maybe_text(event, "recurringEventId")) {
    if (const json* original = member(event, "originalStartTime")) e.recurrence_id = google_date_time(*original);
    // The series id is kept as a property of the event, since the iCalendar text otherwise links
    // an occurrence to its series only through the shared UID.
    add_extension(e, kSeriesProperty, *series);
  }
  read_recurrence(event, e);
  read_people(event, e);
  if (read_reminders(event, e)) add_extension(e, kDefaultRemindersProperty, "TRUE");
  if (auto link = meeting_link(event)) add_extension(e, kConferenceProperty, *link);
  if (auto web = maybe_text(event, "htmlLink")) add_extension(e, kWebProperty, *web);
  return ical::write_vcalendar(VCalendar::from_event(std::move(e)));
}

ordered_json ical_to_google_event(const Event& e, const tz::Zone& default_zone) {
  ordered_json body;
  // Empty texts are sent as well. The same body serves for PATCH, where an omitted field keeps its
  // old value, so a cleared description would otherwise stay on the server.
  body["summary"] = e.summary;
  body["description"] = e.description;
  body["location"] = e.location;
  body["start"] = google_date_time_json(e.start, default_zone);
  body["end"] = end_json(e, default_zone);
  body["iCalUID"] = e.uid;
  // Status is left out when the event has none, and insert_event relies on that absence when it
  // revives a deleted event.
  if (e.status) body["status"] = text::to_ascii_lower(*e.status);
  if (e.transp) body["transparency"] = text::to_ascii_lower(*e.transp);
  // A single occurrence cannot have a recurrence of its own, so the field is omitted for an
  // override. For any other event it is sent even when empty, which makes a series whose rule was
  // removed a single event again.
  if (!e.recurrence_id) {
    auto lines = ordered_json::array();
    if (e.recurrence_rule) lines.push_back("RRULE:" + *e.recurrence_rule);
    for (const When& w : e.exdates) lines.push_back(date_line("EXDATE", w, default_zone));
    for (const When& w : e.rdates) lines.push_back(date_line("RDATE", w, default_zone));
    body["recurrence"] = std::move(lines);
  }
  body["attendees"] = attendee_json::google_attendees_json(e.attendees);
  body["reminders"] = reminders_json(e);
  return body;
}

// A trigger of -15 minutes becomes a reminder with minutes 15. An absolute time, a trigger tied to
// the end or one after the start cannot be expressed and gives nothing. Every action other than
// "EMAIL" becomes a popup.
std::optional<ordered_json> google_reminder(const Alarm& alarm) {
  const auto* relative = std::get_if<Trigger::Relative>(&alarm.trigger.value);
  if (!relative || relative->related_end || relative->minutes > 0) return std::nullopt;
  return ordered_json{{"method", alarm.action == "EMAIL" ? "email" : "popup"}, {"minutes", -relative->minutes}};
}

}  // namespace google
