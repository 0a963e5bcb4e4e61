// rrule.cpp: the strict rule reader and the period-by-period expander.
#include "ical/rrule.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include <fmt/format.h>

namespace rrule {
namespace {

using namespace std::chrono;
using date::local_days;
using date::local_seconds;

constexpr int kLastYear = 9999;

// ---- reading ----

Result<Rule> fail(std::string text) { return tl::unexpected(CoreError::message(std::move(text))); }

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = s.find(sep, begin);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(begin));
      return out;
    }
    out.push_back(s.substr(begin, end - begin));
    begin = end + 1;
  }
}

// An optional sign and one to nine digits: every value of a rule fits.
std::optional<std::int64_t> read_integer(std::string_view s, bool sign_allowed) {
  bool negative = false;
  if (sign_allowed && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::optional<date::weekday> read_weekday(std::string_view s) {
  static constexpr std::array<std::string_view, 7> kNames = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (unsigned i = 0; i < kNames.size(); ++i)
    if (s == kNames[i]) return date::weekday{i};
  return std::nullopt;
}

// A list of integers in [low, high], zero refused when `low` is negative
// (a position counts from one at either end).
std::optional<std::vector<int>> read_list(std::string_view value, int low, int high) {
  std::vector<int> out;
  for (std::string_view item : split(value, ',')) {
    auto v = read_integer(item, low < 0);
    if (!v || *v < low || *v > high || (low < 0 && *v == 0)) return std::nullopt;
    out.push_back(static_cast<int>(*v));
  }
  return out;
}

std::optional<std::vector<WeekdayNum>> read_days(std::string_view value) {
  std::vector<WeekdayNum> out;
  for (std::string_view item : split(value, ',')) {
    if (item.size() < 2) return std::nullopt;
    auto day = read_weekday(item.substr(item.size() - 2));
    if (!day) return std::nullopt;
    WeekdayNum w{0, *day};
    std::string_view n = item.substr(0, item.size() - 2);
    if (!n.empty()) {
      auto v = read_integer(n, true);
      if (!v || *v == 0 || *v < -53 || *v > 53) return std::nullopt;
      w.ordinal = static_cast<int>(*v);
    }
    out.push_back(w);
  }
  return out;
}

std::optional<Until> read_until(std::string_view v) {
  auto digits = [&](std::size_t at, std::size_t n) { return read_integer(v.substr(at, n), false); };
  if (v.size() != 8 && v.size() != 15 && v.size() != 16) return std::nullopt;
  auto y = digits(0, 4), m = digits(4, 2), d = digits(6, 2);
  if (!y || !m || !d) return std::nullopt;
  date::year_month_day ymd{date::year{static_cast<int>(*y)}, date::month{static_cast<unsigned>(*m)},
                           date::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  Until out{local_days(ymd), Until::Kind::date};
  if (v.size() == 8) return out;
  if (v[8] != 'T' || (v.size() == 16 && v[15] != 'Z')) return std::nullopt;
  auto hh = digits(9, 2), mm = digits(11, 2), ss = digits(13, 2);
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;
  out.value += hours(*hh) + minutes(*mm) + seconds(std::min<std::int64_t>(*ss, 59));
  out.kind = v.size() == 16 ? Until::Kind::utc : Until::Kind::floating;
  return out;
}

std::optional<Frequency> read_frequency(std::string_view v) {
  static constexpr std::array<std::pair<std::string_view, Frequency>, 7> kNames = {{
      {"SECONDLY", Frequency::secondly},
      {"MINUTELY", Frequency::minutely},
      {"HOURLY", Frequency::hourly},
      {"DAILY", Frequency::daily},
      {"WEEKLY", Frequency::weekly},
      {"MONTHLY", Frequency::monthly},
      {"YEARLY", Frequency::yearly},
  }};
  for (const auto& [name, f] : kNames)
    if (v == name) return f;
  return std::nullopt;
}

// Reads one part into the rule; false when its value is not one of its kind.
bool read_part(std::string_view name, std::string_view value, Rule& r, bool& has_freq) {
  auto list = [&](std::vector<int>& into, int low, int high) {
    auto v = read_list(value, low, high);
    if (v) into = std::move(*v);
    return v.has_value();
  };
  if (name == "FREQ") {
    auto f = read_frequency(value);
    if (f) r.freq = *f;
    has_freq = f.has_value();
    return has_freq;
  }
  if (name == "INTERVAL") {
    auto v = read_integer(value, false);
    if (!v || *v < 1) return false;
    r.interval = static_cast<int>(*v);
    return true;
  }
  if (name == "COUNT") {
    auto v = read_integer(value, false);
    if (!v || *v < 1) return false;
    r.count = *v;
    return true;
  }
  if (name == "UNTIL") {
    r.until = read_until(value);
    return r.until.has_value();
  }
  if (name == "WKST") {
    auto d = read_weekday(value);
    if (d) r.week_start = *d;
    return d.has_value();
  }
  if (name == "BYDAY") {
    auto d = read_days(value);
    if (d) r.by_day = std::move(*d);
    return d.has_value();
  }
  if (name == "BYSECOND") return list(r.by_second, 0, 60);
  if (name == "BYMINUTE") return list(r.by_minute, 0, 59);
  if (name == "BYHOUR") return list(r.by_hour, 0, 23);
  if (name == "BYMONTHDAY") return list(r.by_month_day, -31, 31);
  if (name == "BYYEARDAY") return list(r.by_year_day, -366, 366);
  if (name == "BYWEEKNO") return list(r.by_week_no, -53, 53);
  if (name == "BYMONTH") return list(r.by_month, 1, 12);
  if (name == "BYSETPOS") return list(r.by_set_pos, -366, 366);
  return false;
}

bool known_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "FREQ",   "INTERVAL",   "COUNT",     "UNTIL",    "WKST",    "BYDAY",   "BYSECOND",
      "BYMINUTE", "BYHOUR", "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// ---- calendar arithmetic ----

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int y, unsigned m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Week 1 of a year is the first week (from WKST) with at least four of its
// days in that year, so the one holding 4 January.
local_days week_one(int y, date::weekday week_start) {
  const local_days jan4 = local_days(date::year{y} / 1 / 4);
  return jan4 - (date::weekday{jan4} - week_start);
}

// A position n counted from one at the start or, negative, from the end of
// `length` items, against the item at `index` (from one).
bool position_matches(int n, int index, int length) { return n > 0 ? n == index : length + 1 + n == index; }

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

void sort_unique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

seconds unit_of(Frequency f) {
  switch (f) {
    case Frequency::secondly: return seconds(1);
    case Frequency::minutely: return minutes(1);
    case Frequency::hourly: return hours(1);
    default: return date::days(1);
  }
}

bool sub_daily(Frequency f) { return f < Frequency::daily; }

// Periods after which the calendar repeats itself: 400 Gregorian years.
std::int64_t cycle_periods(Frequency f) {
  switch (f) {
    case Frequency::yearly: return 400;
    case Frequency::monthly: return 4800;
    case Frequency::weekly: return 20871;
    case Frequency::daily: return 146097;
    default: return 0;  // not checked: the day skip and the last year bound them
  }
}

}  // namespace

// What the BY parts of dates look at, for one day.
struct DayFacts {
  local_days day;
  int year;
  unsigned month;
  int month_day, year_day, month_len, year_len;
  date::weekday weekday;
};

namespace {

DayFacts facts_of(local_days day) {
  date::year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  DayFacts f;
  f.day = day;
  f.year = y;
  f.month = static_cast<unsigned>(ymd.month());
  f.month_day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.year_day = static_cast<int>((day - local_days(date::year{y} / 1 / 1)).count()) + 1;
  f.month_len = month_length(y, f.month);
  f.year_len = is_leap(y) ? 366 : 365;
  f.weekday = date::weekday{day};
  return f;
}

// The facts of the day `offset` days after `first`, both in one month.
DayFacts shifted(const DayFacts& first, int offset) {
  DayFacts f = first;
  f.day += date::days(offset);
  f.month_day += offset;
  f.year_day += offset;
  f.weekday += date::days(offset);
  return f;
}

}  // namespace

Result<Rule> parse(std::string_view text) {
  if (text.empty()) return fail("regla vacía");
  Rule r;
  bool has_freq = false;
  std::vector<std::string_view> seen;
  for (std::string_view part : split(text, ';')) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail(fmt::format("parte sin nombre o sin valor: {}", part));
    const std::string_view name = part.substr(0, eq), value = part.substr(eq + 1);
    if (!known_name(name)) return fail(fmt::format("parte desconocida: {}", name));
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return fail(fmt::format("parte repetida: {}", name));
    seen.push_back(name);
    if (!read_part(name, value, r, has_freq)) return fail(fmt::format("valor no válido: {}", part));
  }
  if (!has_freq) return fail("falta FREQ");
  return r;
}

Result<void> validate(const Rule& rule) {
  if (!rule.by_week_no.empty() && rule.freq != Frequency::yearly)
    return tl::unexpected(CoreError::message("BYWEEKNO solo vale con FREQ=YEARLY"));
  return {};
}

// ---- the expander ----

Expander::Expander(const Rule& rule, local_seconds dtstart, bool dates_only)
    : rule_(rule), dtstart_(dtstart), dates_only_(dates_only) {
  const local_days day0 = date::floor<date::days>(dtstart);
  const date::year_month_day ymd0{day0};
  const date::hh_mm_ss hms0{dtstart - day0};
  Rule& r = rule_;

  // A rule that names no day takes DTSTART's: its day of the month (and
  // month, yearly), or its weekday (weekly).
  if (r.by_week_no.empty() && r.by_year_day.empty() && r.by_month_day.empty() && r.by_day.empty()) {
    const int mday = static_cast<int>(static_cast<unsigned>(ymd0.day()));
    if (r.freq == Frequency::yearly) {
      if (r.by_month.empty()) r.by_month = {static_cast<int>(static_cast<unsigned>(ymd0.month()))};
      r.by_month_day = {mday};
    } else if (r.freq == Frequency::monthly) {
      r.by_month_day = {mday};
    } else if (r.freq == Frequency::weekly) {
      r.by_day = {{0, date::weekday{day0}}};
    }
  }
  // Time parts the period does not spread over come from DTSTART.
  if (r.freq >= Frequency::daily && r.by_hour.empty()) r.by_hour = {static_cast<int>(hms0.hours().count())};
  if (r.freq >= Frequency::hourly && r.by_minute.empty()) r.by_minute = {static_cast<int>(hms0.minutes().count())};
  if (r.freq >= Frequency::minutely && r.by_second.empty()) r.by_second = {static_cast<int>(hms0.seconds().count())};
  if (dates_only_ && r.freq >= Frequency::daily) r.by_hour = r.by_minute = r.by_second = {0};
  // An ordinal BYDAY counts within a month or a year only; finer periods
  // read it as the plain weekday.
  if (r.freq < Frequency::monthly)
    for (WeekdayNum& w : r.by_day) w.ordinal = 0;
  for (auto* v : {&r.by_second, &r.by_minute, &r.by_hour, &r.by_month, &r.by_set_pos}) sort_unique(*v);
  // Second 60 (a leap second) is no wall-clock time: it is never made.
  r.by_second.erase(std::remove(r.by_second.begin(), r.by_second.end(), 60), r.by_second.end());

  if (r.freq >= Frequency::daily) {
    for (int h : r.by_hour)
      for (int m : r.by_minute)
        for (int s : r.by_second) times_.push_back(h * 3600 + m * 60 + s);
  } else if (r.freq == Frequency::hourly) {
    for (int m : r.by_minute)
      for (int s : r.by_second) sub_times_.push_back(m * 60 + s);
  } else if (r.freq == Frequency::minutely) {
    sub_times_ = r.by_second;
  } else {
    sub_times_ = {0};
  }
  // A sub-daily step reaches only some values of its own unit: every second
  // of the minute that DTSTART's second meets modulo gcd(INTERVAL, 60) under
  // SECONDLY, and the same for minutes and hours. The others are dropped, so
  // that a rule which can never meet its BY part ends instead of walking.
  auto reachable = [&](std::vector<int>& by, int start, int base) {
    const int g = std::gcd(r.interval, base);
    by.erase(std::remove_if(by.begin(), by.end(), [&](int v) { return (v - start) % g != 0; }), by.end());
    if (by.empty()) ended_ = true;
  };
  if (r.freq == Frequency::hourly && !r.by_hour.empty()) reachable(r.by_hour, static_cast<int>(hms0.hours().count()), 24);
  if (r.freq == Frequency::minutely && !r.by_minute.empty())
    reachable(r.by_minute, static_cast<int>(hms0.minutes().count()), 60);
  if (r.freq == Frequency::secondly && !r.by_second.empty())
    reachable(r.by_second, static_cast<int>(hms0.seconds().count()), 60);
  // A day's starts, or a sub-daily period's, are all of its times or none:
  // BYSETPOS picks from them once, here.
  if (r.freq <= Frequency::daily && !r.by_set_pos.empty()) {
    std::vector<int>& set = r.freq == Frequency::daily ? times_ : sub_times_;
    std::vector<int> picked;
    const auto size = static_cast<int>(set.size());
    for (int p : r.by_set_pos)
      if (const int i = p > 0 ? p - 1 : size + p; i >= 0 && i < size) picked.push_back(set[static_cast<std::size_t>(i)]);
    sort_unique(picked);
    set = std::move(picked);
    r.by_set_pos.clear();
  }
  if (times_.empty() && sub_times_.empty()) ended_ = true;
  filters_days_ = !r.by_month.empty() || !r.by_week_no.empty() || !r.by_year_day.empty() ||
                  !r.by_month_day.empty() || !r.by_day.empty();

  switch (r.freq) {
    case Frequency::yearly: base_ = local_days(ymd0.year() / 1 / 1); break;
    case Frequency::monthly: base_ = local_days(ymd0.year() / ymd0.month() / 1); break;
    case Frequency::weekly: base_ = day0 - (date::weekday{day0} - r.week_start); break;
    case Frequency::daily: base_ = day0; break;
    default: base_ = dtstart - (dtstart - day0) % unit_of(r.freq); break;
  }
}

std::int64_t Expander::starts_per_period() const {
  // Only weekly and daily periods can be counted without walking them: a
  // whole week holds each weekday once and a whole day every time, whereas
  // months and years differ in length and sub-daily periods in what their
  // day allows. Anything that filters days on the calendar (a month, a day
  // of the month or year, a week number) or picks from the set rules it out.
  const Rule& r = rule_;
  if (!r.by_month.empty() || !r.by_week_no.empty() || !r.by_year_day.empty() || !r.by_month_day.empty() ||
      !r.by_set_pos.empty())
    return 0;
  const auto times = static_cast<std::int64_t>(times_.size());
  if (r.freq == Frequency::daily) return r.by_day.empty() ? times : 0;
  if (r.freq != Frequency::weekly) return 0;
  std::array<bool, 7> named{};
  for (const WeekdayNum& w : r.by_day) named[w.day.c_encoding()] = true;
  return times * std::count(named.begin(), named.end(), true);
}

local_seconds Expander::period_begin(std::int64_t n) const {
  const std::int64_t step = n * rule_.interval;
  switch (rule_.freq) {
    case Frequency::yearly: {
      const int y = static_cast<int>(date::year_month_day{date::floor<date::days>(base_)}.year()) +
                    static_cast<int>(std::clamp<std::int64_t>(step, -20000, 20000));
      return local_days(date::year{y} / 1 / 1);
    }
    case Frequency::monthly: {
      const date::year_month_day b{date::floor<date::days>(base_)};
      const std::int64_t index = static_cast<int>(b.year()) * 12 +
                                 (static_cast<unsigned>(b.month()) - 1) + std::clamp<std::int64_t>(step, -240000, 240000);
      return local_days(date::year{static_cast<int>(floor_div(index, 12))} /
                        date::month{static_cast<unsigned>(index - floor_div(index, 12) * 12 + 1)} / 1);
    }
    case Frequency::weekly: return base_ + date::days(7 * step);
    default: return base_ + unit_of(rule_.freq) * step;
  }
}

std::int64_t Expander::period_of(local_seconds t) const {
  const local_days day = date::floor<date::days>(t);
  switch (rule_.freq) {
    case Frequency::yearly: {
      const int y0 = static_cast<int>(date::year_month_day{date::floor<date::days>(base_)}.year());
      return floor_div(static_cast<int>(date::year_month_day{day}.year()) - y0, rule_.interval);
    }
    case Frequency::monthly: {
      const date::year_month_day b{date::floor<date::days>(base_)}, d{day};
      const std::int64_t months = (static_cast<int>(d.year()) - static_cast<int>(b.year())) * 12 +
                                  static_cast<int>(static_cast<unsigned>(d.month())) -
                                  static_cast<int>(static_cast<unsigned>(b.month()));
      return floor_div(months, rule_.interval);
    }
    case Frequency::weekly: return floor_div((t - base_) / date::days(1), 7 * std::int64_t{rule_.interval});
    default: return floor_div((t - base_) / unit_of(rule_.freq), rule_.interval);
  }
}

bool Expander::day_allowed(local_days day) const {
  if (!filters_days_) return true;
  if (checked_day_ != day) {
    checked_day_ = day;
    checked_allowed_ = allowed(facts_of(day));
  }
  return checked_allowed_;
}

bool Expander::allowed(const DayFacts& f) const {
  const Rule& r = rule_;
  const local_days day = f.day;
  if (!r.by_month.empty() && !contains(r.by_month, static_cast<int>(f.month))) return false;
  if (!r.by_month_day.empty() &&
      std::none_of(r.by_month_day.begin(), r.by_month_day.end(),
                   [&](int n) { return position_matches(n, f.month_day, f.month_len); }))
    return false;
  if (!r.by_year_day.empty() &&
      std::none_of(r.by_year_day.begin(), r.by_year_day.end(),
                   [&](int n) { return position_matches(n, f.year_day, f.year_len); }))
    return false;
  if (!r.by_day.empty()) {
    // An ordinal counts in the month when the period is a month or the
    // rule names months, else in the year.
    const bool in_month = r.freq == Frequency::monthly || !r.by_month.empty();
    const int index = in_month ? f.month_day : f.year_day, length = in_month ? f.month_len : f.year_len;
    const int nth = (index - 1) / 7 + 1, nth_from_end = (length - index) / 7 + 1;
    const bool any = std::any_of(r.by_day.begin(), r.by_day.end(), [&](const WeekdayNum& w) {
      if (w.day != f.weekday) return false;
      if (w.ordinal == 0) return true;
      return w.ordinal > 0 ? w.ordinal == nth : -w.ordinal == nth_from_end;
    });
    if (!any) return false;
  }
  if (!r.by_week_no.empty()) {
    // The week may belong to the year before or after the day's own.
    int week_year = f.year;
    local_days first = week_one(f.year, r.week_start);
    if (day < first) {
      week_year = f.year - 1;
      first = week_one(week_year, r.week_start);
    } else if (const local_days next = week_one(f.year + 1, r.week_start); day >= next) {
      week_year = f.year + 1;
      first = next;
    }
    const int weeks = static_cast<int>((week_one(week_year + 1, r.week_start) - first).count() / 7);
    const int week = static_cast<int>((day - first).count() / 7) + 1;
    if (std::none_of(r.by_week_no.begin(), r.by_week_no.end(),
                     [&](int n) { return position_matches(n, week, weeks); }))
      return false;
  }
  return true;
}

void Expander::day_starts(local_days day, std::vector<local_seconds>& out) const {
  for (int t : times_) out.push_back(day + seconds(t));
}

void Expander::sub_daily_starts(local_seconds at, std::vector<local_seconds>& out) const {
  for (int t : sub_times_) out.push_back(at + seconds(t));
}

// The starts of the allowed days of one month, from the facts of its first
// day. With BYMONTHDAY only the days it names are looked at.
void Expander::month_starts(const DayFacts& first, std::vector<local_seconds>& out) const {
  if (!rule_.by_month_day.empty()) {
    std::array<bool, 32> named{};
    for (int n : rule_.by_month_day)
      if (const int d = n > 0 ? n : first.month_len + 1 + n; d >= 1 && d <= first.month_len)
        named[static_cast<std::size_t>(d)] = true;
    for (int d = 1; d <= first.month_len; ++d)
      if (named[static_cast<std::size_t>(d)] && allowed(shifted(first, d - 1))) day_starts(first.day + date::days(d - 1), out);
    return;
  }
  for (int d = 0; d < first.month_len; ++d)
    if (allowed(shifted(first, d))) day_starts(first.day + date::days(d), out);
}

void Expander::period_starts(std::int64_t n, std::vector<local_seconds>& out) const {
  const local_seconds begin = period_begin(n);
  const local_days first = date::floor<date::days>(begin);
  switch (rule_.freq) {
    case Frequency::yearly: {
      const date::year y = date::year_month_day{first}.year();
      for (unsigned m = 1; m <= 12; ++m)
        if (rule_.by_month.empty() || contains(rule_.by_month, static_cast<int>(m)))
          month_starts(facts_of(local_days(y / date::month{m} / 1)), out);
      break;
    }
    case Frequency::monthly:
      month_starts(facts_of(first), out);
      break;
    case Frequency::weekly:
      for (int d = 0; d < 7; ++d)
        if (day_allowed(first + date::days(d))) day_starts(first + date::days(d), out);
      break;
    case Frequency::daily:
      if (day_allowed(first)) day_starts(first, out);
      break;
    default: {
      const date::hh_mm_ss hms{begin - first};
      if (!rule_.by_hour.empty() && !contains(rule_.by_hour, static_cast<int>(hms.hours().count()))) break;
      if (rule_.freq <= Frequency::minutely && !rule_.by_minute.empty() &&
          !contains(rule_.by_minute, static_cast<int>(hms.minutes().count())))
        break;
      if (rule_.freq == Frequency::secondly && !rule_.by_second.empty() &&
          !contains(rule_.by_second, static_cast<int>(hms.seconds().count())))
        break;
      if (day_allowed(first)) sub_daily_starts(begin, out);
      break;
    }
  }
  apply_set_pos(out);
}

void Expander::apply_set_pos(std::vector<local_seconds>& set) const {
  if (rule_.by_set_pos.empty() || set.empty()) return;
  std::vector<local_seconds> picked;
  const auto size = static_cast<std::int64_t>(set.size());
  for (int p : rule_.by_set_pos) {
    const std::int64_t i = p > 0 ? p - 1 : size + p;
    if (i >= 0 && i < size) picked.push_back(set[static_cast<std::size_t>(i)]);
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  set = std::move(picked);
}

// Where a sub-daily period's start is refused by its day, hour or minute:
// the first boundary after which the next allowed one may come, so that a
// rule such as every minute of Mondays does not walk the rest of the week.
std::optional<local_seconds> Expander::blocked_until(local_seconds begin) const {
  const local_days day = date::floor<date::days>(begin);
  if (!day_allowed(day)) return local_seconds(day + date::days(1));
  const date::hh_mm_ss hms{begin - day};
  if (rule_.freq <= Frequency::minutely && !rule_.by_hour.empty() &&
      !contains(rule_.by_hour, static_cast<int>(hms.hours().count())))
    return date::floor<hours>(begin) + hours(1);
  if (rule_.freq == Frequency::secondly && !rule_.by_minute.empty() &&
      !contains(rule_.by_minute, static_cast<int>(hms.minutes().count())))
    return date::floor<minutes>(begin) + minutes(1);
  return std::nullopt;
}

bool Expander::fill_period(local_seconds limit) {
  pending_.clear();
  next_pending_ = 0;
  const std::int64_t cycle = cycle_periods(rule_.freq);
  for (;;) {
    const local_seconds begin = period_begin(period_);
    if (begin > limit) return false;
    if (date::year_month_day{date::floor<date::days>(begin)}.year() > date::year{kLastYear}) {
      ended_ = true;
      return false;
    }
    if (sub_daily(rule_.freq)) {
      if (auto ahead = blocked_until(begin)) {
        const std::int64_t units = (*ahead - base_) / unit_of(rule_.freq);
        period_ = std::max(period_ + 1, -floor_div(-units, rule_.interval));
        continue;
      }
    }
    period_starts(period_++, pending_);
    pending_.erase(pending_.begin(), std::lower_bound(pending_.begin(), pending_.end(), dtstart_));
    if (!pending_.empty()) {
      empty_periods_ = 0;
      return true;
    }
    if (cycle > 0 && ++empty_periods_ > cycle) {  // a whole cycle without a start: there will be none
      ended_ = true;
      return false;
    }
  }
}

bool Expander::take(local_seconds& t) {
  if (!dates_only_) return true;
  const local_days day = date::floor<date::days>(t);
  if (last_day_ == day) return false;
  last_day_ = day;
  t = day;
  return true;
}

void Expander::skip_to(local_seconds near) {
  const std::int64_t target = period_of(near);
  if (target <= period_ || ended_) return;
  if (!rule_.count) {
    pending_.clear();
    next_pending_ = 0;
    period_ = target;
    return;
  }
  // COUNT counts from DTSTART, so the periods skipped are counted.
  const std::int64_t count = *rule_.count;
  auto count_pending = [&] {
    while (next_pending_ < pending_.size() && produced_ < count) {
      local_seconds t = pending_[next_pending_++];
      if (take(t)) ++produced_;
    }
    if (produced_ >= count) ended_ = true;
  };
  count_pending();
  if (const std::int64_t each = starts_per_period(); each > 0) {
    // DTSTART's own period gives only its starts at or after DTSTART: none,
    // some or all of a whole period's. It is counted start by start; every
    // later period is whole.
    if (period_ == 0 && !ended_ && fill_period(period_begin(1) - seconds(1))) count_pending();
    if (!ended_ && period_ < target) {
      // Whole periods only: a period COUNT ends inside is walked by next().
      const std::int64_t advance = std::min(target - period_, (count - produced_) / each);
      produced_ += advance * each;
      period_ += advance;
      if (produced_ >= count) ended_ = true;
    }
    pending_.clear();
    next_pending_ = 0;
    return;
  }
  const local_seconds before_target = period_begin(target) - seconds(1);
  while (!ended_ && period_ < target && fill_period(before_target)) count_pending();
  pending_.clear();
  next_pending_ = 0;
}

std::optional<local_seconds> Expander::next(local_seconds limit) {
  for (;;) {
    if (ended_) return std::nullopt;
    if (rule_.count && produced_ >= *rule_.count) {
      ended_ = true;
      return std::nullopt;
    }
    if (next_pending_ == pending_.size()) {
      if (!fill_period(limit)) return std::nullopt;
      continue;
    }
    local_seconds t = pending_[next_pending_++];
    if (!take(t)) continue;
    ++produced_;
    return t;
  }
}

}  // namespace rrule
