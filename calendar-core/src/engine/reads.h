// reads.h: the engine's read-only views of the calendars: the occurrences
// of a time window, search hits with their next occurrence, due alarms and
// the agenda exports. Pure functions of the store's contents, the user's
// identities and the clock they are handed; they never write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "ical/model.h"
#include "ical/recur.h"
#include "base/shared_text.h"
#include "store/store.h"
#include "ical/when.h"

// One occurrence, ready for the front end. Its texts are shared with the
// records it was copied from (shared_text.h): a listing copies many.
struct InstanceView {
  // The fields are those of the record, grouped by size so that the many
  // records of a listing take no padding: the flags come last.
  std::int64_t objectId = 0;
  SharedText calendarId;
  SharedText uid;
  std::optional<When> recurrenceId;
  tz::Instant start;
  tz::Instant end;
  SharedText summary;
  SharedText location;
  std::optional<SharedText> status;
  std::optional<SharedText> joinLink;
  std::size_t attendees = 0;
  std::size_t accepted = 0;
  std::optional<date::year_month_day> startDate;
  std::optional<date::year_month_day> endDate;
  std::optional<PartStat> myPartstat;
  bool recurring = false;
  bool allDay = false;
  bool free = false;
  bool hasAlarm = false;
  bool organizerIsMe = false;
  bool readonly = false;

  bool operator==(const InstanceView&) const = default;
};

// One alarm firing of one occurrence.
struct DueReminder {
  std::string key;  // "{uid}:{start}:{trigger}", the times as Unix seconds
  std::string summary;
  tz::Instant start;
  bool allDay = false;
  std::string location;
  std::optional<std::string> join;
  tz::Instant at;
  bool operator==(const DueReminder&) const = default;
};

struct AgendaItem {
  std::string title;
  tz::Instant start;
  tz::Instant end;
  bool all_day = false;
  std::string calendar;  // display name; empty when the calendar is gone
  std::string ink;
  std::string location;
  std::optional<std::string> join;
  std::string link;  // zentcal://event/...
  bool needs_response = false;
  bool operator==(const AgendaItem&) const = default;
};

struct LinkAgenda {
  tz::Instant generated;
  std::vector<AgendaItem> items;
  std::size_t pending_invites = 0;
};

namespace reads {

using Identities = std::span<const std::string>;
// Records kept between listings (listing_cache.h); every listing below may
// be given one, and answers the same with it or without.
class ListingCache;

// The record of one occurrence of an object's events.
InstanceView instance_view(const StoredObject& row, const std::vector<Event>& events, const recur::Instance& instance,
                           const Calendar& calendar, Identities identities, const tz::Zone& zone);

// The occurrences of the enabled calendars overlapping [from, to).
Result<std::vector<InstanceView>> instances(Store& store, Identities identities, const tz::Zone& zone,
                                            tz::Instant from, tz::Instant to, ListingCache* cache = nullptr);

// The records of `instances` over [from, to) with an answer of the user's
// to an event someone else organises (`myPartstat` set, `organizerIsMe`
// false), in the same order; objects that ask nothing are not expanded.
Result<std::vector<InstanceView>> asking_me(Store& store, Identities identities, const tz::Zone& zone,
                                            tz::Instant from, tz::Instant to);

// At most one record per matching object: its next occurrence within a
// year, else its last within the ten years before `now`.
Result<std::vector<InstanceView>> search(Store& store, Identities identities, const tz::Zone& zone,
                                         std::string_view query, tz::Instant now);

// The alarms due in (since, now], by trigger time.
Result<std::vector<DueReminder>> due_reminders(Store& store, Identities identities, const tz::Zone& zone,
                                               tz::Instant since, tz::Instant now, ListingCache* cache = nullptr);

// The coming `days` as an iCalendar text of single occurrences.
Result<std::string> agenda_ics(Store& store, Identities identities, const tz::Zone& zone, int days, tz::Instant now,
                               ListingCache* cache = nullptr);

// The agenda items of the link, from today's local midnight; the caller
// adds the count of pending invitations.
Result<std::vector<AgendaItem>> link_agenda_items(Store& store, Identities identities, const tz::Zone& zone,
                                                  int days, std::size_t limit, tz::Instant now,
                                                  ListingCache* cache = nullptr);

// "zentcal://event/{uid}" with every byte but ASCII letters and digits
// percent-encoded, and "?rid={value}" for an occurrence of a series.
std::string deep_link(std::string_view uid, const std::optional<When>& recurrence_id);

}  // namespace reads
