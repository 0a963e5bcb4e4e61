#include "ical/vtimezone.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ical/model.h"
#include "ical/recur.h"
#include "base/text.h"
#include "ical/when.h"

namespace vtimezone {
namespace {

using std::chrono::seconds;

struct Change {
  tz::Instant at;  // the first second under the new offset
  seconds before;
  seconds after;
  bool operator==(const Change&) const = default;
};

// The total-offset changes whose instant lies after the year's first UTC
// midnight and no later than the next year's. The transitions are read from
// the database rather than searched for, so each lands on its exact second;
// a transition that changes only the abbreviation or the split between
// standard time and saving is no change of offset and is passed over.
std::vector<Change> changes_in(const tz::Zone& zone, int year) {
  const tz::Instant from = date::sys_days(date::year{year} / 1 / 1);
  const tz::Instant limit = date::sys_days(date::year{year + 1} / 1 / 1);
  date::sys_info info = zone.info(from);
  seconds current = info.offset;
  std::vector<Change> out;
  while (info.end <= limit) {
    const tz::Instant at = date::floor<seconds>(info.end);
    info = zone.info(at);
    if (info.offset == current) continue;
    out.push_back({at, current, info.offset});
    current = info.offset;
  }
  return out;
}

std::string yearly_rule(tz::WallTime local) {
  static constexpr std::array<std::string_view, 7> kDays = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::weekday wd{day};
  // The last such weekday of its month counts from the end, so the rule
  // still names it in years where the month has four of them.
  const bool last = date::year_month_day{day + date::days{7}}.month() != ymd.month();
  const int n = last ? -1 : static_cast<int>((static_cast<unsigned>(ymd.day()) - 1) / 7 + 1);
  return fmt::format("FREQ=YEARLY;BYMONTH={};BYDAY={}{}", static_cast<unsigned>(ymd.month()), n,
                     kDays[wd.c_encoding()]);
}

// "+0100", "-0330", "+053000" as a UTC offset.
std::optional<seconds> offset_value(const ical::Property* p) {
  if (p == nullptr) return std::nullopt;
  std::string_view v = text::trim(p->value);
  if (v.size() != 5 && v.size() != 7) return std::nullopt;
  if (v[0] != '+' && v[0] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  for (std::size_t i = 1, k = 0; i < v.size(); i += 2, ++k) {
    if (v[i] < '0' || v[i] > '9' || v[i + 1] < '0' || v[i + 1] > '9') return std::nullopt;
    parts[k] = (v[i] - '0') * 10 + (v[i + 1] - '0');
  }
  if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
  seconds s = std::chrono::hours(parts[0]) + std::chrono::minutes(parts[1]) + seconds(parts[2]);
  return v[0] == '-' ? -s : s;
}

// The observances' onsets as offset changes, up to the year 2200. Onsets
// are wall-clock times under TZOFFSETFROM; the rule is expanded by the
// series expander in a fixed zone of that offset, so a UTC UNTIL compares
// with the true instants.
std::optional<std::pair<seconds, std::vector<tz::Transition>>> observances(const ical::Component& vtz) {
  const tz::Instant horizon = date::sys_days(date::year{2200} / 1 / 1);
  std::vector<std::pair<tz::Transition, seconds>> onsets;  // with the offset they leave
  for (const ical::Component& o : vtz.children) {
    if (o.name != "STANDARD" && o.name != "DAYLIGHT") continue;
    auto from = offset_value(o.find("TZOFFSETFROM"));
    auto to = offset_value(o.find("TZOFFSETTO"));
    const ical::Property* dtstart = o.find("DTSTART");
    auto start = dtstart ? ical::parse_date_time(dtstart->value) : std::nullopt;
    if (!from || !to || !start) continue;
    const tz::Zone fixed = tz::Zone::defined("", *from, {});
    Event series;
    series.start = When::floating(*start);
    if (const ical::Property* rule = o.find("RRULE")) series.recurrence_rule = std::string(text::trim(rule->value));
    for (const ical::Property& p : o.properties)
      if (p.name == "RDATE")
        for (const When& w : ical::date_list(p))
          if (!w.is_date()) series.rdates.push_back(When::floating(w.local_in(fixed)));
    for (const When& w : recur::expand_series(series, date::sys_days(date::year{1500} / 1 / 1), horizon, fixed))
      onsets.push_back({{w.to_utc(fixed), *to}, *from});
  }
  if (onsets.empty()) return std::nullopt;
  std::sort(onsets.begin(), onsets.end(), [](const auto& a, const auto& b) { return a.first.at < b.first.at; });
  std::vector<tz::Transition> transitions;
  for (const auto& [t, left] : onsets) {
    if (!transitions.empty() && transitions.back().at == t.at) continue;  // two observances on one instant
    transitions.push_back(t);
  }
  return std::pair{onsets.front().second, std::move(transitions)};
}

bool same_changes(const tz::Zone& a, const tz::Zone& b, int first_year, int last_year) {
  const tz::Instant start = date::sys_days(date::year{first_year} / 1 / 1);
  if (a.info(start).offset != b.info(start).offset) return false;
  for (int y = first_year; y <= last_year; ++y)
    if (changes_in(a, y) != changes_in(b, y)) return false;
  return true;
}

}  // namespace

std::optional<tz::Zone> zone_of(const ical::Component& vtz, int first_year, int last_year) {
  auto evaluated = observances(vtz);
  if (!evaluated) return std::nullopt;
  const ical::Property* tzid = vtz.find("TZID");
  const tz::Zone own =
      tz::Zone::defined(tzid ? tzid->value : std::string(), evaluated->first, std::move(evaluated->second));
  // Years far apart are compared over the first twenty: enough to tell
  // zones apart, and a bound on the work.
  last_year = std::clamp(last_year, first_year, first_year + 20);
  for (const tz::WindowsZone& w : tz::windows_zones())
    if (auto z = tz::lookup(w.iana); z && same_changes(*z, own, first_year, last_year)) return z;
  for (const std::string& name : tz::zone_names())
    if (auto z = tz::lookup(name); z && same_changes(*z, own, first_year, last_year)) return z;
  return own;
}

ical::Component vtimezone_for(std::string_view tzid, const tz::Zone& zone, int year) {
  ical::Component vtz("VTIMEZONE");
  vtz.properties.emplace_back("TZID", std::string(tzid));

  const auto changes = changes_in(zone, year);
  if (changes.empty()) {
    const auto offset = zone.info(date::sys_days(date::year{year} / 1 / 1)).offset;
    ical::Component standard("STANDARD");
    standard.properties.emplace_back("DTSTART", "19700101T000000");
    standard.properties.emplace_back("TZOFFSETFROM", tz::offset_text(offset));
    standard.properties.emplace_back("TZOFFSETTO", tz::offset_text(offset));
    vtz.children.push_back(std::move(standard));
    return vtz;
  }

  seconds max = changes.front().after;
  for (const Change& c : changes) max = std::max(max, c.after);
  for (const Change& c : changes) {
    const bool daylight = c.after == max && c.after > c.before;
    // The wall-clock time at which the change happens, read in the old offset.
    const tz::WallTime local{c.at.time_since_epoch() + c.before};
    ical::Component sub(daylight ? "DAYLIGHT" : "STANDARD");
    sub.properties.emplace_back("DTSTART", When::floating(local).ical_value());
    sub.properties.emplace_back("TZOFFSETFROM", tz::offset_text(c.before));
    sub.properties.emplace_back("TZOFFSETTO", tz::offset_text(c.after));
    sub.properties.emplace_back("RRULE", yearly_rule(local));
    vtz.children.push_back(std::move(sub));
  }
  return vtz;
}

}  // namespace vtimezone
