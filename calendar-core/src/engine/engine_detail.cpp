// engine_detail.cpp: one event or occurrence as the editor shows it
// (event_detail) and the draft of an imported document (draft_of_event).
//
// Invariant D1: the draft of a detail, handed unchanged to update_event
// (scope `this` for an override or a single event, `all` for an occurrence
// of the rule), changes the stored document in nothing but SEQUENCE,
// DTSTAMP and LAST-MODIFIED. apply_draft keeps what a draft shows unchanged
// in the form it is written; this file shows exactly what it compares.
#include "engine/engine.h"

#include <algorithm>

#include "engine/engine_edit_internal.h"
#include "ical/meeting.h"
#include "base/text.h"

namespace {

using namespace engine_edit;

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

// The draft of event `e` shown at its start value `s`, lasting start..end.
EventDraft draft_of(const Event& e, const When& s, tz::Instant start, tz::Instant end, std::string calendar_id,
                    std::optional<std::string> rrule, const tz::Zone& zone, UnknownTzid unknown) {
  EventDraft d;
  d.calendarId = std::move(calendar_id);
  d.summary = e.summary;
  d.location = e.location;
  d.description = e.description;
  ShownTimes t = shown_times(s, start, end, zone, unknown);
  d.allDay = t.all_day;
  d.start = t.start;
  d.end = t.end;
  d.tzid = std::move(t.tzid);
  d.rrule = std::move(rrule);
  // EMAIL alarms are not the draft's: apply_draft keeps them anyway, and
  // listing them would add a DISPLAY alarm on every save.
  d.alarms = draft_alarm_minutes(e);
  d.attendees = e.attendees;
  d.free = e.is_transparent();
  return d;
}

}  // namespace

Result<EventDetail> Engine::event_detail(std::int64_t object_id, const std::optional<When>& rid) {
  auto row = store_->object_by_id(object_id);
  if (!row) return forward_error(row);
  if (!*row) return tl::unexpected(error("evento no encontrado"));
  auto where = calendar((*row)->calendar_id);
  if (!where) return forward_error(where);
  auto document = load_object(**row);
  if (!document) return forward_error(document);
  const tz::Zone& z = zone();
  const std::vector<Event>& events = document->events;
  const Event* master = model::master_of(events);

  const Event* shown = rid ? override_at(events, *rid, z) : nullptr;
  if (!shown) shown = master;
  if (!shown && !events.empty()) shown = &events.front();
  if (!shown) return tl::unexpected(error("evento vacío"));

  // An occurrence the rule makes starts at its recurrence id; an override
  // or a single event at its own DTSTART.
  const When& s = rid && shown == master ? *rid : shown->start;
  const tz::Instant start = s.to_utc(z);
  const tz::Instant end = start + shown->length(z);
  auto my_ids = my_identities();
  if (!my_ids) return forward_error(my_ids);
  const std::vector<std::string>& identities = *my_ids;

  EventDetail d;
  d.objectId = (*row)->id;
  d.calendarId = (*row)->calendar_id;
  d.uid = (*row)->uid;
  d.recurrenceId = rid ? rid : shown->recurrence_id;
  d.seriesLimited = provider::in_service_series(*shown);
  d.recurring = is_recurring(master) || d.seriesLimited;
  d.draft = draft_of(*shown, s, start, end, d.calendarId, master ? master->recurrence_rule : std::nullopt, z,
                     UnknownTzid::as_written);
  d.organizer = shown->organizer;
  d.attendees = shown->attendees;
  if (const Attendee* me = shown->find_attendee(identities)) d.myPartstat = me->partstat;
  d.organizerIsMe = !shown->organizer || std::any_of(identities.begin(), identities.end(), [&](const std::string& id) {
                      return text::iequals(id, shown->organizer->email);
                    });
  d.joinLink = meeting::join_link(*shown);
  if (const ical::Property* web = extra_property(*shown, "X-ZUMBREL-WEB")) d.webLink = web->value;
  d.readonly = where->calendar.readonly;
  d.provider = where->account.kind;
  d.start = start;
  d.end = end;
  return d;
}

std::optional<EventDraft> Engine::draft_of_event(std::string_view calendar_id, const VCalendar& document) const {
  const Event* master = model::master_of(document.events);
  if (!master && !document.events.empty()) master = &document.events.front();
  if (!master) return std::nullopt;
  const tz::Zone& z = zone();
  const tz::Instant start = master->start.to_utc(z);
  EventDraft d = draft_of(*master, master->start, start, start + master->length(z), std::string(calendar_id),
                          master->recurrence_rule, z, UnknownTzid::default_zone);
  // Given back, not only emptied: a large import holds every draft, and a
  // cleared list keeps what it had room for.
  std::vector<Attendee>().swap(d.attendees);
  // An imported event is created anew, with no alarm of its own to keep: its
  // EMAIL reminders are offered too, or creating it would drop them.
  d.alarms.clear();
  for (const Alarm& alarm : master->alarms) {
    const auto* relative = std::get_if<Trigger::Relative>(&alarm.trigger.value);
    if (relative && !relative->related_end) d.alarms.push_back(-relative->minutes);
  }
  return d;
}
