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

#include "ical.h"
#include "tz.h"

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
    bool operator==(const Zoned&) const = default;
  };

  std::variant<Date, Floating, Utc, Zoned> value;

  static When on(date::year_month_day d) { return {Date{d}}; }
  static When floating(tz::WallTime t) { return {Floating{t}}; }
  static When utc(tz::Instant t) { return {Utc{t}}; }
  static When zoned(std::string tzid, tz::WallTime t) { return {Zoned{std::move(tzid), t}}; }

  bool is_date() const { return is<Date>(); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  template <class V>
  const V* as() const { return std::get_if<V>(&value); }

  // The value text of the iCalendar form.
  std::string ical_value() const;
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

namespace ical {

// A value with its VALUE and TZID parameters as a When; none when unreadable.
std::optional<When> parse_when(std::string_view value, std::optional<std::string_view> value_param,
                               std::optional<std::string_view> tzid_param);
// parse_when of a property's value and parameters.
std::optional<When> property_when(const Property& p);
// The values of an RDATE or EXDATE property; periods and unreadable items are dropped.
std::vector<When> date_list(const Property& p);
// A property of that name holding the value, with VALUE=DATE or TZID as needed.
Property when_property(const When& w, std::string_view name);

// "%Y%m%dT%H%M%S" with any trailing "Z" removed; a value without seconds reads as :00.
std::optional<date::local_seconds> parse_date_time(std::string_view value);

// DURATION texts. Months and fractions are not supported.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);
std::string format_duration(std::chrono::seconds span);

// One item of an RRULE BYDAY list: (ordinal, English day name), ordinal 0 when absent.
std::optional<std::pair<int, std::string_view>> weekday_item(std::string_view item);

// True when the component's TZID property equals one of the texts byte for byte.
bool tzid_listed(const Component& c, const std::vector<std::string>& tzids);

}  // namespace ical
