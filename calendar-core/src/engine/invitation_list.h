// invitation_list.h: what waits for the user's answer: the occurrences of
// events the user attends without organising them, and the invitations kept
// from imports, each with the existing events it overlaps; and the hiding of
// a kept invitation. Read-only apart from dismiss; the answers themselves are
// another module's.
//
// Order of the list: synchronised occurrences in window order, then kept
// invitations newest received first; one entry per (UID, start), the
// synchronised occurrence winning; then, stably, pending entries first and
// by start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "ical/model.h"
#include "engine/reads.h"
#include "store/store.h"
#include "ical/tz.h"

// An existing occurrence that overlaps an invitation.
struct ConflictView {
  std::string summary;
  tz::Instant start;
  tz::Instant end;
  std::string calendarId;
  bool operator==(const ConflictView&) const = default;
};

// One entry of the invitations list.
struct InvitationView {
  std::string id;  // "inv:{invite id}" or "obj:{object id}:{recurrence text}"
  std::string summary;
  tz::Instant start;
  tz::Instant end;
  bool allDay = false;
  std::string location;
  std::optional<Organizer> organizer;
  std::size_t attendees = 0;
  std::string source;  // the invitation's source, or the account owning the event's calendar
  std::optional<std::string> calendarId;  // none for a kept invitation
  std::string state;                      // "pending", "responded", "cancelled", "dismissed"
  std::optional<PartStat> myPartstat;
  std::vector<ConflictView> conflicts;  // empty for all-day entries
  bool cancelled = false;
  bool operator==(const InvitationView&) const = default;
};

namespace invitation_list {

// Entries of the list are shown for occurrences from this long before now...
inline constexpr std::chrono::seconds kWindowBefore{43'200};
// ...to this long after it.
inline constexpr std::chrono::seconds kWindowAfter{31'536'000};
// A pending kept invitation whose event ended longer ago than this is stale.
inline constexpr std::chrono::seconds kStaleAfter{86'400};

// The enabled calendars' timed occurrences overlapping [start, end) that
// would keep the user busy: neither free, cancelled nor declined, and not
// of the event `uid` itself. A store error gives none: a conflict is advice.
std::vector<ConflictView> conflicts(Store& store, reads::Identities identities, const tz::Zone& zone,
                                    tz::Instant start, tz::Instant end, std::string_view uid);

// The list; without `include_answered` only what still waits for an answer.
Result<std::vector<InvitationView>> list(Store& store, reads::Identities identities, const tz::Zone& zone,
                                         tz::Instant now, bool include_answered);

// Hides a kept invitation, by its list id ("inv:..." or the bare invite id).
// An unknown id changes nothing.
Result<void> dismiss(Store& store, std::string_view id);

// The recurrence part of an "obj:" id: empty without a recurrence id, the
// date for a date, else the UTC instant ("%Y%m%dT%H%M%SZ").
std::string recurrence_text(const std::optional<When>& recurrence_id, const tz::Zone& zone);

}  // namespace invitation_list
