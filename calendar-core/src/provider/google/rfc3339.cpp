// provider/rfc3339.cpp: reading and writing RFC 3339 date-times.
#include "provider/google/rfc3339.h"


namespace rfc3339 {
namespace {

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> number(std::string_view s, std::size_t pos, std::size_t digits) {
  // Refusing a short text here lets `parse` ask for every field before it knows the length. The
  // callers ask for two or four digits, so the value is at most 9999 and cannot overflow.
  if (pos + digits > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

// Fields are read at fixed positions first and the separators checked afterwards; nothing is used
// until both have passed.
std::optional<tz::Instant> parse(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS is 19 characters, then fraction and offset.
  auto year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  auto hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(s, 4, '-') || !at(s, 7, '-') || !(at(s, 10, 'T') || at(s, 10, 't')) || !at(s, 13, ':') || !at(s, 16, ':'))
    return std::nullopt;
  // A leap second (60) is accepted as the next second would be.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                           date::day(static_cast<unsigned>(*day))};
  // Catches days the month does not have, such as 2026-02-30, which the digit checks let through.
  if (!ymd.ok()) return std::nullopt;

  std::size_t pos = 19;
  if (at(s, pos, '.')) {
    ++pos;
    std::size_t first = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point needs at least one digit after it: "09:30:00.Z" is refused.
    if (pos == first) return std::nullopt;
  }
  std::chrono::seconds offset{0};
  if (at(s, pos, 'Z') || at(s, pos, 'z')) {
    ++pos;
  } else if (at(s, pos, '+') || at(s, pos, '-')) {
    // In "+01:00" the hours start one past the sign and the minutes four past it.
    auto oh = number(s, pos + 1, 2), om = number(s, pos + 4, 2);
    if (!oh || !om || !at(s, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = std::chrono::hours(*oh) + std::chrono::minutes(*om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole value unreadable.
  if (pos != s.size()) return std::nullopt;
  auto local = date::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
               std::chrono::seconds(*second);
  // The offset is how far local time is ahead of UTC, so it is subtracted: 09:30 at +01:00 gives
  // 08:30 UTC.
  return tz::Instant(local - offset);
}

std::string format_utc(tz::Instant at) { return date::format("%Y-%m-%dT%H:%M:%S+00:00", at); }

}  // namespace rfc3339
