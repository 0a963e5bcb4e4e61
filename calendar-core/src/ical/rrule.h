// rrule.h: RFC 5545 recurrence rules (section 3.3.10) read strictly and
// expanded into the wall-clock starts they give from a DTSTART.
//
// Everything here runs in floating wall-clock time: a start is what a clock
// shows (`date::local_seconds`), with no zone, and a day is always 86,400
// seconds long. Turning a start into an instant, and comparing with UNTIL,
// is the caller's (recur), which knows the zone; so is RDATE and EXDATE.
//
// The expander walks the rule's periods (a year, month, week, day, hour,
// minute or second, every INTERVAL of them) from the one that holds DTSTART.
// In each period it takes every day, then every time of day, that all the
// BY parts allow: a BY part names the values of its unit that the period
// spreads out into, or filters the ones it already has, which is the same
// set either way (the expand and limit table of the RFC). BYSETPOS then
// picks from that period's ordered set. Dates that do not exist (30
// February, the 31st of a short month) are never made, so they are skipped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "base/core_error.h"

namespace rrule {

enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };

// One BYDAY item: every such weekday of the period (ordinal 0), or the n-th
// from the start (n > 0) or from the end (n < 0) of the month or year.
struct WeekdayNum {
  int ordinal = 0;
  date::weekday day;
  bool operator==(const WeekdayNum&) const = default;
};

// UNTIL as written: a date, a floating date-time or a UTC date-time.
struct Until {
  enum class Kind { date, floating, utc };
  date::local_seconds value;  // the written digits; midnight for a date
  Kind kind = Kind::utc;
  bool operator==(const Until&) const = default;
};

struct Rule {
  Frequency freq = Frequency::daily;
  int interval = 1;
  std::optional<std::int64_t> count;
  std::optional<Until> until;
  std::vector<int> by_second, by_minute, by_hour;
  std::vector<WeekdayNum> by_day;
  std::vector<int> by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
  date::weekday week_start = date::Monday;
  bool operator==(const Rule&) const = default;
};

// Reads the rule's text: parts "NAME=value" joined by ";", names in upper
// case, FREQ required, each part at most once, every value in its range.
// X- parts are the caller's to drop first. A failure's text names the part.
[[nodiscard]] Result<Rule> parse(std::string_view text);

// Refuses what RFC 5545 forbids outright: BYWEEKNO on any frequency but
// YEARLY. Combinations it only calls meaningless (BYYEARDAY under MONTHLY,
// an ordinal BYDAY under WEEKLY) are read as plain filters instead, the way
// other calendars read them, so such a series is not cut to one occurrence.
[[nodiscard]] Result<void> validate(const Rule& rule);

// The starts of one rule from one DTSTART, in ascending order. COUNT is
// applied here, counting from DTSTART; UNTIL is not (see the top of the file).
// A DTSTART the rule does not produce is not produced.
struct DayFacts;  // what the BY parts of dates look at, for one day

class Expander {
 public:
  // `dates_only` for an all-day series: the time parts are dropped and each
  // day comes out once, at midnight.
  Expander(const Rule& rule, date::local_seconds dtstart, bool dates_only = false);

  // Moves ahead so that the next start is the first one at or after some
  // point no later than `near`, skipping the periods wholly before `near`'s.
  // Without COUNT the skip is direct; with COUNT the starts passed are only
  // counted, without producing them: by arithmetic where every period gives
  // the same number of starts, DTSTART's own period counted apart, and
  // period by period otherwise. Never moves back.
  void skip_to(date::local_seconds near);

  // The next start, or none when the rule has ended (see ended()) or the
  // next period begins after `limit`; a later call with a later limit goes on.
  std::optional<date::local_seconds> next(date::local_seconds limit);

  // True once the rule can give nothing more: COUNT reached, the year 9999
  // passed, or a whole calendar cycle gone by without a start (a rule of
  // dates that never exist).
  bool ended() const { return ended_; }

 private:
  using Seconds = std::chrono::seconds;
  // The next period with starts into pending_; false when the next period
  // begins after `limit` or the rule has ended.
  bool fill_period(date::local_seconds limit);
  std::optional<date::local_seconds> blocked_until(date::local_seconds begin) const;
  bool take(date::local_seconds& t);  // false for a day already given (dates_only)
  void period_starts(std::int64_t n, std::vector<date::local_seconds>& out) const;
  void day_starts(date::local_days day, std::vector<date::local_seconds>& out) const;
  void sub_daily_starts(date::local_seconds at, std::vector<date::local_seconds>& out) const;
  bool day_allowed(date::local_days day) const;  // remembers the last day asked
  bool allowed(const DayFacts& facts) const;
  void month_starts(const DayFacts& first, std::vector<date::local_seconds>& out) const;
  date::local_seconds period_begin(std::int64_t n) const;
  std::int64_t period_of(date::local_seconds t) const;
  void apply_set_pos(std::vector<date::local_seconds>& set) const;
  // How many starts every whole period gives, when that is the same for all
  // of them and known without walking; 0 otherwise.
  std::int64_t starts_per_period() const;

  Rule rule_;
  date::local_seconds dtstart_;
  bool dates_only_ = false;
  std::vector<int> times_;  // seconds of the day, ascending (daily and longer periods)
  std::vector<int> sub_times_;  // offsets within a period, ascending (hourly and minutely)
  date::local_seconds base_;  // where period 0 begins
  std::int64_t period_ = 0;  // the next period to fill
  std::int64_t empty_periods_ = 0;
  std::int64_t produced_ = 0;  // starts counted toward COUNT
  std::vector<date::local_seconds> pending_;
  std::size_t next_pending_ = 0;
  std::optional<date::local_days> last_day_;  // dates_only: the day last given
  bool ended_ = false;
  bool filters_days_ = true;  // some BY part limits the days
  mutable std::optional<date::local_days> checked_day_;
  mutable bool checked_allowed_ = false;
};

}  // namespace rrule
