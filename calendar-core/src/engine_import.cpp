// engine_import.cpp: classifying an imported iCalendar text (import_ics).
//
// A text is one of four things, decided by its method and the user's place
// in it: a cancellation (marks the stored invitations of its UID), a reply
// (only recognised), an invitation (kept in the invitations table until the
// user answers) or plain events (drafts for the import preview, created
// later through the editing path). Deciding reads only the parsed document
// and the identities; the one write is the invitation row or the state of
// the cancelled ones.
#include "engine.h"

#include <algorithm>
#include <chrono>

#include "engine_internal.h"
#include "invites.h"
#include "itip.h"
#include "model.h"

namespace {

constexpr std::chrono::seconds kDay{86'400};

// The event a document stands for: its master, else its first event.
const Event* lead_event(const VCalendar& document) {
  if (const Event* master = model::master_of(document.events)) return master;
  return document.events.empty() ? nullptr : &document.events.front();
}

// The import preview's draft of one document: its lead event in the form the
// editor reads back. Unlike an editor's draft it lists no attendees (the
// copy is the user's own event), and a zone that does not resolve becomes
// the default zone, the one its times were read in.
std::optional<EventDraft> import_draft(const std::string& calendar_id, const VCalendar& document,
                                       const tz::Zone& default_zone) {
  const Event* e = lead_event(document);
  if (!e) return std::nullopt;
  const When& s = e->start;
  const tz::Instant start = s.to_utc(default_zone);
  const std::chrono::seconds length = e->length(default_zone);

  EventDraft d;
  d.calendarId = calendar_id;
  d.summary = e->summary;
  d.location = e->location;
  d.description = e->description;
  d.allDay = s.is_date();
  if (const auto* day = s.as<When::Date>()) {
    // The draft's end is the last day, inclusive, as the editor reads it back.
    const auto days = std::max<std::int64_t>(length / kDay, 1) - 1;
    const date::local_days first{day->date};
    d.start = tz::WallTime(first);
    d.end = tz::WallTime(first + date::days(days));
  } else {
    const tz::Zone zone = s.zone(default_zone);
    d.start = tz::utc_to_local(start, zone);
    d.end = tz::utc_to_local(start + length, zone);
    if (s.is<When::Utc>())
      d.tzid = "UTC";
    else if (s.is<When::Zoned>())
      d.tzid = zone.name();
  }
  d.rrule = e->recurrence_rule;
  for (const Alarm& alarm : e->alarms) {
    const auto* relative = std::get_if<Trigger::Relative>(&alarm.trigger.value);
    if (relative && !relative->related_end) d.alarms.push_back(-relative->minutes);
  }
  d.free = e->transp && *e->transp == "TRANSPARENT";
  return d;
}

ImportPreview counted(std::string kind, const VCalendar& document) {
  ImportPreview p;
  p.kind = std::move(kind);
  p.count = document.events.size();
  return p;
}

}  // namespace

Result<ImportPreview> Engine::import_ics(std::string_view text, std::string_view source) {
  auto parsed = ical::parse_calendar(text);
  if (!parsed)
    return tl::unexpected(CoreError::context("el fichero no es un calendario", CoreError::from(std::move(parsed.error()))));
  VCalendar document = std::move(*parsed);
  const std::vector<std::string> identities = my_identities();
  const ItipMethod method = document.method_kind();

  // A cancellation marks what is kept of its event; events already in
  // calendars stay where they are.
  if (method == ItipMethod::Cancel) {
    const std::string uid = document.events.empty() ? std::string() : document.events.front().uid;
    auto kept = store_->invites();
    if (!kept) return tl::unexpected(std::move(kept.error()));
    for (Invite& invite : *kept) {
      if (invite.uid != uid) continue;
      invite.state = "cancelled";
      if (auto put = store_->put_invite(invite); !put) return tl::unexpected(std::move(put.error()));
    }
    return counted("cancel", document);
  }
  // Someone's answer to the user's own event: nothing to keep.
  if (method == ItipMethod::Reply) return counted("reply", document);

  // A REQUEST is an invitation even when the user organised it (a copy
  // that came back); a PUBLISH only when it waits for the user's answer.
  if (method == ItipMethod::Request || itip::is_invitation_for(document, identities)) {
    const Event* lead = lead_event(document);
    const std::string uid = document.events.empty() ? std::string() : document.events.front().uid;
    Invite invite;
    invite.id = invites::invite_id(uid, lead ? lead->start.ical_value() : std::string());
    invite.uid = uid;
    invite.ics = ical::write_vcalendar(document);
    invite.source = std::string(source);
    invite.received = engine_detail::now_utc().time_since_epoch().count();
    auto kept = store_->invites();
    if (!kept) return tl::unexpected(std::move(kept.error()));
    // The same invitation received again keeps what the user made of it:
    // its state and, once answered, the answer (a state "responded" without
    // the answer would show the invitation as answered with no answer).
    for (const Invite& old : *kept) {
      if (old.id != invite.id) continue;
      invite.state = old.state;
      invite.responded = old.responded;
    }
    if (auto put = store_->put_invite(invite); !put) return tl::unexpected(std::move(put.error()));
    ImportPreview p;
    p.kind = "invite";
    p.inviteId = invite.id;
    p.count = 1;
    return p;
  }

  auto calendar_id = default_calendar();
  if (!calendar_id) return tl::unexpected(std::move(calendar_id.error()));
  ImportPreview p;
  p.kind = "events";
  for (const VCalendar& part : VCalendar::split_by_uid(std::move(document)))
    if (auto draft = import_draft(*calendar_id, part, zone())) p.events.push_back(std::move(*draft));
  p.count = p.events.size();
  return p;
}
