// recur.h: a stored object's occurrences inside a time window, one master's
// series, and the span the store keeps so window queries can find an object.
//
// The RFC 5545 rule arithmetic is rrule's, run in the floating wall-clock
// time of DTSTART; every result becomes an instant through tz::local_to_utc,
// so one gap and overlap rule applies everywhere. Zones, UNTIL, RDATE and
// EXDATE, bounds, the cap, overrides and the single-occurrence fallback are
// ours. Everything here is a pure function of its arguments and the default
// zone; knows nothing of storage.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "ical/model.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace recur {

// At most this many occurrences come out of one expansion.
inline constexpr std::size_t kMaxOccurrences = 5000;
// A bounded series is expanded this far (50 years of 365 days) to find its end.
inline constexpr std::chrono::seconds kSpanHorizon{1'576'800'000};

struct Instance {
  // None for a single event; a series occurrence's start in the kind of the
  // master's DTSTART; an override's RECURRENCE-ID as written.
  std::optional<When> recurrence_id;
  std::size_t event_index = 0;  // the master for occurrences, the override itself for overrides
  tz::Instant start;
  tz::Instant end;
  bool all_day = false;
  std::optional<date::year_month_day> start_date;  // all-day only
  std::optional<date::year_month_day> end_date;    // all-day only; exclusive
  bool operator==(const Instance&) const = default;
};

struct ObjectSpan {
  tz::Instant first_start;
  std::optional<tz::Instant> last_end;  // none: an endless series
  bool operator==(const ObjectSpan&) const = default;
};

// The occurrence starts of a master's series in [from, to] (UTC, inclusive).
std::vector<When> expand_series(const Event& master, tz::Instant from, tz::Instant to,
                                const tz::Zone& default_zone);

// An RDATE or EXDATE value as the expander sees it, or none when it does
// not apply to a series of that DTSTART (a date on a timed series).
std::optional<tz::Instant> expander_time(const When& value, const When& dtstart, const tz::Zone& default_zone);

// One occurrence starting at `start` and lasting `length`.
Instance instance(std::size_t event_index, std::optional<When> recurrence_id, const When& start,
                  std::chrono::seconds length, const tz::Zone& default_zone);

// True when the instance lies in [from, to); a zero-length instance at
// `from` is inside, one at `to` is not.
bool overlaps(const Instance& i, tz::Instant from, tz::Instant to);
// The same test of an occurrence known by its start and end.
bool overlaps(tz::Instant start, tz::Instant end, tz::Instant from, tz::Instant to);

// The instances of an object (master and overrides) overlapping [from, to), by start.
std::vector<Instance> expand_object(const std::vector<Event>& events, tz::Instant from, tz::Instant to,
                                    const tz::Zone& default_zone);

// The first start and last end of an object; `now` stands in for an empty one.
ObjectSpan object_span(const std::vector<Event>& events, const tz::Zone& default_zone, tz::Instant now);
ObjectSpan object_span(const std::vector<Event>& events, const tz::Zone& default_zone);

}  // namespace recur
