// engine_edit_internal.cpp: the helpers the engine's editing operations share.
#include "engine/engine_edit_internal.h"

#include <algorithm>
#include <utility>

#include "ical/rule_text.h"

namespace engine_edit {
namespace {

using namespace std::chrono;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20, so accented text would be refused.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

}  // namespace

// The kind of `s` decides the form of the result, while the times come from `start` and `end`.
// event_detail and apply_draft must get the same result for the same event, or an untouched draft
// would look edited.
ShownTimes shown_times(const When& s, tz::Instant start, tz::Instant end, const tz::Zone& zone,
                       UnknownTzid unknown) {
  ShownTimes t;
  if (const auto* d = s.as<When::Date>()) {
    // The editor shows the last day, inclusive: one day less than the
    // exclusive end, and never before the first day.
    const auto length_days = date::floor<date::days>(end - start).count();
    t.all_day = true;
    t.start = tz::WallTime(date::local_days(d->date));
    // From 10 May to an exclusive end of 13 May is 3 days, so the end shown is 12 May. A zero
    // length counts as one day and ends on its first day.
    t.end = t.start + date::days(std::max<std::int64_t>(length_days, 1) - 1);
    return t;
  }
  const tz::Zone z = s.zone(zone);
  t.start = tz::utc_to_local(start, z);
  t.end = tz::utc_to_local(end, z);
  // A floating time matches neither branch, so no tzid is set for it.
  if (s.is<When::Utc>()) {
    t.tzid = "UTC";
  } else if (const auto* zoned = s.as<When::Zoned>()) {
    if (auto resolved = tz::resolve_tzid(zoned->tzid))
      t.tzid = resolved->name();
    else
      t.tzid = unknown == UnknownTzid::as_written ? zoned->tzid : zone.name();
  }
  return t;
}

// An end before the start becomes the start: 10:00 to 09:00 is stored as 10:00 to 10:00.
tz::WallTime draft_end(const EventDraft& draft) { return std::max(draft.start, draft.end); }

// Listing and erasing both use this test, so apply_draft can remove only alarms the draft was able
// to show.
bool is_draft_alarm(const Alarm& alarm) {
  const auto* relative = std::get_if<Trigger::Relative>(&alarm.trigger.value);
  return relative && !relative->related_end && alarm.action != "EMAIL";
}

// A trigger of -15 minutes gives 15. The order of the event's alarms is kept because apply_draft
// compares whole lists.
std::vector<std::int64_t> draft_alarm_minutes(const Event& event) {
  std::vector<std::int64_t> minutes;
  for (const Alarm& a : event.alarms)
    if (is_draft_alarm(a)) minutes.push_back(-std::get<Trigger::Relative>(a.trigger.value).minutes);
  return minutes;
}

Result<void> check_draft(const EventDraft& draft) {
  // A rule of white space alone is no rule at all, tabs included.
  if (auto rule = rule_text::normalize(draft.rrule); rule && has_control(*rule))
    return tl::unexpected(error("la regla de repetición contiene caracteres de control"));
  for (const Attendee& a : draft.attendees) {
    if (has_control(a.email)) return tl::unexpected(error("la dirección de un asistente contiene caracteres de control"));
    if (has_control(a.name)) return tl::unexpected(error("el nombre de un asistente contiene caracteres de control"));
    // A new attendee is copied with its parameters, so they are checked like its address and name.
    for (const ical::Param& p : a.params) {
      bool bad = has_control(p.name) || std::any_of(p.values.begin(), p.values.end(),
                                                    [](const std::string& v) { return has_control(v); });
      if (bad) return tl::unexpected(error("un parámetro de un asistente contiene caracteres de control"));
    }
  }
  return {};
}

bool is_recurring(const Event* master) { return master && (master->recurrence_rule || !master->rdates.empty()); }

// Instants are compared, not written forms: 10:00 at UTC+2 finds an override written as 08:00 UTC.
const Event* override_at(const std::vector<Event>& events, const When& rid, const tz::Zone& zone) {
  const std::int64_t instant = rid.timestamp(zone);
  for (const Event& e : events)
    if (e.recurrence_id && e.recurrence_id->timestamp(zone) == instant) return &e;
  return nullptr;
}

Event* override_at(std::vector<Event>& events, const When& rid, const tz::Zone& zone) {
  // Without as_const this call would pick its own overload and recurse forever.
  return const_cast<Event*>(override_at(std::as_const(events), rid, zone));
}

Event* master_of(std::vector<Event>& events) { return const_cast<Event*>(model::master_of(events)); }

// An exclusion has to be of the same kind as DTSTART. For an all-day series in a UTC+2 zone, 22:30
// UTC on 9 May gives 10 May.
When occurrence_value(const When& dtstart, const When& at, const tz::Zone& zone) {
  if (dtstart.is_date()) return When::on(date::year_month_day{date::floor<date::days>(at.local_in(zone))});
  return dtstart.same_kind_at(at.to_utc(zone), zone);
}

const ical::Property* extra_property(const Event& event, std::string_view name) {
  for (const ical::Property& p : event.extra_properties)
    if (p.name == name) return &p;
  return nullptr;
}

CoreError readonly_error() { return error("readonly"); }

Result<EditTarget> edit_target(Engine& engine, std::int64_t object_id) {
  auto row = engine.store().object_by_id(object_id);
  if (!row) return forward_error(row);
  if (!*row) return tl::unexpected(error("evento no encontrado"));
  auto where = engine.calendar((*row)->calendar_id);
  if (!where) return forward_error(where);
  if (where->calendar.readonly) return tl::unexpected(readonly_error());
  auto rows = engine.series_objects(**row, where->account);
  if (!rows) return forward_error(rows);
  auto document = engine.load_object(**row);
  if (!document) return forward_error(document);
  // The row is moved only here, since the calls above still read it.
  return EditTarget{std::move(**row), std::move(*where), std::move(*rows), std::move(*document)};
}

}  // namespace engine_edit
