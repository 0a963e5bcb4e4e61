// detail.h: what the popover and the editor are shown of one event or one
// occurrence: the draft to edit (handed back unchanged to the update, it
// changes nothing but the event's stamps), and what decides which actions
// the views offer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ical/draft.h"
#include "ical/model.h"
#include "ical/tz.h"
#include "ical/when.h"

struct EventDetail {
  std::int64_t objectId = 0;
  std::string calendarId;
  std::string uid;
  // The occurrence asked for; without one, the shown override's RECURRENCE-ID.
  std::optional<When> recurrenceId;
  bool recurring = false;
  EventDraft draft;
  std::optional<Organizer> organizer;
  std::vector<Attendee> attendees;
  std::optional<PartStat> myPartstat;  // none when no attendee is the user
  bool organizerIsMe = false;          // also true when there is no ORGANIZER
  std::optional<std::string> joinLink;
  std::optional<std::string> webLink;  // X-ZUMBREL-WEB
  bool readonly = false;
  std::string provider;  // the account's kind
  bool seriesLimited = false;  // an occurrence of a Microsoft series
  tz::Instant start{};
  tz::Instant end{};

  bool operator==(const EventDetail&) const = default;
};
