// when.h: the model's date-time value and its iCalendar forms.
//
// A When keeps the form in which a time was written (an all-day date, a
// floating wall-clock time, a UTC instant, or a wall-clock time in a named
// zone with its TZID exactly as written), so an event is written back
// unchanged, and converts to an instant wherever one is needed. Dates and
// floating times are read in the default zone: the system zone found once
// when the store opens, handed in by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>

#include "ical/ical.h"
#include "ical/tz.h"

struct When {
  struct Date {
    date::year_month_day date;
    bool operator==(const Date&) const = default;
  };
  struct Floating {
    tz::WallTime local;
    bool operator==(const Floating&) const = default;
  };
  struct Utc {
    tz::Instant at;
    bool operator==(const Utc&) const = default;
  };
  struct Zoned {
    std::string tzid;  // the TZID parameter as written; resolved only when needed
    tz::WallTime local;
    // For a TZID that names no known zone, the zone the document's own
    // VTIMEZONE of that TZID gives it (set by the calendar reader); none
    // otherwise. Not part of the value: two values of one TZID and time are
    // equal whatever document they were read from.
    std::optional<tz::Zone> file_zone;
    bool operator==(const Zoned& o) const { return tzid == o.tzid && local == o.local; }
  };

  std::variant<Date, Floating, Utc, Zoned> value;

  static When on(date::year_month_day d) { return {Date{d}}; }
  static When floating(tz::WallTime t) { return {Floating{t}}; }
  static When utc(tz::Instant t) { return {Utc{t}}; }
  static When zoned(std::string tzid, tz::WallTime t) { return {Zoned{std::move(tzid), t, std::nullopt}}; }

  bool is_date() const { return is<Date>(); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  template <class V>
  const V* as() const { return std::get_if<V>(&value); }

  // The value text of the iCalendar form.
  std::string ical_value() const;
  // ical_value(), appended to out.
  void append_ical_value(std::string& out) const;
  // The zone the value lives in: UTC, the resolved TZID, or the default zone.
  tz::Zone zone(const tz::Zone& default_zone) const;
  // The instant; a date is its midnight in the default zone.
  tz::Instant to_utc(const tz::Zone& default_zone) const;
  // Unix seconds; a date is its midnight in UTC (so dates compare alike everywhere).
  std::int64_t timestamp(const tz::Zone& default_zone) const;
  // The wall-clock time shown in a zone; floating and zoned values keep theirs.
  tz::WallTime local_in(const tz::Zone& zone) const;
  // A value of the same kind (and TZID) that denotes the instant.
  When same_kind_at(tz::Instant at, const tz::Zone& default_zone) const;

  bool operator==(const When&) const = default;
};

// A DURATION value. Weeks and days are nominal (RFC 5545 3.3.6): they are
// added on the wall clock of the start's zone, so "P1D" from 09:00 ends at
// 09:00 the next day also across a change of offset; hours, minutes and
// seconds are exact. Both parts carry the value's sign.
struct Duration {
  std::int64_t days = 0;  // weeks count as seven days
  std::chrono::seconds exact{0};

  static Duration exactly(std::chrono::seconds s) { return {0, s}; }
  // The length with every day taken as 86,400 seconds.
  std::chrono::seconds nominal_length() const { return std::chrono::seconds(days * 86'400) + exact; }

  bool operator==(const Duration&) const = default;
};

// The instant a duration after a start: the days on the wall clock of the
// start's zone (resolved as tz::local_to_utc does), then the exact part.
tz::Instant add_duration(const When& start, const Duration& d, const tz::Zone& default_zone);

// An RDATE;VALUE=PERIOD value: an occurrence with a length of its own, given
// by an end or by a duration.
struct Period {
  When start;
  std::optional<When> end;
  std::optional<Duration> duration;
  // The period's length from its start (an end before the start gives zero).
  std::chrono::seconds length(const tz::Zone& default_zone) const;
  bool operator==(const Period&) const = default;
};

namespace ical {

// A value with its VALUE and TZID parameters as a When; none when unreadable.
std::optional<When> parse_when(std::string_view value, std::optional<std::string_view> value_param,
                               std::optional<std::string_view> tzid_param);
// parse_when of a property's value and parameters.
std::optional<When> property_when(const Property& p);
// The TZID texts that a reader has found to name a zone other than UTC (or
// no zone it knows), so that the many values of one event or document
// written in the same few zones are not each resolved again. Only a
// shortcut: a value reads the same with or without it.
class ZonedTzids {
 public:
  bool contains(std::string_view tzid) const;
  // Kept while there are fewer than kMost: a text of hostile variety is
  // resolved at each value instead of being searched for in a long list.
  void add(std::string_view tzid);

 private:
  static constexpr std::size_t kMost = 16;
  std::vector<std::string> tzids_;
};
// The same, for a value read after others that found `known` (an event's
// DTEND after its DTSTART, the events of one document); a TZID found here
// to name a zone other than UTC is added to it.
std::optional<When> property_when(const Property& p, ZonedTzids& known);
// The values of an RDATE or EXDATE property, unreadable items dropped; of
// periods, their starts.
std::vector<When> date_list(const Property& p);
// The periods of an RDATE;VALUE=PERIOD property (none for any other),
// unreadable items dropped.
std::vector<Period> period_list(const Property& p);
// A period as an RDATE;VALUE=PERIOD property, written the way it was read.
Property period_property(const Period& p);
// A property of that name holding the value, with VALUE=DATE or TZID as needed.
Property when_property(const When& w, std::string_view name);

// "%Y%m%dT%H%M%S" with any trailing "Z" removed; a value without seconds reads as :00.
std::optional<date::local_seconds> parse_date_time(std::string_view value);

// DURATION texts. Months and fractions are not supported. parse_duration
// gives the length with days as 86,400 seconds; parse_duration_value keeps
// the nominal days apart, and format_duration of a Duration writes them back
// as days (or weeks) and the exact part without any (PT24H stays PT24H).
std::optional<std::chrono::seconds> parse_duration(std::string_view text);
std::optional<Duration> parse_duration_value(std::string_view text);
std::string format_duration(std::chrono::seconds span);
std::string format_duration(const Duration& d);

// One item of an RRULE BYDAY list: (ordinal, English day name), ordinal 0 when absent.
std::optional<std::pair<int, std::string_view>> weekday_item(std::string_view item);

// True when the component's TZID property equals one of the texts byte for byte.
bool tzid_listed(const Component& c, const std::vector<std::string>& tzids);

}  // namespace ical
