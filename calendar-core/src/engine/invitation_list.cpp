/*
 * Merges two sources into one list: calendar occurrences that ask the user for an answer, and kept
 * invitations whose text is parsed afresh each time. Both loops of `list` share one `seen` set, so
 * running the occurrences first is what lets them win over a kept invitation for the same event.
 * Accepted items become views through from_occurrence or from_invite, and both call `conflicts`,
 * which reads the store again for each timed entry. A failed store read ends the list with its
 * error, while an unreadable kept text only loses its own entry.
 */
#include "engine/invitation_list.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ical/document.h"

namespace invitation_list {
namespace {

// One occurrence is listed once, whichever way it reached the user.
std::string seen_key(std::string_view uid, tz::Instant start) {
  // The start counts as seconds since the epoch, so one moment written in two zones gives one key:
  // UID "a" at 00:01:00 UTC on 1 January 1970 gives "a:60".
  return fmt::format("{}:{}", uid, start.time_since_epoch().count());
}

// The organizer as the object's first event names it.
Result<std::optional<Organizer>> organizer_of_object(Store& store, std::int64_t object_id) {
  auto row = store.object_by_id(object_id);
  if (!row) return forward_error(row);
  // A missing object or a text without readable events gives an entry with no organizer; only a
  // failed read of the object row is passed on as an error.
  if (!*row) return std::optional<Organizer>();
  auto doc = store.parsed(**row);
  if (!doc || doc->events.empty()) return std::optional<Organizer>();
  return doc->events.front().organizer;
}

// An occurrence the user attends, as an entry.
Result<InvitationView> from_occurrence(Store& store, reads::Identities identities,
                                                      const tz::Zone& zone, const InstanceView& v) {
  auto organizer = organizer_of_object(store, v.objectId);
  if (!organizer) return forward_error(organizer);
  auto calendar = store.calendar(v.calendarId);
  if (!calendar) return forward_error(calendar);

  InvitationView out;
  // Occurrences of a series share the object id, so the recurrence text tells them apart. Without
  // a recurrence id the id ends in a colon, as in "obj:7:".
  out.id = fmt::format("obj:{}:{}", v.objectId, recurrence_text(v.recurrenceId, zone));
  out.summary = v.summary;
  out.start = v.start;
  out.end = v.end;
  out.allDay = v.allDay;
  out.location = v.location;
  out.organizer = std::move(*organizer);
  out.attendees = v.attendees;
  // A calendar that is not found leaves the source empty instead of failing the list.
  out.source = *calendar ? (*calendar)->account_id : std::string();
  out.calendarId = v.calendarId;
  // Cancellation does not show in the state here; it travels in the `cancelled` flag alone.
  out.state = v.myPartstat == PartStat::NeedsAction ? "pending" : "responded";
  out.myPartstat = v.myPartstat;
  if (!v.allDay) out.conflicts = conflicts(store, identities, zone, v.start, v.end, v.uid);
  out.cancelled = v.status && model::event_status(*v.status) == EventStatus::cancelled;
  return out;
}

// A kept invitation as an entry, or none when it is unreadable, stale, or
// its event ends past what a time can hold.
std::optional<InvitationView> from_invite(Store& store, reads::Identities identities, const tz::Zone& zone,
                                          tz::Instant now, const Invite& row, std::set<std::string>& seen) {
  auto doc = ical::parse_calendar(row.ics);
  if (!doc || doc->events.empty()) return std::nullopt;
  // A text holding only overrides has no master, so its first event stands in.
  const Event* found = model::master_of(doc->events);
  const Event& master = found ? *found : doc->events.front();
  const tz::Instant start = master.start.to_utc(zone);
  std::int64_t end_seconds = 0;
  // Start and length come from an imported text, and signed overflow is undefined in C++, so the
  // sum is checked before an instant is made of it.
  if (__builtin_add_overflow(start.time_since_epoch().count(), master.length(zone).count(), &end_seconds))
    return std::nullopt;
  const tz::Instant end{std::chrono::seconds(end_seconds)};
  // With the limit of 86,400 seconds, an event that ended exactly a day ago stays and one that
  // ended a second earlier goes. Answered rows are exempt. The test comes before the insertion
  // below, so a stale row never claims a key.
  if (row.state == "pending" && end < now - kStaleAfter) return std::nullopt;
  // Claims the key as it tests it: a later row with the same UID and start is dropped, as is one
  // already listed as an occurrence.
  if (!seen.insert(seen_key(master.uid, start)).second) return std::nullopt;

  InvitationView out;
  out.id = "inv:" + row.id;
  out.summary = master.summary;
  out.start = start;
  out.end = end;
  out.allDay = master.start.is_date();
  out.location = master.location;
  out.organizer = master.organizer;
  out.attendees = master.attendees.size();
  out.source = row.source;
  out.state = row.state;
  // The answer recorded on the row outranks the one in the text, which still says what the
  // organizer sent. A user not found among the attendees counts as not having answered.
  if (row.responded) {
    out.myPartstat = model::parse_partstat(*row.responded);
  } else if (const Attendee* me = master.find_attendee(identities)) {
    out.myPartstat = me->partstat;
  } else {
    out.myPartstat = PartStat::NeedsAction;
  }
  if (!out.allDay) out.conflicts = conflicts(store, identities, zone, start, end, master.uid);
  // Either side is enough: the row may have been marked cancelled while its kept text still shows
  // the event as live.
  out.cancelled = row.state == "cancelled" || master.is_cancelled();
  return out;
}

}  // namespace

std::vector<ConflictView> conflicts(Store& store, reads::Identities identities, const tz::Zone& zone,
                                    tz::Instant start, tz::Instant end, std::string_view uid) {
  auto occurrences = reads::instances(store, identities, zone, start, end);
  if (!occurrences) return {};
  std::vector<ConflictView> out;
  for (const InstanceView& v : *occurrences) {
    // Leaving out the whole UID, not just one occurrence, keeps a series from conflicting with
    // itself.
    if (v.allDay || v.free || v.uid == uid) continue;
    // An occurrence without a participation status, or one still unanswered, counts as a conflict;
    // only an explicit decline frees the time.
    if ((v.status && model::event_status(*v.status) == EventStatus::cancelled) || v.myPartstat == PartStat::Declined) continue;
    out.push_back(ConflictView{v.summary, v.start, v.end, v.calendarId});
  }
  return out;
}

Result<std::vector<InvitationView>> list(Store& store, reads::Identities identities, const tz::Zone& zone,
                                         tz::Instant now, bool include_answered) {
  std::set<std::string> seen;
  std::vector<InvitationView> out;

  // Only events someone else organises ask the user for an answer: the
  // window's other records, most of a year's, are never built.
  auto occurrences = reads::asking_me(store, identities, zone, now - kWindowBefore, now + kWindowAfter);
  if (!occurrences) return forward_error(occurrences);
  for (const InstanceView& v : *occurrences) {
    // Dereferenced without a test: this relies on asking_me returning only occurrences that carry
    // a participation status.
    const bool unanswered = *v.myPartstat == PartStat::NeedsAction;
    // An answer in a read-only calendar cannot be changed from here.
    if (!unanswered && (!include_answered || v.readonly)) continue;
    // Comes after the filter above, so an occurrence that is skipped as answered does not hide a
    // kept invitation with the same key.
    if (!seen.insert(seen_key(v.uid, v.start)).second) continue;
    auto entry = from_occurrence(store, identities, zone, v);
    if (!entry) return forward_error(entry);
    out.push_back(std::move(*entry));
  }

  auto invites = store.invites();
  if (!invites) return forward_error(invites);
  for (const Invite& row : *invites) {
    if (!include_answered && row.state != "pending") continue;
    if (auto entry = from_invite(store, identities, zone, now, row, seen)) out.push_back(std::move(*entry));
  }

  // Every state other than "pending" forms one group, so a pending entry at 15:00 precedes an
  // answered one at 09:00. Stability keeps occurrences before kept invitations when group and
  // start are equal.
  std::stable_sort(out.begin(), out.end(), [](const InvitationView& a, const InvitationView& b) {
    const bool a_pending = a.state == "pending", b_pending = b.state == "pending";
    if (a_pending != b_pending) return a_pending;
    return a.start < b.start;
  });
  return out;
}

Result<void> dismiss(Store& store, std::string_view id) {
  // "inv:3f" and "3f" both reach the store as "3f".
  if (id.size() >= 4 && id.starts_with("inv:")) id.remove_prefix(4);
  return store.set_invite_state(id, "dismissed", std::nullopt);
}

std::string recurrence_text(const std::optional<When>& recurrence_id, const tz::Zone& zone) {
  if (!recurrence_id) return {};
  // A date is written as it stands, since turning it into a UTC instant could move it to the
  // neighbouring day.
  if (recurrence_id->is_date()) return recurrence_id->ical_value();
  // UTC makes the text independent of the zone the event was written in: 09:00 at two hours ahead
  // of UTC ends in T070000Z.
  return When::utc(recurrence_id->to_utc(zone)).ical_value();
}

}  // namespace invitation_list
