// provider/graph_mapping.cpp: Graph event resources to and from the model.
#include "provider/graph/graph_mapping.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "ical/attendee_json.h"
#include "base/content_hash.h"
#include "provider/graph/graph_internal.h"
#include "ical/document.h"
#include "base/text.h"

namespace graph {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using json_read::integer_at;
using json_read::member;
using json_read::string_at;

// Both views point at string literals, so a view taken from this table stays valid for the whole
// run; DayItem and the returned day names depend on that.
struct DayName {
  std::string_view code;
  std::string_view graph;
};
// Monday must stay first: the weekday overload of graph_day indexes this table by position, while
// the overload taking a code searches it and would work in any order.
constexpr std::array<DayName, 7> kDays = {{{"MO", "monday"},
                                           {"TU", "tuesday"},
                                           {"WE", "wednesday"},
                                           {"TH", "thursday"},
                                           {"FR", "friday"},
                                           {"SA", "saturday"},
                                           {"SU", "sunday"}}};

// The match is exact, so the code must already be in upper case. rrule_to_graph_recurrence
// upper-cases the values it reads before they get here.
std::optional<std::string_view> graph_day(std::string_view code) {
  for (const auto& d : kDays)
    if (d.code == code) return d.graph;
  return std::nullopt;
}

std::string_view graph_day(date::weekday wd) {
  // iso_encoding: Monday 1 ... Sunday 7, the order of kDays.
  return kDays[wd.iso_encoding() - 1].graph;
}

// An ordinal of 0 means a day without one, and it gets no index, just like 5 or -2. That is how
// relative_days refuses a monthly "MO", which means each Monday and not one of them.
std::optional<std::string_view> week_index(std::int64_t ordinal) {
  switch (ordinal) {
    case 1: return "first";
    case 2: return "second";
    case 3: return "third";
    case 4: return "fourth";
    case -1: return "last";
    default: return std::nullopt;
  }
}

// A missing member and an empty string come out the same here; code that must tell them apart
// calls string_at itself.
std::string string_or_empty(const json& object, std::string_view key) {
  return string_at(object, key).value_or(std::string());
}

// False covers both a member that is false and one that is absent. The isOrganizer test below
// needs that difference and calls bool_is with false instead.
bool is_true(const json& object, std::string_view key) { return json_read::bool_is(object, key, true); }

// A value the service sent, fit for a property value of its own line: the
// control characters (a line break would start a new content line) go.
std::string plain_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // The cast to unsigned char keeps UTF-8 text intact: where char is signed, bytes from 0x80 up
  // are negative and would fail the >= 0x20 test.
  for (char c : value)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  return out;
}

// "%Y-%m-%dT%H:%M:%S" with an optional fraction, then "Z" or an offset
// "+hh:mm" / "-hh:mm".
std::optional<tz::Instant> parse_rfc3339(std::string_view text) {
  // 19 is the length of the fixed part, as in "2024-05-01T09:30:00"; the check also keeps both
  // substr calls below within range.
  if (text.size() < 19) return std::nullopt;
  std::string head(text.substr(0, 19));
  std::istringstream in(head);
  date::local_seconds local;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", local);
  if (in.fail()) return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    // The fraction is checked and then dropped, since the result counts whole seconds:
    // "09:30:00.75Z" reads as 09:30:00. A dot with no digit after it refuses the text.
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
  }
  std::chrono::seconds offset{0};
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int h = 0, m = 0;
    if (std::from_chars(rest.data() + 1, rest.data() + 3, h).ec != std::errc() ||
        std::from_chars(rest.data() + 4, rest.data() + 6, m).ec != std::errc())
      return std::nullopt;
    offset = std::chrono::hours(h) + std::chrono::minutes(m);
    if (rest[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // The offset says how far the local time is ahead of UTC, so it is subtracted: "10:00:00+02:00"
  // has an offset of 7200 seconds and becomes 08:00:00 UTC. With "-02:00" the sign was flipped
  // above and the result is 12:00:00.
  return tz::Instant{local.time_since_epoch() - offset};
}

// A zone name as Graph writes it: IANA in any letter case, or a Windows name.
std::optional<tz::Zone> graph_zone(const std::string& name) {
  // The direct lookup goes first; the walk over the known zone names, ignoring case, runs just for
  // names it does not resolve.
  if (auto z = tz::resolve_tzid(name)) return z;
  for (const std::string& known : tz::zone_names())
    if (text::iequals(known, name)) return tz::lookup(known);
  return std::nullopt;
}

std::string ymd_text(date::year_month_day d) { return date::format("%Y-%m-%d", d); }

// The organizer counts as having accepted. "none", "notResponded" and a value not known here all
// become NeedsAction, so a new response value cannot make the conversion fail.
PartStat partstat_of(std::string_view response) {
  if (response == "accepted" || response == "organizer") return PartStat::Accepted;
  if (response == "tentativelyAccepted") return PartStat::Tentative;
  if (response == "declined") return PartStat::Declined;
  return PartStat::NeedsAction;
}

// ---- RRULE reading, strict: a part Graph cannot carry refuses the rule ----

std::optional<std::int64_t> signed_number(std::string_view s) {
  // std::from_chars takes a leading minus but not a plus, while RRULE allows "+2", so the plus is
  // removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "2x" and the list "1,3" stop early and are refused, and
  // a value beyond 64 bits comes back as an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The graph view refers to the literals in kDays and not to the rule's text, so an item may
// outlive the string it was parsed from.
struct DayItem {
  std::int64_t ordinal = 0;  // 0: every such day
  std::string_view graph;
};

// The BYDAY items; none when one is not an ordinal and a day code.
std::optional<std::vector<DayItem>> day_items(std::string_view value) {
  std::vector<DayItem> items;
  std::size_t pos = 0;
  // The <= gives an empty last piece its own turn, so "MO," and an empty value are refused by the
  // length check. For "MO" the comma position becomes 2 and pos 3, which ends the loop.
  while (pos <= value.size()) {
    std::size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = text::trim(value.substr(pos, comma - pos));
    if (piece.size() < 2) return std::nullopt;
    // The day code is the last two characters and whatever stands before it is the ordinal: "-1FR"
    // splits into "-1" and "FR", giving ordinal -1 and "friday".
    auto day = graph_day(piece.substr(piece.size() - 2));
    if (!day) return std::nullopt;
    std::string_view ordinal = piece.substr(0, piece.size() - 2);
    DayItem item{0, *day};
    if (!ordinal.empty()) {
      auto n = signed_number(ordinal);
      // A written zero is refused because 0 is the mark for an item without an ordinal; let
      // through, "0MO" would read as plain "MO".
      if (!n || *n == 0) return std::nullopt;
      item.ordinal = *n;
    }
    items.push_back(item);
    pos = comma + 1;
  }
  return items;
}

// The ordinals are left out of the result, so callers first check them or turn them into an index.
// Order and duplicates stay as in the rule.
ordered_json day_names(const std::vector<DayItem>& items) {
  ordered_json names = ordered_json::array();
  for (const auto& i : items) names.push_back(i.graph);
  return names;
}

bool any_ordinal(const std::vector<DayItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const DayItem& i) { return i.ordinal != 0; });
}

// A single number within [low, high]; none for a list or anything else.
std::optional<std::int64_t> one_number(const std::map<std::string, std::string>& parts, const char* key,
                                       std::int64_t low, std::int64_t high) {
  // The at() call throws when the key is missing, so callers test contains() first.
  auto n = signed_number(parts.at(key));
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

// The relative form (index and days) of a MONTHLY or YEARLY rule: one
// ordinal day ("2SU"), or days without ordinals picked by one BYSETPOS
// ("MO,TU,WE,TH,FR" with BYSETPOS=1, the first weekday). None otherwise.
std::optional<std::pair<std::string_view, ordered_json>> relative_days(const std::vector<DayItem>& items,
                                                                       const std::map<std::string, std::string>& parts) {
  // BYSETPOS picks from the set of listed days, so it cannot be combined with ordinals here.
  // "MO,TU,WE,TH,FR" with -1 gives the index "last" and five day names, the last weekday of the
  // month.
  if (parts.contains("BYSETPOS")) {
    if (any_ordinal(items)) return std::nullopt;
    auto pos = signed_number(parts.at("BYSETPOS"));
    auto index = pos ? week_index(*pos) : std::nullopt;
    if (!index) return std::nullopt;
    return std::pair{*index, day_names(items)};
  }
  // Graph's pattern has a single index for all its days, so two ordinal days such as "1MO,3MO"
  // have no form. "2SU" gives "second" and "sunday".
  if (items.size() != 1) return std::nullopt;
  auto index = week_index(items.front().ordinal);
  if (!index) return std::nullopt;
  return std::pair{*index, day_names(items)};
}

}  // namespace

std::optional<tz::Instant> graph_date_time(const json& value) {
  auto text = string_at(value, "dateTime");
  if (!text) return std::nullopt;
  // Graph sends a fraction of a second, which is cut off before parsing; without a dot, find
  // returns npos and substr keeps the whole text.
  std::string head = text->substr(0, text->find('.'));
  std::istringstream in(head);
  date::local_seconds local;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", local);
  // The parse must have used up the text, so a trailing "Z" or offset is refused, as the zone
  // belongs in timeZone. fail() has to be asked before peek(), because peeking at a stream already
  // at its end sets the fail bit itself.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // A missing zone name and one that cannot be resolved both fall through to the UTC reading
  // below.
  if (auto zone_name = string_at(value, "timeZone"))
    if (auto zone = graph_zone(*zone_name)) return tz::local_to_utc(local, *zone);
  return tz::Instant{local.time_since_epoch()};
}

ordered_json graph_date_time_json(const When& when, const tz::Zone& zone) {
  // A date is written without any conversion. Passing it through the system zone's midnight could
  // put it on the previous or next day.
  if (const auto* d = when.as<When::Date>())
    return {{"dateTime", ymd_text(d->date) + "T00:00:00"}, {"timeZone", "UTC"}};
  // A zoned time keeps its wall clock and zone name, so a series at 09:00 stays at 09:00 when
  // daylight saving changes; as UTC it would shift by an hour.
  if (const auto* z = when.as<When::Zoned>())
    return {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", z->local)}, {"timeZone", when.zone(zone).name()}};
  return {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", when.to_utc(zone))}, {"timeZone", "UTC"}};
}

// The order of the passes matters. Tags go before entities are decoded, so "&lt;b&gt;" survives as
// the visible text "<b>"; the other way round it would be removed as a tag. Trailing blanks go
// before empty lines are collapsed, so a line holding just blanks counts as empty.
std::string html_to_text(std::string_view html) {
  // 1-2: tags out, line breaks for the block ends.
  std::string flat;
  std::string tag;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
      tag.clear();
    } else if (c == '>' && in_tag) {
      in_tag = false;
      // The name is compared by prefix because the tag text also holds attributes and slashes:
      // "br/" and "br class=x" both count as a break. An opening "p" or "div" adds nothing.
      std::string name = text::to_ascii_lower(text::trim(tag));
      if (name.starts_with("br") || name.starts_with("/p") || name.starts_with("/div") || name.starts_with("/li"))
        flat.push_back('\n');
    } else if (in_tag) {
      tag.push_back(c);
    } else {
      flat.push_back(c);
    }
  }
  // 3: entities, decoded in one pass: "&amp;lt;" is the text "&lt;", which
  // a second pass would wrongly turn into "<".
  struct Entity {
    std::string_view name;
    char value;
  };
  constexpr std::array<Entity, 6> kEntities = {
      {{"&nbsp;", ' '}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}}};
  std::string decoded;
  decoded.reserve(flat.size());
  // The step is made in the body: past the whole entity on a match, else by one character. An
  // ampersand that starts none of the listed names is copied as it is.
  for (std::size_t i = 0; i < flat.size();) {
    bool matched = false;
    if (flat[i] == '&') {
      for (const auto& e : kEntities) {
        if (std::string_view(flat).substr(i).starts_with(e.name)) {
          decoded.push_back(e.value);
          i += e.name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) decoded.push_back(flat[i++]);
  }
  // 4: lines without trailing blanks.
  std::string joined;
  std::size_t pos = 0;
  // The <= lets an empty line after a final break through. For "a \nb" the first turn appends "a"
  // and sets pos to 3, the second adds the break and "b", and pos 5 ends the loop.
  while (pos <= decoded.size()) {
    std::size_t nl = decoded.find('\n', pos);
    if (nl == std::string::npos) nl = decoded.size();
    std::string_view line = std::string_view(decoded).substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (std::size_t n = text::white_space_suffix(line)) line.remove_suffix(n);
    if (pos > 0) joined.push_back('\n');
    joined.append(line);
    pos = nl + 1;
  }
  // 5: at most one empty line in a row.
  std::string collapsed;
  for (char c : joined) {
    // Two breaks in a row make one empty line, so the third and later ones are skipped:
    // "a\n\n\n\nb" becomes "a\n\nb".
    if (c == '\n' && collapsed.size() >= 2 && collapsed[collapsed.size() - 1] == '\n' &&
        collapsed[collapsed.size() - 2] == '\n')
      continue;
    collapsed.push_back(c);
  }
  // 6.
  return std::string(text::trim(collapsed));
}

// The rule is first split into parts, then each part is checked, then pattern and range are built.
// Returning none at any step refuses the whole rule, and ical_to_graph_event passes that on as no
// body at all.
std::optional<ordered_json> rrule_to_graph_recurrence(std::string_view rule, const When& start, const tz::Zone& zone) {
  std::map<std::string, std::string> parts;
  std::size_t pos = 0;
  while (pos <= rule.size()) {
    std::size_t semi = rule.find(';', pos);
    if (semi == std::string_view::npos) semi = rule.size();
    std::string_view part = rule.substr(pos, semi - pos);
    pos = semi + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // An empty piece is tolerated, so a rule ending in ";" still reads.
      if (text::is_blank(part)) continue;
      return std::nullopt;  // a part that is not KEY=VALUE is not a rule we understand
    }
    // Keys and values are upper-cased once here, so later comparisons can be exact. If a key
    // appears twice, the later value replaces the earlier one.
    parts.insert_or_assign(text::to_ascii_upper(text::trim(part.substr(0, eq))),
                           text::to_ascii_upper(text::trim(part.substr(eq + 1))));
  }
  // Graph has no form for the other parts (BYHOUR, BYMINUTE, BYSECOND,
  // BYWEEKNO, BYYEARDAY, RSCALE, ...): a rule with one is refused, never
  // sent as a different rule.
  static const std::array<std::string_view, 9> kKnown = {"FREQ",       "INTERVAL", "COUNT", "UNTIL",   "BYDAY",
                                                          "BYMONTHDAY", "BYMONTH",  "WKST",  "BYSETPOS"};
  for (const auto& [key, value] : parts)
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end()) return std::nullopt;
  if (!parts.contains("FREQ")) return std::nullopt;
  const std::string& freq = parts.at("FREQ");

  std::int64_t interval = 1;
  if (parts.contains("INTERVAL")) {
    // The upper bound is the signed 32-bit range, the type Graph uses for this number; zero and
    // negative intervals are refused.
    auto n = one_number(parts, "INTERVAL", 1, INT32_MAX);
    if (!n) return std::nullopt;
    interval = *n;
  }
  std::optional<std::vector<DayItem>> days;
  if (parts.contains("BYDAY")) {
    days = day_items(parts.at("BYDAY"));
    if (!days) return std::nullopt;
  }
  std::optional<std::int64_t> month_day;
  if (parts.contains("BYMONTHDAY")) {
    month_day = one_number(parts, "BYMONTHDAY", 1, 31);
    if (!month_day) return std::nullopt;  // a list, or a day counted from the end
  }
  std::optional<std::int64_t> month;
  if (parts.contains("BYMONTH")) {
    month = one_number(parts, "BYMONTH", 1, 12);
    if (!month) return std::nullopt;
  }
  // RFC 5545 starts the week on Monday when WKST is missing, while Graph defaults to Sunday, so
  // the weekly pattern states the day. It decides which weeks are skipped when the interval is
  // above 1.
  std::string_view first_day = "monday";
  if (parts.contains("WKST")) {
    auto d = graph_day(parts.at("WKST"));
    if (!d) return std::nullopt;
    first_day = *d;
  }
  const bool setpos = parts.contains("BYSETPOS");

  // The start date, the end date from UNTIL and recurrenceTimeZone must all use this one zone, or
  // the range would describe other days than the rule.
  const tz::Zone rzone = start.zone(zone);
  // The start's date in the zone the recurrence is given in: a UTC start
  // read on the system zone's calendar could fall on another day than the
  // one Graph counts from, and every occurrence would move a day.
  const date::year_month_day start_date{date::floor<date::days>(start.local_in(rzone))};
  const date::weekday start_weekday{date::local_days(start_date)};

  ordered_json pattern;
  if (freq == "DAILY" || freq == "WEEKLY") {
    // These parts narrow a daily or weekly rule to certain months or days, which neither pattern
    // can say.
    if (month_day || month || setpos) return std::nullopt;
    if (days && any_ordinal(*days)) return std::nullopt;
    // A daily rule limited to some weekdays is a weekly one, but only when
    // it repeats every day.
    if (freq == "DAILY" && days && interval != 1) return std::nullopt;
    if (freq == "DAILY" && !days) {
      pattern = {{"type", "daily"}, {"interval", interval}};
    } else {
      // Without BYDAY a weekly rule repeats on the start's own weekday: a start on 2024-05-01
      // gives "wednesday". A daily rule gets here with BYDAY and interval 1, so
      // "FREQ=DAILY;BYDAY=MO,TU" becomes each week on those two days.
      ordered_json names = days ? day_names(*days) : ordered_json::array({graph_day(start_weekday)});
      pattern = {{"type", "weekly"}, {"interval", interval}, {"daysOfWeek", names}, {"firstDayOfWeek", first_day}};
    }
  } else if (freq == "MONTHLY") {
    // BYMONTH limits a monthly rule to one month of the year, which the monthly patterns have no
    // member for.
    if (month) return std::nullopt;
    if (days) {
      if (month_day) return std::nullopt;
      auto relative = relative_days(*days, parts);
      if (!relative) return std::nullopt;
      pattern = {{"type", "relativeMonthly"},
                 {"interval", interval},
                 {"daysOfWeek", relative->second},
                 {"index", relative->first}};
    } else {
      if (setpos) return std::nullopt;
      pattern = {{"type", "absoluteMonthly"},
                 {"interval", interval},
                 {"dayOfMonth", month_day.value_or(static_cast<unsigned>(start_date.day()))}};
    }
  } else if (freq == "YEARLY") {
    const std::int64_t m = month.value_or(static_cast<unsigned>(start_date.month()));
    if (days) {
      if (month_day) return std::nullopt;
      auto relative = relative_days(*days, parts);
      if (!relative) return std::nullopt;
      // "BYMONTH=5;BYDAY=2SU" becomes the index "second", the day "sunday" and month 5.
      pattern = {{"type", "relativeYearly"},
                 {"interval", interval},
                 {"daysOfWeek", relative->second},
                 {"index", relative->first},
                 {"month", m}};
    } else {
      if (setpos) return std::nullopt;
      // A day of the month without a month repeats every month of the year
      // (RFC 5545 expands BYMONTHDAY), which no yearly pattern says.
      if (month_day && !month) return std::nullopt;
      // What the rule leaves out comes from the start date: a plain "FREQ=YEARLY" starting on
      // 2024-03-15 gives day 15 and month 3.
      pattern = {{"type", "absoluteYearly"},
                 {"interval", interval},
                 {"dayOfMonth", month_day.value_or(static_cast<unsigned>(start_date.day()))},
                 {"month", m}};
    }
  } else {
    return std::nullopt;  // HOURLY, MINUTELY, SECONDLY or no frequency at all
  }

  ordered_json range;
  const std::string start_text = ymd_text(start_date);
  if (parts.contains("COUNT") && parts.contains("UNTIL")) return std::nullopt;  // no rule may have both
  if (parts.contains("COUNT")) {
    auto n = one_number(parts, "COUNT", 1, INT32_MAX);
    if (!n) return std::nullopt;
    range = {{"type", "numbered"}, {"startDate", start_text}, {"numberOfOccurrences", *n}};
  } else if (parts.contains("UNTIL")) {
    auto until = ical::parse_when(parts.at("UNTIL"), std::nullopt, std::nullopt);
    if (!until) return std::nullopt;
    date::year_month_day end_date;
    if (const auto* d = until->as<When::Date>()) {
      end_date = d->date;
    } else {
      // Graph's endDate is a calendar day in the recurrence zone, so an UNTIL given as a time is
      // converted first: 20240601T020000Z in New York is 22:00 on 31 May, and the end date is
      // 2024-05-31.
      end_date = date::year_month_day{date::floor<date::days>(tz::utc_to_local(until->to_utc(zone), rzone))};
    }
    range = {{"type", "endDate"}, {"startDate", start_text}, {"endDate", ymd_text(end_date)}};
  } else {
    range = {{"type", "noEnd"}, {"startDate", start_text}};
  }
  range["recurrenceTimeZone"] = rzone.name();
  return ordered_json{{"pattern", std::move(pattern)}, {"range", std::move(range)}};
}

std::optional<ordered_json> ical_to_graph_event(const Event& event, const tz::Zone& zone, EventWrite write) {
  ordered_json body;
  body["subject"] = event.summary;
  // The body goes when it is new, or when the description is not the one
  // the service's body gave (its hash was recorded at the pull).
  bool send_body = true;
  if (write != EventWrite::create) {
    auto recorded = std::find_if(event.extra_properties.begin(), event.extra_properties.end(),
                                 [](const ical::Property& p) { return p.name == kBodyHashProperty; });
    // Both sides hash the plain-text description, as graph_event_to_ical records the hash after
    // converting HTML. An event without a recorded hash sends its body.
    send_body = recorded == event.extra_properties.end() || recorded->value != content_hash::decimal(event.description);
  }
  if (send_body) body["body"] = {{"contentType", "text"}, {"content", event.description}};
  body["location"] = {{"displayName", event.location}};

  const Alarm* reminder = nullptr;
  // Graph holds a single reminder counted back from the start, so the first alarm that fits is
  // taken. Alarms at a fixed time, relative to the end, or after the start are passed over.
  for (const Alarm& a : event.alarms) {
    const auto* rel = std::get_if<Trigger::Relative>(&a.trigger.value);
    if (rel && !rel->related_end && rel->minutes <= 0) {
      reminder = &a;
      break;
    }
  }
  if (reminder) {
    body["isReminderOn"] = true;
    // The model counts minutes from the start, negative before it, and Graph counts minutes before
    // it: -15 is sent as 15, and 0 means at the start.
    body["reminderMinutesBeforeStart"] = -std::get<Trigger::Relative>(reminder->trigger.value).minutes;
  } else {
    body["isReminderOn"] = false;
  }
  // Returning before the recurrence is looked at is what lets a text change succeed on an event
  // whose RRULE has no Graph form.
  if (write == EventWrite::change_texts) return body;

  body["start"] = graph_date_time_json(event.start, zone);
  // An event without an end gets one from its length, in the same kind as the start, so an all-day
  // event still ends on a date and not at a time.
  const When end =
      event.end ? *event.end : event.start.same_kind_at(event.start.to_utc(zone) + event.length(zone), zone);
  body["end"] = graph_date_time_json(end, zone);
  body["isAllDay"] = event.start.is_date();
  // showAs holds one value, so free wins over tentative: an event that is both transparent and
  // tentative goes out as "free".
  if (event.is_transparent()) body["showAs"] = "free";
  else if (event.status_value() == EventStatus::tentative) body["showAs"] = "tentative";
  else body["showAs"] = "busy";
  body["attendees"] = attendee_json::graph_attendees_json(event.attendees);
  if (event.recurrence_rule) {
    auto recurrence = rrule_to_graph_recurrence(*event.recurrence_rule, event.start, zone);
    if (!recurrence) return std::nullopt;
    body["recurrence"] = std::move(*recurrence);
  }
  return body;
}

std::optional<std::string> graph_event_to_ical(const json& g) {
  auto id = string_at(g, "id");
  if (!id) return std::nullopt;
  const json* start_member = member(g, "start");
  auto start = start_member ? graph_date_time(*start_member) : std::nullopt;
  if (!start) return std::nullopt;
  const json* end_member = member(g, "end");
  // A missing or unreadable end leaves the end equal to the start, and the event is kept with no
  // length.
  tz::Instant end = *start;
  if (end_member)
    if (auto e = graph_date_time(*end_member)) end = *e;

  When dtstart, dtend;
  if (is_true(g, "isAllDay")) {
    const auto start_day = date::floor<date::days>(*start);
    // DTEND is exclusive, so an all-day event needs an end at least one day after its start: one
    // on 2024-05-01 without a usable end gets 2024-05-02.
    const auto end_day = std::max(date::floor<date::days>(end), start_day + date::days(1));
    dtstart = When::on(date::year_month_day{start_day});
    dtend = When::on(date::year_month_day{end_day});
  } else {
    dtstart = When::utc(*start);
    dtend = When::utc(end);
  }
  // The iCalUId is preferred as UID because it is the identifier shared between calendars; the
  // service's own id stands in when it is missing.
  Event event = Event::create(string_at(g, "iCalUId").value_or(*id), dtstart, dtend, string_or_empty(g, "subject"));

  if (const json* b = member(g, "body")) {
    event.description = string_or_empty(*b, "content");
    if (string_at(*b, "contentType") == "html") event.description = html_to_text(event.description);
  }
  if (const json* loc = member(g, "location")) event.location = string_or_empty(*loc, "displayName");
  // Cancelled is tested first and wins over a tentative showAs. When neither applies, the status
  // stays as Event::create left it.
  if (is_true(g, "isCancelled")) event.set_status(EventStatus::cancelled);
  else if (string_at(g, "showAs") == "tentative") event.set_status(EventStatus::tentative);
  if (string_at(g, "showAs") == "free") event.set_transp(Transp::transparent);
  if (auto t = string_at(g, "lastModifiedDateTime")) event.last_modified = parse_rfc3339(*t);
  if (auto t = string_at(g, "createdDateTime")) event.created = parse_rfc3339(*t);

  if (const json* org = member(g, "organizer")) {
    if (const json* address = member(*org, "emailAddress"); address && address->is_object())
      event.organizer = Organizer{string_or_empty(*address, "address"), string_or_empty(*address, "name")};
  }
  if (const json* list = member(g, "attendees"); list && list->is_array()) {
    for (const json& a : *list) {
      Attendee attendee;
      if (const json* address = member(a, "emailAddress")) {
        attendee.email = string_or_empty(*address, "address");
        attendee.name = string_or_empty(*address, "name");
      }
      const json* status = member(a, "status");
      attendee.partstat = partstat_of(status ? string_at(*status, "response").value_or("none") : "none");
      // Just "optional" maps to an optional role; a different type, or none, counts as required.
      attendee.role = string_at(a, "type") == "optional" ? "OPT-PARTICIPANT" : "REQ-PARTICIPANT";
      attendee.rsvp = true;
      event.attendees.push_back(std::move(attendee));
    }
  }

  // Values go through plain_value here, so text from the service cannot break out of its property
  // line when the calendar is written.
  auto add = [&](std::string_view name, std::string_view value) {
    event.extra_properties.emplace_back(name, plain_value(value));
  };
  // The response is recorded when the service says outright that the user is not the organizer; a
  // missing isOrganizer adds nothing.
  if (json_read::bool_is(g, "isOrganizer", false)) {
    const json* rs = member(g, "responseStatus");
    add(kResponseProperty, rs ? string_at(*rs, "response").value_or("none") : "none");
  }
  // A reminder that is on but has no readable number of minutes is set to 15.
  if (is_true(g, "isReminderOn")) event.alarms.push_back(Alarm::display(integer_at(g, "reminderMinutesBeforeStart").value_or(15)));

  std::optional<std::string> join;
  if (const json* meeting = member(g, "onlineMeeting")) join = string_at(*meeting, "joinUrl");
  // The second member is tried both when onlineMeeting is absent and when it has no joinUrl.
  if (!join) join = string_at(g, "onlineMeetingUrl");
  if (join) add(kTeamsProperty, *join);
  add(kTypeProperty, string_at(g, "type").value_or("singleInstance"));
  if (auto series = string_at(g, "seriesMasterId")) add(kSeriesProperty, *series);
  if (auto web = string_at(g, "webLink")) add(kWebProperty, *web);
  // This must come after the description has its final plain-text form, as ical_to_graph_event
  // later compares the hash of that text.
  add(kBodyHashProperty, content_hash::decimal(event.description));

  return ical::write_vcalendar(VCalendar::from_event(std::move(event)));
}

// ical_to_graph_event returns none just for a refused RRULE, so an empty body can be turned into
// this one error without asking why.
tl::expected<ordered_json, SyncError> unsupported_recurrence_error(std::optional<ordered_json> body) {
  if (body) return std::move(*body);
  return tl::unexpected(SyncError::other(std::string(kUnsupportedRecurrence)));
}

}  // namespace graph
