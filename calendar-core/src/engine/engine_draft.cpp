// engine_draft.cpp: turning the editor's drafts into event data
// (draft_when, apply_draft) and creating events from them (create_event).
#include "engine/engine.h"

#include <algorithm>

#include "engine/engine_edit_internal.h"
#include "base/log.h"
#include "ical/rule_text.h"
#include "provider/traits.h"
#include "base/text.h"

namespace {

using namespace engine_edit;

std::string config_text(const nlohmann::json& config, const char* key, bool& found) {
  found = false;
  if (!config.is_object()) return {};
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return {};
  found = true;
  return it->get<std::string>();
}

// The organizer a new meeting gets: the account's own address, else its
// configured user name when that is an address; none when neither is.
std::optional<Organizer> organizer_of(const Account& account) {
  bool found = false;
  Organizer o;
  if (account.email.find('@') != std::string::npos) {
    o.email = account.email;
  } else if (std::string user = config_text(account.config, "user", found);
             found && user.find('@') != std::string::npos) {
    o.email = std::move(user);
  } else {
    return std::nullopt;
  }
  o.name = config_text(account.config, "name", found);
  return o;
}

// The attendee list the draft asks for: a known address (ASCII case
// ignored) keeps its row as it is, answers included; a new one is invited
// as a required participant who is asked to answer. An address the draft
// names again is the attendee it already gave, not a second one.
std::vector<Attendee> drafted_attendees(const std::vector<Attendee>& current, const std::vector<Attendee>& wanted) {
  std::vector<Attendee> out;
  std::vector<bool> taken(current.size(), false);
  for (const Attendee& w : wanted) {
    if (std::any_of(out.begin(), out.end(), [&](const Attendee& a) { return text::iequals(a.email, w.email); }))
      continue;
    std::size_t i = 0;
    while (i < current.size() && (taken[i] || !text::iequals(current[i].email, w.email))) ++i;
    if (i < current.size()) {
      taken[i] = true;
      out.push_back(current[i]);
      continue;
    }
    Attendee added = w;
    added.role = "REQ-PARTICIPANT";
    added.rsvp = true;
    out.push_back(std::move(added));
  }
  return out;
}

}  // namespace

When Engine::draft_when(const EventDraft& draft, tz::WallTime at, Edge edge) const {
  if (draft.allDay) {
    date::local_days day = date::floor<date::days>(at);
    if (edge == Edge::end) day += date::days(1);  // the stored end is exclusive
    return When::on(date::year_month_day{day});
  }
  if (draft.tzid && *draft.tzid == "UTC") return When::utc(tz::Instant(at.time_since_epoch()));
  tz::Zone z = zone();
  if (draft.tzid) {
    if (auto resolved = tz::resolve_tzid(*draft.tzid)) z = *resolved;
  }
  return When::zoned(z.name(), at);
}

void Engine::apply_draft(Event& event, const EventDraft& draft, Times times) const {
  event.summary = std::string(text::trim(draft.summary));
  event.location = std::string(text::trim(draft.location));
  event.description = draft.description;

  if (times == Times::set) {
    // A time the event already shows keeps the form it is written in (a
    // floating time, a Windows TZID, a DURATION), so saving an untouched
    // draft does not rewrite it.
    const tz::Zone& z = zone();
    const tz::Instant old_start = event.start.to_utc(z);
    const ShownTimes shown =
        shown_times(event.start, old_start, old_start + event.length(z), z, UnknownTzid::as_written);
    const bool same_start = shown.all_day == draft.allDay &&
                            (draft.allDay ? date::floor<date::days>(shown.start) == date::floor<date::days>(draft.start)
                                          : shown.start == draft.start && shown.tzid == draft.tzid);
    const tz::WallTime end = draft_end(draft);
    const bool same_end =
        same_start && (draft.allDay ? date::floor<date::days>(shown.end) == date::floor<date::days>(end)
                                    : shown.end == end);
    if (!same_start) event.start = draft_when(draft, draft.start, Edge::start);
    if (!same_end) {
      When new_end = draft_when(draft, end, Edge::end);
      // A kept start gives the end its kind, so the two stay alike.
      if (same_start && !event.start.is_date()) new_end = event.start.same_kind_at(new_end.to_utc(z), z);
      event.end = std::move(new_end);
      event.duration.reset();
    }
  }

  // The draft's minutes stand for the start-relative alarms other than
  // EMAIL; an unchanged list keeps those alarms as they are written.
  if (draft.alarms != draft_alarm_minutes(event)) {
    std::erase_if(event.alarms, is_draft_alarm);
    for (std::int64_t minutes : draft.alarms) event.alarms.push_back(Alarm::display(minutes));
  }
  // The draft's alarms are the event's own from now on, not the calendar's defaults.
  std::erase_if(event.extra_properties, provider::marks_default_alarms);

  event.attendees = drafted_attendees(event.attendees, draft.attendees);

  // A busy draft leaves no TRANSP but an explicit OPAQUE, which says the
  // same as none and stays as written; any other value (TRANSPARENT, an
  // unknown one a reader may take as free) goes.
  if (draft.free)
    event.set_transp(Transp::transparent);
  else if (event.transp && event.transp_value() != Transp::opaque)
    event.transp.reset();

  event.dtstamp = now_utc();
  event.last_modified = now_utc();
  event.sequence += 1;
}

Event Engine::event_from_draft(const EventDraft& draft, const Account& account) const {
  Event event;
  event.uid = model::new_uid();
  event.created = now_utc();
  event.start = draft_when(draft, draft.start, Edge::start);
  event.end = draft_when(draft, draft_end(draft), Edge::end);
  apply_draft(event, draft, Times::set);
  event.sequence = 0;
  event.recurrence_rule = rule_text::normalize(draft.rrule);
  if (!event.attendees.empty()) event.organizer = organizer_of(account);
  return event;
}

Result<Engine::Created> Engine::create_event(const EventDraft& draft) {
  if (auto checked = check_draft(draft); !checked) return forward_error(checked);
  auto where = calendar(draft.calendarId);
  if (!where) return forward_error(where);
  if (where->calendar.readonly) return tl::unexpected(readonly_error());

  Event event = event_from_draft(draft, where->account);
  const std::string uid = event.uid;
  auto journal = commit(where->calendar, where->account, {}, VCalendar::from_event(std::move(event)), "create");
  if (!journal) return forward_error(journal);

  // The event is recorded: from here on a failure must not read as one, or
  // the caller would create it a second time.
  Created created{*journal, 0};
  auto rows = store_->objects_by_uid(uid);
  if (!rows) {
    zlog::module("zentcal_core::engine")
        ->warn("evento creado, pero no se pudo leer su fila: {}", rows.error().full_text());
    return created;
  }
  for (const StoredObject& row : *rows) {
    if (row.calendar_id != where->calendar.id) continue;
    created.object_id = row.id;
    break;
  }
  return created;
}
