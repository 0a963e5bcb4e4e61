// An independent check of the generated VTIMEZONEs: every zone of this
// machine's database, loaded into libical from our block, must give the
// offset the date library gives at every hour of the year described.
#include <libical/ical.h>

#include <memory>

#include <gtest/gtest.h>

#include "ical/vtimezone.h"

namespace {

using std::chrono::hours;
using std::chrono::seconds;

struct IcalZoneDeleter {
  void operator()(icaltimezone* z) const { icaltimezone_free(z, 1); }
};
using IcalZone = std::unique_ptr<icaltimezone, IcalZoneDeleter>;

// libical's zone built from our text; it owns the parsed component.
IcalZone load(const std::string& text) {
  icalcomponent* c = icalparser_parse_string(text.c_str());
  if (c == nullptr) return nullptr;
  IcalZone zone(icaltimezone_new());
  if (!icaltimezone_set_component(zone.get(), c)) {
    icalcomponent_free(c);
    return nullptr;
  }
  return zone;
}

class VtimezoneAgreesWithLibical : public ::testing::TestWithParam<int> {};

TEST_P(VtimezoneAgreesWithLibical, EveryZoneEveryHour) {
  const int year = GetParam();
  const tz::Instant from = date::sys_days(date::year{year} / 1 / 1);
  const tz::Instant to = date::sys_days(date::year{year + 1} / 1 / 1);
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  std::size_t zones = 0;
  for (const date::time_zone& z : date::get_tzdb().zones) {
    auto zone = tz::lookup(z.name());
    ASSERT_TRUE(zone) << z.name();
    std::string text = vtimezone::vtimezone_for(z.name(), *zone, year).to_ical();
    IcalZone loaded = load(text);
    ASSERT_TRUE(loaded) << z.name() << "\n" << text;
    ++zones;

    date::sys_info info = z.get_info(from);
    for (tz::Instant t = from; t < to; t += hours(1)) {
      if (t >= info.end) info = z.get_info(t);
      icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(t.time_since_epoch().count()), 0, utc);
      int is_daylight = 0;
      int theirs = icaltimezone_get_utc_offset_of_utc_time(loaded.get(), &at, &is_daylight);
      if (theirs != info.offset.count()) {
        ADD_FAILURE() << z.name() << " " << year << ": at " << date::format("%F %T", t) << " UTC libical gives "
                      << theirs << " s, the database " << info.offset.count() << " s\n"
                      << text;
        break;  // one failure per zone says enough
      }
    }
  }
  EXPECT_GT(zones, 300u);  // the whole database was walked, not an empty one
}

INSTANTIATE_TEST_SUITE_P(Years, VtimezoneAgreesWithLibical, ::testing::Values(1990, 2010, 2026));

}  // namespace
