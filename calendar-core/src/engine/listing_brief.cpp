#include "engine/listing_brief.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "ical/document.h"
#include "ical/meeting.h"
#include "ical/recur.h"
#include "ical/vevent.h"
#include "provider/traits.h"

namespace listing_brief {
namespace {

// Calls f on every date-time value of the event that places an occurrence.
template <class F>
void each_when(const Event& e, F&& f) {
  f(e.start);
  if (e.end) f(*e.end);
  for (const When& w : e.rdates) f(w);
  for (const When& w : e.exdates) f(w);
  for (const Period& p : e.rdate_periods) {
    f(p.start);
    if (p.end) f(*p.end);
  }
}

// The TZIDs whose zone the document's own VTIMEZONE gives (When::Zoned):
// only those blocks travel in the brief, every other TZID resolves by name.
std::set<std::string, std::less<>> file_zones_of(const Event& e) {
  std::set<std::string, std::less<>> out;
  each_when(e, [&](const When& w) {
    if (const auto* z = w.as<When::Zoned>(); z != nullptr && z->file_zone) out.insert(z->tzid);
  });
  return out;
}

Event brief_event(const Event& e) {
  Event b;
  b.uid = e.uid;
  b.summary = e.summary;
  b.location = e.location;
  // The link the record shows, found once here; the texts it may come from
  // (the description above all) stay out.
  b.url = meeting::join_link(e);
  b.start = e.start;
  b.end = e.end;
  b.duration = e.duration;
  b.recurrence_rule = e.recurrence_rule;
  b.rdates = e.rdates;
  b.rdate_periods = e.rdate_periods;
  b.exdates = e.exdates;
  b.status = e.status;
  b.transp = e.transp;
  if (e.organizer) b.organizer = Organizer{e.organizer->email, {}};
  b.attendees.reserve(e.attendees.size());
  for (const Attendee& a : e.attendees) b.attendees.push_back(Attendee{a.email, {}, a.partstat, {}, false, {}});
  // A record tells only whether there are alarms; a sound alarm needs no text.
  if (!e.alarms.empty()) b.alarms.push_back(Alarm{"AUDIO", {}, Trigger{}, {}});
  for (const ical::Property& p : e.extra_properties)
    if (provider::read_by_listings(p)) b.extra_properties.push_back(p);
  return b;
}

bool same_instants(const std::vector<When>& a, const std::vector<When>& b, const tz::Zone& zone) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const When& x, const When& y) { return x == y && x.to_utc(zone) == y.to_utc(zone); });
}

// What a window record and the expansion take of an event, compared (LB1).
bool same_for_listing(const Event& a, const Event& b, const tz::Zone& zone) {
  auto same_people = [](const Event& x, const Event& y) {
    return std::equal(x.attendees.begin(), x.attendees.end(), y.attendees.begin(), y.attendees.end(),
                      [](const Attendee& p, const Attendee& q) { return p.email == q.email && p.partstat == q.partstat; }) &&
           x.organizer.has_value() == y.organizer.has_value() && (!x.organizer || x.organizer->email == y.organizer->email);
  };
  const bool times = a.start == b.start && a.start.to_utc(zone) == b.start.to_utc(zone) &&
                     a.length(zone) == b.length(zone) && a.recurrence_rule == b.recurrence_rule &&
                     same_instants(a.rdates, b.rdates, zone) && same_instants(a.exdates, b.exdates, zone) &&
                     a.rdate_periods == b.rdate_periods && a.recurrence_id == b.recurrence_id;
  if (!times) return false;
  for (const Period& p : a.rdate_periods)
    if (a.length_at(p.start, zone) != b.length_at(p.start, zone)) return false;
  const auto span_a = recur::object_span(std::vector<Event>{a}, zone);
  const auto span_b = recur::object_span(std::vector<Event>{b}, zone);
  return span_a.first_start == span_b.first_start && span_a.last_end == span_b.last_end &&
         a.summary == b.summary && a.location == b.location && a.status == b.status &&
         a.is_transparent() == b.is_transparent() && a.alarms.empty() == b.alarms.empty() &&
         meeting::join_link(a) == meeting::join_link(b) && same_people(a, b) &&
         provider::names_service_series(a) == provider::names_service_series(b) &&
         provider::service_answer(a) == provider::service_answer(b);
}

}  // namespace

std::string of(const VCalendar& document, const tz::Zone& zone) {
  if (document.events.size() != 1) return {};
  const Event& event = document.events.front();
  if (event.recurrence_id) return {};
  const auto file_zones = file_zones_of(event);
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const ical::Component& block : document.timezones) {
    const auto tzid = block.text("TZID");
    if (tzid && file_zones.contains(*tzid)) block.write_to(text);
  }
  ical::write_vevent_to(brief_event(event), text);
  text += "END:VCALENDAR\r\n";
  auto back = ical::parse_calendar(text);
  if (!back || back->events.size() != 1 || !same_for_listing(event, back->events.front(), zone)) return {};
  return text;
}

}  // namespace listing_brief
