/*
 * Turns the date, time, duration and period texts of calendar properties into values and back, and
 * works out the instants they stand for. Reading passes a property's value with its VALUE and TZID
 * parameters down to fixed-width digit parsing; text that does not fit gives no value, and the
 * list readers leave such items out. A When keeps its kind (date, floating, UTC or zoned) and
 * becomes an instant only on request, against a default zone the caller supplies. A Duration holds
 * days apart from exact seconds so that days can follow the wall clock.
 */
#include "ical/when.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "ical/names_internal.h"
#include "ical/span_range.h"

namespace {

using std::chrono::seconds;

// Reads n digits starting at `from`. The caller must have checked that s is long enough, since
// nothing here tests the length; `out` is left untouched on failure.
bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// What year_month_day::ok() answers for a year of four digits, told by
// hand: the library works the month's last day out through its general
// calendar arithmetic, which cost more than reading the rest of the date.
bool is_real_day(int y, int m, int d) {
  static constexpr std::array<int, 12> kDaysIn = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return d <= kDaysIn[static_cast<std::size_t>(m - 1)] + (m == 2 && leap ? 1 : 0);
}

// The year, month and day of eight digits; false when they are no real day.
// Kept as numbers until the caller makes its value of them: an optional
// year_month_day handed back is assembled a byte at a time in memory and
// read back whole, which stalls on every date read.
bool read_ymd(std::string_view s, int& y, int& m, int& d) {
  // The size test has to come first, as it keeps the digit reads in bounds, and the day test last,
  // as it uses the three numbers just read.
  return s.size() == 8 && digits(s, 0, 4, y) && digits(s, 4, 2, m) && digits(s, 6, 2, d) && is_real_day(y, m, d);
}

date::year_month_day ymd_of(int y, int m, int d) {
  return date::year_month_day{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
}

std::optional<date::year_month_day> parse_ymd(std::string_view s) {
  int y, m, d;
  if (!read_ymd(s, y, m, d)) return std::nullopt;
  return ymd_of(y, m, d);
}

// Takes exactly the fifteen characters of a form like 20240229T093000. Any zone suffix must be off
// already, and a seconds field of 60 is refused.
std::optional<date::local_seconds> parse_ymd_hms(std::string_view s) {
  if (s.size() != 15 || s[8] != 'T') return std::nullopt;
  int y, mo, d, h, m, sec;
  if (!read_ymd(s.substr(0, 8), y, mo, d) || !digits(s, 9, 2, h) || !digits(s, 11, 2, m) || !digits(s, 13, 2, sec))
    return std::nullopt;
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return date::local_days(ymd_of(y, mo, d)) + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(sec);
}

// Fixed-width digits, written by hand: values are written for every date of
// every event, and this is several times quicker than a format call.
void put_digits(std::string& out, long long v, int width) {
  // Twenty characters hold any 64-bit magnitude. Digits are collected lowest first and copied out
  // backwards.
  char buf[20];
  bool negative = v < 0;
  // Negating in unsigned arithmetic keeps the most negative value defined, where -v would
  // overflow.
  unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) out += '-';  // the sign counts toward the width, as in "{:04}"
  // With v = -5 and width 4, one digit and the sign leave two zeros to add, giving "-005". A
  // number wider than the width is written in full.
  for (int i = n + (negative ? 1 : 0); i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void put_ymd(std::string& out, date::year_month_day d) {
  put_digits(out, static_cast<int>(d.year()), 4);
  put_digits(out, static_cast<unsigned>(d.month()), 2);
  put_digits(out, static_cast<unsigned>(d.day()), 2);
}

// v in exactly `width` digits at p; v has no more.
void put_fixed(char* p, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// "%Y%m%dT%H%M%S", appended to out.
void put_local(std::string& out, date::local_seconds t) {
  // Flooring, not truncating, puts a time before 1970 on the day it belongs to, so the remainder
  // is a time of day from 00:00:00 and not a negative one.
  auto day = date::floor<date::days>(t);
  date::hh_mm_ss hms{t - day};
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  // put_fixed has room for four unsigned year digits and no sign, so years outside 0 to 9999 take
  // the slower path, which can grow.
  if (year >= 0 && year <= 9999) {
    // The common case in one buffer: agenda files write three per event.
    char buf[15];
    put_fixed(buf, static_cast<unsigned>(year), 4);
    put_fixed(buf + 4, static_cast<unsigned>(ymd.month()), 2);
    put_fixed(buf + 6, static_cast<unsigned>(ymd.day()), 2);
    buf[8] = 'T';
    put_fixed(buf + 9, static_cast<unsigned>(hms.hours().count()), 2);
    put_fixed(buf + 11, static_cast<unsigned>(hms.minutes().count()), 2);
    put_fixed(buf + 13, static_cast<unsigned>(hms.seconds().count()), 2);
    out.append(buf, sizeof buf);
  } else {
    put_ymd(out, ymd);
    out += 'T';
    put_digits(out, hms.hours().count(), 2);
    put_digits(out, hms.minutes().count(), 2);
    put_digits(out, hms.seconds().count(), 2);
  }
}

}  // namespace

// ---- When ----

std::string When::ical_value() const {
  std::string out;
  // Sixteen characters fit the longest usual form, fifteen for date and time plus the Z.
  out.reserve(16);
  append_ical_value(out);
  return out;
}

void When::append_ical_value(std::string& out) const {
  struct {
    std::string& out;
    void operator()(const Date& d) const { put_ymd(out, d.date); }
    void operator()(const Floating& f) const { put_local(out, f.local); }
    void operator()(const Utc& u) const {
      // The UTC count is relabelled as local time only to suit put_local; no offset is applied.
      put_local(out, date::local_seconds(u.at.time_since_epoch()));
      out += 'Z';
    }
    // Only the wall-clock time goes into the text. The TZID has to travel as a parameter, which
    // when_property adds.
    void operator()(const Zoned& z) const { put_local(out, z.local); }
  } visit{out};
  std::visit(visit, value);
}

tz::Zone When::zone(const tz::Zone& default_zone) const {
  if (is<Utc>()) return tz::Zone::utc();
  if (const auto* z = as<Zoned>()) {
    // A TZID that resolves wins over the zone taken from the file, and the caller's default is the
    // last resort. Dates and floating times go straight to the default.
    if (auto resolved = tz::resolve_tzid(z->tzid)) return *resolved;
    if (z->file_zone) return *z->file_zone;
  }
  return default_zone;
}

// A date counts as its midnight in the default zone. The last line may dereference without a test
// because Zoned is the one kind left.
tz::Instant When::to_utc(const tz::Zone& default_zone) const {
  if (const auto* u = as<Utc>()) return u->at;
  if (const auto* d = as<Date>()) return tz::local_to_utc(date::local_days(d->date), default_zone);
  if (const auto* f = as<Floating>()) return tz::local_to_utc(f->local, default_zone);
  return tz::local_to_utc(as<Zoned>()->local, zone(default_zone));
}

std::int64_t When::timestamp(const tz::Zone& default_zone) const {
  // Unlike to_utc, a date gives its midnight in UTC whatever the default zone, so the same date
  // has the same number everywhere.
  if (const auto* d = as<Date>()) return date::sys_seconds(date::sys_days(d->date)).time_since_epoch().count();
  return to_utc(default_zone).time_since_epoch().count();
}

// Only a UTC value is converted. Floating and zoned values return the wall-clock time they hold,
// so a zoned one is not shifted from its own zone into z.
tz::WallTime When::local_in(const tz::Zone& z) const {
  if (const auto* u = as<Utc>()) return tz::utc_to_local(u->at, z);
  if (const auto* d = as<Date>()) return date::local_days(d->date);
  if (const auto* f = as<Floating>()) return f->local;
  return as<Zoned>()->local;
}

// Expresses an instant in this value's kind. A zoned result keeps the TZID and the file's zone, so
// it resolves as the original does; a date result drops the time of day after conversion to the
// default zone.
When When::same_kind_at(tz::Instant at, const tz::Zone& default_zone) const {
  if (is<Utc>()) return utc(at);
  if (is<Floating>()) return floating(tz::utc_to_local(at, default_zone));
  if (const auto* z = as<Zoned>()) return {Zoned{z->tzid, tz::utc_to_local(at, zone(default_zone)), z->file_zone}};
  return on(date::year_month_day{date::floor<date::days>(tz::utc_to_local(at, default_zone))});
}

tz::Instant add_duration(const When& start, const Duration& d, const tz::Zone& default_zone) {
  // With no day part the length is exact elapsed time, added to the instant, so an offset change
  // in between shifts the wall clock.
  if (d.days == 0) return start.to_utc(default_zone) + d.exact;
  if (start.is<When::Utc>() || start.is_date() || d.days > kMaxWallClockDays || d.days < -kMaxWallClockDays)
    return start.to_utc(default_zone) + d.nominal_length();
  const tz::Zone zone = start.zone(default_zone);
  // Days move the wall clock and the exact part is added after conversion. If the clocks go
  // forward overnight, noon plus P1D is noon the next day, 23 hours later; adding 86,400 seconds
  // would give 13:00.
  return tz::local_to_utc(start.local_in(zone) + date::days(d.days), zone) + d.exact;
}

std::chrono::seconds Period::length(const tz::Zone& default_zone) const {
  const tz::Instant from = start.to_utc(default_zone);
  // An explicit end takes precedence over a duration, and a period with neither has length zero.
  // An end before the start also counts as zero, not as a negative length.
  const tz::Instant until = end ? end->to_utc(default_zone) : add_duration(start, duration.value_or(Duration{}), default_zone);
  return std::max(until - from, std::chrono::seconds(0));
}

namespace ical {

std::optional<date::local_seconds> parse_date_time(std::string_view v) {
  while (v.ends_with('Z')) v.remove_suffix(1);
  if (auto t = parse_ymd_hms(v)) return t;
  // A time without seconds is accepted by adding them: 20240229T0930 becomes 20240229T093000. Text
  // of any other length still fails the size test.
  std::string padded(v);
  padded += "00";
  return parse_ymd_hms(padded);
}

namespace {

// parse_when; `known_tzids`, when given, the TZIDs that values read before
// found zoned.
std::optional<When> read_when(std::string_view raw, std::optional<std::string_view> value_param,
                              std::optional<std::string_view> tzid_param, ZonedTzids* known_tzids) {
  std::string_view v = text::trim(raw);
  // Eight characters without a T are read as a date even when VALUE=DATE is absent. With
  // VALUE=DATE, a longer value is cut to its first eight characters, so a time part is ignored.
  bool as_date = (value_param && text::iequals(*value_param, "DATE")) ||
                 (v.size() == 8 && v.find('T') == std::string_view::npos);
  if (as_date) {
    if (v.size() < 8) return std::nullopt;
    // The ninth byte must not continue a character that the first eight began.
    if (v.size() > 8 && (static_cast<unsigned char>(v[8]) & 0xC0) == 0x80) return std::nullopt;
    auto d = parse_ymd(v.substr(0, 8));
    if (!d) return std::nullopt;
    return When::on(*d);
  }
  auto local = parse_date_time(v);
  if (!local) return std::nullopt;
  // The Z suffix is tested before the TZID, so a value carrying both is UTC.
  if (v.ends_with('Z')) return When::utc(tz::Instant(local->time_since_epoch()));
  if (!tzid_param || text::trim(*tzid_param).empty()) return When::floating(*local);
  // A TZID already known not to mean UTC skips the zone lookup. Leaving the list out changes the
  // cost and not the outcome.
  if (known_tzids == nullptr || !known_tzids->contains(*tzid_param)) {
    // A TZID naming UTC gives a UTC value, so it is written back with a Z and no TZID.
    if (auto zone = tz::resolve_tzid(*tzid_param); zone && (zone->name() == "UTC" || zone->name() == "Etc/UTC"))
      return When::utc(tz::Instant(local->time_since_epoch()));
    if (known_tzids != nullptr) known_tzids->add(*tzid_param);
  }
  // The TZID is kept as given even if it did not resolve; When::zone decides later which zone to
  // use instead.
  return When::zoned(std::string(*tzid_param), *local);
}

}  // namespace

std::optional<When> parse_when(std::string_view raw, std::optional<std::string_view> value_param,
                               std::optional<std::string_view> tzid_param) {
  return read_when(raw, value_param, tzid_param, nullptr);
}

std::optional<When> property_when(const Property& p) { return parse_when(p.value, p.param("VALUE"), p.param("TZID")); }

bool ZonedTzids::contains(std::string_view tzid) const {
  return std::any_of(tzids_.begin(), tzids_.end(), [&](const std::string& t) { return same_name(t, tzid); });
}

void ZonedTzids::add(std::string_view tzid) {
  // Once the list is full, further TZIDs are not remembered and are looked up for each value.
  if (tzids_.size() < kMost) tzids_.emplace_back(tzid);
}

std::optional<When> property_when(const Property& p, ZonedTzids& known) {
  return read_when(p.value, p.param("VALUE"), p.param("TZID"), &known);
}

std::vector<When> date_list(const Property& p) {
  std::vector<When> out;
  auto value_param = p.param("VALUE");
  if (value_param && text::iequals(*value_param, "PERIOD")) {
    // Periods add only their starts to the list; their ends and durations are dropped.
    for (Period& period : period_list(p)) out.push_back(std::move(period.start));
    return out;
  }
  auto tzid = p.param("TZID");
  std::string_view rest = p.value;
  while (true) {
    std::size_t comma = rest.find(',');
    // Without a comma, substr with npos takes the whole remainder, so the last item is read before
    // the loop ends.
    if (auto w = parse_when(rest.substr(0, comma), value_param, tzid)) out.push_back(std::move(*w));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

Property when_property(const When& w, std::string_view name) {
  Property p(name, w.ical_value());
  if (w.is_date()) p.set_param("VALUE", "DATE");
  if (const auto* z = w.as<When::Zoned>()) p.set_param("TZID", z->tzid);
  return p;
}

std::optional<std::chrono::seconds> parse_duration(std::string_view input) {
  auto d = parse_duration_value(input);
  if (!d) return std::nullopt;
  return d->nominal_length();  // within range: the parser bounds the total
}

std::optional<Duration> parse_duration_value(std::string_view input) {
  std::string_view s = text::trim(input);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] != 'P') return std::nullopt;
  s.remove_prefix(1);

  bool time_part = false;
  std::int64_t total = 0;
  std::int64_t days = 0;
  // The digits since the last unit: "T" does not end them, so P1T2H is
  // twelve hours. Kept as a number, refused past the span's range.
  std::optional<std::int64_t> pending;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      const std::int64_t v = pending.value_or(0);
      // Checked before multiplying, so v * 10 plus the digit can neither pass the bound nor
      // overflow.
      if (v > (kMaxSpanSeconds - (c - '0')) / 10) return std::nullopt;
      pending = v * 10 + (c - '0');
      continue;
    }
    if (c == 'T') {
      time_part = true;
      continue;
    }
    if (!pending) return std::nullopt;
    const std::int64_t n = *pending;
    pending.reset();
    std::int64_t unit;
    switch (c) {
      case 'W': unit = 604'800; break;
      case 'D': unit = 86'400; break;
      case 'H': unit = 3'600; break;
      case 'M': unit = 60; break;
      case 'S': unit = 1; break;
      default: return std::nullopt;
    }
    // H, M and S count only after a T, so P1M is refused instead of being read as one minute.
    if ((c == 'H' || c == 'M' || c == 'S') && !time_part) return std::nullopt;
    if (n > kMaxSpanSeconds / unit) return std::nullopt;
    total += n * unit;  // both at most the bound: no overflow
    if (total > kMaxSpanSeconds) return std::nullopt;
    // Weeks count as days too: P1W adds 7. For P1DT2H the total is 93,600 and days is 1, which
    // leaves 7,200 exact seconds below.
    if (c == 'W' || c == 'D') days += n * unit / 86'400;
  }
  // Digits with no unit after them, as in P1, make the whole value unreadable.
  if (pending) return std::nullopt;
  const std::int64_t exact = total - days * 86'400;
  return negative ? Duration{-days, seconds(-exact)} : Duration{days, seconds(exact)};
}

std::string format_duration(std::chrono::seconds span) {
  std::int64_t v = span.count();
  if (v == 0) return "PT0S";
  // The absolute value, taken unsigned so the most negative count is safe.
  std::uint64_t s = v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string out = v < 0 ? "-P" : "P";
  // Weeks are used only when nothing is left over: 1,209,600 seconds give P2W, while eight days
  // give P8D.
  if (s % 604'800 == 0) return out + fmt::format("{}W", s / 604'800);
  if (auto d = s / 86'400; d > 0) out += fmt::format("{}D", d);
  std::uint64_t r = s % 86'400;
  if (r != 0) {
    out += 'T';
    if (r >= 3'600) out += fmt::format("{}H", r / 3'600);
    if (auto m = (r % 3'600) / 60; m != 0) out += fmt::format("{}M", m);
    if (auto sec = r % 60; sec != 0) out += fmt::format("{}S", sec);
  }
  return out;
}

std::string format_duration(const Duration& d) {
  // This form keeps PT26H distinct from P1DT2H, which would move by one wall-clock day and two
  // hours.
  if (d.days == 0) {
    // Exact time only: hours past 24 stay hours, so the length stays exact.
    std::int64_t v = d.exact.count();
    if (v == 0) return "PT0S";
    std::uint64_t s = v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string out = v < 0 ? "-PT" : "PT";
    if (s >= 3'600) out += fmt::format("{}H", s / 3'600);
    if (auto m = (s % 3'600) / 60; m != 0) out += fmt::format("{}M", m);
    if (auto sec = s % 60; sec != 0) out += fmt::format("{}S", sec);
    return out;
  }
  // One leading sign covers both parts, so they must not have opposite signs; parse_duration_value
  // gives them the same one.
  const bool negative = d.days < 0 || d.exact.count() < 0;
  const std::uint64_t days = static_cast<std::uint64_t>(d.days < 0 ? -d.days : d.days);
  std::string out = negative ? "-P" : "P";
  if (d.exact.count() == 0 && days % 7 == 0) return out + fmt::format("{}W", days / 7);
  out += fmt::format("{}D", days);
  if (d.exact.count() != 0) {
    // The time part reuses the branch for zero days, on a positive length so that no second sign
    // appears. One day and 93,600 seconds become "P1D" plus "T26H".
    std::string time = format_duration(Duration::exactly(d.exact < seconds(0) ? -d.exact : d.exact));
    out += time.substr(1);  // "T..." without the leading "P"
  }
  return out;
}

std::vector<Period> period_list(const Property& p) {
  std::vector<Period> out;
  auto value_param = p.param("VALUE");
  if (!value_param || !text::iequals(*value_param, "PERIOD")) return out;
  auto tzid = p.param("TZID");
  std::string_view rest = p.value;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = text::trim(rest.substr(0, comma));
    std::size_t slash = item.find('/');
    if (slash != std::string_view::npos) {
      // VALUE is withheld because PERIOD describes the pair and not its halves. The TZID applies
      // to the start and to an explicit end alike.
      auto start = parse_when(item.substr(0, slash), std::nullopt, tzid);
      std::string_view second = text::trim(item.substr(slash + 1));
      Period period{start ? *start : When{}, std::nullopt, std::nullopt};
      // A date-time starts with a digit, so a leading P or sign is enough to tell a duration from
      // an end.
      if (!second.empty() && (second[0] == 'P' || second[0] == '+' || second[0] == '-'))
        period.duration = parse_duration_value(second);
      else
        period.end = parse_when(second, std::nullopt, tzid);
      // A period of dates, or one without a readable end, is no period.
      if (start && !start->is_date() && (period.duration || (period.end && !period.end->is_date())))
        out.push_back(std::move(period));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

Property period_property(const Period& p) {
  // The start supplies any TZID parameter, and the end is written as bare text under it, so both
  // must belong to the same zone. A period with neither end nor duration is written with PT0S.
  Property out = when_property(p.start, "RDATE");
  out.value += '/';
  out.value += p.end ? p.end->ical_value() : format_duration(p.duration.value_or(Duration{}));
  // VALUE comes first, as RFC 5545 writes it, then any TZID.
  out.params.insert(out.params.begin(), Param{"VALUE", {"PERIOD"}});
  return out;
}

// Splits a BYDAY-style item into ordinal and weekday name: "-1FR" gives -1 and "friday", "MO"
// gives 0 and "monday". The code must be in capitals. The name refers to static text, so it
// outlives the item.
std::optional<std::pair<int, std::string_view>> weekday_item(std::string_view item) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kDays = {{
      {"MO", "monday"}, {"TU", "tuesday"}, {"WE", "wednesday"}, {"TH", "thursday"},
      {"FR", "friday"}, {"SA", "saturday"}, {"SU", "sunday"}}};
  if (item.size() < 2) return std::nullopt;
  std::string_view code = item.substr(item.size() - 2);
  for (const auto& [abbr, name] : kDays) {
    if (abbr != code) continue;
    std::string_view ord = item.substr(0, item.size() - 2);
    // from_chars does not accept a plus sign, so "+2TU" needs it removed to give 2.
    if (ord.starts_with('+')) ord.remove_prefix(1);
    int n = 0;
    auto [end, ec] = std::from_chars(ord.data(), ord.data() + ord.size(), n);
    // An ordinal that is missing, out of range or followed by other characters becomes 0, and the
    // weekday is still returned.
    if (ord.empty() || ec != std::errc() || end != ord.data() + ord.size()) n = 0;
    return std::pair{n, name};
  }
  return std::nullopt;
}

// Compares the TZID byte for byte, so letter case and spaces matter. A component without a TZID is
// never listed.
bool tzid_listed(const Component& c, const std::vector<std::string>& tzids) {
  const Property* p = c.find("TZID");
  if (p == nullptr) return false;
  for (const auto& t : tzids)
    if (t == p->value) return true;
  return false;
}

}  // namespace ical
