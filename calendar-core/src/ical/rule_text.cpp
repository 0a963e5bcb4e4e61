// rule_text.cpp: the RRULE text rewrites of series edits.
#include "ical/rule_text.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <date/date.h>

#include "ical/recur.h"
#include "base/text.h"

namespace rule_text {
namespace {

using namespace std::chrono;

// Every piece between ";" separators, empty ones included.
std::vector<std::string_view> split_parts(std::string_view rule) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = rule.find(';', begin);
    if (end == std::string_view::npos) {
      parts.push_back(rule.substr(begin));
      return parts;
    }
    parts.push_back(rule.substr(begin, end - begin));
    begin = end + 1;
  }
}

template <class Parts>
std::string join_parts(const Parts& parts) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += ';';
    out += p;
    first = false;
  }
  return out;
}

bool named(std::string_view part, std::string_view name_with_equals) {
  return part.size() >= name_with_equals.size() && text::iequals(part.substr(0, name_with_equals.size()), name_with_equals);
}

// An optional sign and one or more ASCII digits, nothing else, in range.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds every int64 value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

// The rewritten part of a UNTIL limit moved by `span`, or none when the part
// is not a limit this function moves.
std::optional<std::string> shifted_until(std::string_view part, seconds span) {
  if (part.find('=') != 5 || !text::iequals(part.substr(0, 5), "UNTIL")) return std::nullopt;
  std::string_view value = part.substr(6);
  if (value.empty()) return std::nullopt;
  if (value.ends_with('Z')) {
    std::string_view bare = value;
    while (bare.ends_with('Z')) bare.remove_suffix(1);
    if (bare.size() != 15) return std::nullopt;  // exactly "%Y%m%dT%H%M%S"
    auto local = ical::parse_date_time(bare);
    if (!local) return std::nullopt;
    return "UNTIL=" + When::utc(tz::Instant(local->time_since_epoch()) + span).ical_value();
  }
  // A date-only limit moves by whole days: a move across a DST change is a
  // day plus or minus an hour, so the span is rounded to the nearest day.
  if (value.size() != 8) return std::nullopt;
  auto limit = ical::parse_when(value, "DATE", std::nullopt);
  if (!limit || !limit->is_date()) return std::nullopt;
  constexpr std::int64_t kDay = 86'400;
  std::int64_t s = span.count();
  std::int64_t whole_days = s >= 0 ? (s + kDay / 2) / kDay : -((-s + kDay / 2) / kDay);
  date::sys_days moved = date::sys_days(limit->as<When::Date>()->date) + date::days(whole_days);
  return "UNTIL=" + When::on(date::year_month_day(moved)).ical_value();
}

}  // namespace

std::optional<std::string> normalize(const std::optional<std::string>& rule) {
  if (!rule || text::is_blank(*rule)) return std::nullopt;
  return rule;
}

bool is_not_end_part(std::string_view part) { return !named(part, "COUNT=") && !named(part, "UNTIL="); }

std::string set_until(std::string_view rule, const When& dtstart, tz::Instant split, const tz::Zone& default_zone) {
  std::string limit;
  if (dtstart.is_date()) {
    auto day = date::floor<date::days>(tz::utc_to_local(split, default_zone));
    limit = When::on(date::year_month_day(date::sys_days((day - date::days(1)).time_since_epoch()))).ical_value();
  } else {
    limit = When::utc(split - seconds(1)).ical_value();
  }
  std::vector<std::string> kept;
  for (std::string_view part : split_parts(rule))
    if (is_not_end_part(part)) kept.emplace_back(part);
  kept.push_back("UNTIL=" + limit);
  return join_parts(kept);
}

std::optional<std::int64_t> remaining_count(const std::optional<std::string>& rule, const Event& master,
                                            tz::Instant split, const tz::Zone& default_zone) {
  if (!rule) return std::nullopt;
  std::string upper = text::to_ascii_upper(*rule);
  std::optional<std::int64_t> total;
  for (std::string_view part : split_parts(upper)) {
    if (!part.starts_with("COUNT=")) continue;
    total = parse_signed(part.substr(6));
    if (!total) return std::nullopt;
    break;
  }
  if (!total) return std::nullopt;

  // COUNT counts the rule's own occurrences: an RDATE adds one beyond the
  // count and an EXDATE removes one without giving it back (RFC 5545 3.8.5.3),
  // so both are left out, or a split series would gain an occurrence.
  Event counted = master;
  counted.rdates.clear();
  counted.exdates.clear();
  counted.recurrence_rule = rule;
  tz::Instant first = master.start.to_utc(default_zone);
  auto starts = recur::expand_series(counted, first - seconds(1), split - seconds(1), default_zone);
  auto before = static_cast<std::int64_t>(std::count_if(
      starts.begin(), starts.end(), [&](const When& w) { return w.to_utc(default_zone) < split; }));
  if (*total <= before) return 1;
  return std::max<std::int64_t>(*total - before, 1);
}

std::optional<std::string> set_count(const std::optional<std::string>& rule, std::optional<std::int64_t> count) {
  if (!rule || !count) return rule;
  if (text::to_ascii_upper(*rule).find("COUNT=") == std::string::npos) return rule;
  std::vector<std::string> kept;
  for (std::string_view part : split_parts(*rule))
    if (!named(part, "COUNT=")) kept.emplace_back(part);
  kept.push_back("COUNT=" + std::to_string(*count));
  return join_parts(kept);
}

std::optional<std::string> shift_until(const std::optional<std::string>& rule, std::chrono::seconds span) {
  if (!rule) return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view part : split_parts(*rule)) {
    auto moved = shifted_until(part, span);
    parts.push_back(moved ? std::move(*moved) : std::string(part));
  }
  return join_parts(parts);
}

}  // namespace rule_text
