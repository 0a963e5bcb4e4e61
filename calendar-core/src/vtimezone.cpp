#include "vtimezone.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "when.h"

namespace vtimezone {
namespace {

using std::chrono::seconds;

struct Change {
  tz::Instant at;  // the first second under the new offset
  seconds before;
  seconds after;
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

}  // namespace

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
