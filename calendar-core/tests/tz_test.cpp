// Zone resolution, the local zone and wall-clock conversion across DST edges.
#include "tz.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using date::local_days;
using date::sys_days;

tz::Zone zone(const char* name) {
  auto z = tz::lookup(name);
  EXPECT_TRUE(z) << name;
  return z ? *z : tz::Zone::utc();
}

std::optional<std::string> resolved(std::string_view tzid) {
  auto z = tz::resolve_tzid(tzid);
  return z ? std::optional(z->name()) : std::nullopt;
}

TEST(TzResolve, Rules) {
  struct Case {
    const char* name;
    const char* tzid;
    std::optional<std::string> zone;
  };
  const Case cases[] = {
      {"exact IANA", "Europe/Berlin", "Europe/Berlin"},
      {"exact is case-sensitive", "europe/berlin", std::nullopt},
      {"windows name", "W. Europe Standard Time", "Europe/Berlin"},
      {"windows name in any ASCII case", "w. EUROPE standard time", "Europe/Berlin"},
      {"windows with suffix", "Pacific Standard Time (Mexico)", "America/Tijuana"},
      {"quotes and blanks", "  \"America/New_York\" ", "America/New_York"},
      {"path-like, last two", "/softwarestudio.org/Olson_20011030_5/America/New_York", "America/New_York"},
      {"path-like, last three", "/x/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"last one", "/tzurl/UTC", "UTC"},
      {"utc", "UTC", "UTC"},
      {"empty", "  \"\" ", std::nullopt},
      {"unknown", "Mars/Olympus_Mons", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolved(c.tzid), c.zone);
  }
}

TEST(TzResolve, EveryWindowsNameResolvesOnThisMachine) {
  ASSERT_EQ(tz::windows_zones().size(), 91u);
  for (const auto& w : tz::windows_zones()) {
    SCOPED_TRACE(std::string(w.windows));
    auto z = tz::resolve_tzid(w.windows);
    ASSERT_TRUE(z);
    // A Windows name that is itself a zone name ("UTC") resolves exactly.
    auto expected = tz::lookup(w.windows) ? tz::lookup(w.windows) : tz::lookup(w.iana);
    ASSERT_TRUE(expected) << w.iana;
    EXPECT_EQ(*z, *expected);
  }
}

TEST(TzLocalZone, SourcesInOrder) {
  using S = tz::LocalZoneSources;
  EXPECT_EQ(tz::local_zone_from(S{":Asia/Kolkata", "/usr/share/zoneinfo/Europe/Berlin", "UTC"}).name(), "Asia/Kolkata");
  EXPECT_EQ(tz::local_zone_from(S{"", "/usr/share/zoneinfo/posix/Europe/Berlin", "UTC"}).name(), "Europe/Berlin");
  EXPECT_EQ(tz::local_zone_from(S{"Nowhere/Else", "/etc/other", " Australia/Lord_Howe\n"}).name(),
            "Australia/Lord_Howe");
  EXPECT_EQ(tz::local_zone_from(S{}).name(), "UTC");
  // Whatever the machine says, it is some zone.
  EXPECT_FALSE(tz::local_zone().name().empty());
}

struct Conversion {
  const char* name;
  const char* zone;
  tz::WallTime wall;
  tz::Instant utc;
};

TEST(TzLocalToUtc, OneTwoOrNoOffsets) {
  using date::year;
  constexpr auto y2024 = year{2024};
  const Conversion cases[] = {
      {"berlin winter", "Europe/Berlin", local_days(y2024 / 1 / 15) + 9h, sys_days(y2024 / 1 / 15) + 8h},
      {"berlin gap: 02:30 is 03:00 local", "Europe/Berlin", local_days(y2024 / 3 / 31) + 2h + 30min,
       sys_days(y2024 / 3 / 31) + 1h},
      {"berlin twice: the earlier", "Europe/Berlin", local_days(y2024 / 10 / 27) + 2h + 30min,
       sys_days(y2024 / 10 / 27) + 30min},
      {"new york gap", "America/New_York", local_days(y2024 / 3 / 10) + 2h + 30min, sys_days(y2024 / 3 / 10) + 7h},
      {"new york twice", "America/New_York", local_days(y2024 / 11 / 3) + 1h + 30min,
       sys_days(y2024 / 11 / 3) + 5h + 30min},
      {"new york summer", "America/New_York", local_days(y2024 / 7 / 1) + 12h, sys_days(y2024 / 7 / 1) + 16h},
      // Lord Howe moves by half an hour: 02:00 to 02:30 does not exist in October.
      {"lord howe gap", "Australia/Lord_Howe", local_days(y2024 / 10 / 6) + 2h + 15min,
       sys_days(y2024 / 10 / 5) + 15h + 30min},
      {"lord howe twice", "Australia/Lord_Howe", local_days(y2024 / 4 / 7) + 1h + 45min,
       sys_days(y2024 / 4 / 6) + 14h + 45min},
      {"kolkata fixed offset", "Asia/Kolkata", local_days(y2024 / 6 / 1) + 10h, sys_days(y2024 / 6 / 1) + 4h + 30min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tz::local_to_utc(c.wall, zone(c.zone)), c.utc);
  }
}

// Samoa skipped 30 December 2011 entirely: a 24-hour gap. No 15-minute step
// within two hours leaves it, so the offset in force before it applies.
TEST(TzLocalToUtc, GapLongerThanTwoHoursShiftsByTheGap) {
  auto apia = zone("Pacific/Apia");
  auto wall = local_days(date::year{2011} / 12 / 30) + 12h;
  // Before the gap Apia was UTC-10.
  EXPECT_EQ(tz::local_to_utc(wall, apia), sys_days(date::year{2011} / 12 / 30) + 22h);
}

TEST(TzLocalToUtc, RoundTripsOutsideTransitions) {
  auto berlin = zone("Europe/Berlin");
  auto t = sys_days(date::year{2024} / 8 / 1) + 13h + 7min;
  EXPECT_EQ(tz::local_to_utc(tz::utc_to_local(t, berlin), berlin), t);
}

}  // namespace
