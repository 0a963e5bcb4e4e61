// Zone resolution, the local zone and wall-clock conversion across DST edges.
#include "ical/tz.h"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "subprocess.h"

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

// The zone files list transitions only up to 2037 and give later years as
// the POSIX rule of their footer. Offsets and wall-clock conversions in
// 2038, 2050 and 2100 are checked against Python's zoneinfo, which applies
// that rule, and both sides of every change against zdump. The zones cover
// both hemispheres, half-hour saving, negative saving (Dublin), changes at
// 24:00, 26:00 and -1:00 (Santiago, Jerusalem, Nuuk) and fixed offsets.
TEST(TzFooter, ZonesAfter2037AgreeWithZoneinfoAndZdump) {
  const std::vector<std::string> zones = {
      "America/New_York", "America/Los_Angeles", "Europe/Berlin",  "Europe/London",  "Europe/Dublin",
      "Australia/Sydney", "Pacific/Auckland",    "America/Santiago", "Asia/Jerusalem", "America/Godthab",
      "Australia/Lord_Howe", "America/Sao_Paulo", "Asia/Tokyo",     "America/St_Johns", "Pacific/Chatham"};
  struct Probe {
    std::string zone;
    tz::Instant at;       // an offset at this instant
    tz::WallTime local;   // and 08:00 on that day as wall-clock time
  };
  std::vector<Probe> probes;
  std::string script_input;
  for (const auto& name : zones)
    for (int year : {2038, 2050, 2100})
      for (unsigned month = 1; month <= 12; ++month)
        for (unsigned day : {1u, 15u}) {
          const auto ymd = date::year{year} / date::month{month} / date::day{day};
          Probe p{name, sys_days(ymd) + 12h, local_days(ymd) + 8h};
          script_input += fmt::format("{} {} {} {} {}\n", name, p.at.time_since_epoch().count(), year, month, day);
          probes.push_back(std::move(p));
        }
  const char* script =
      "import sys, datetime, zoneinfo\n"
      "for line in sys.stdin:\n"
      "    z, t, y, m, d = line.split()\n"
      "    tz = zoneinfo.ZoneInfo(z)\n"
      "    off = datetime.datetime.fromtimestamp(int(t), tz).utcoffset().total_seconds()\n"
      "    wall = datetime.datetime(int(y), int(m), int(d), 8, tzinfo=tz).timestamp()\n"
      "    print(int(off), int(wall))\n";
  auto python = run_process({"python3", "-c", script}, script_input);
  ASSERT_EQ(python.exit_code, 0);
  std::istringstream answers(python.out);
  for (const Probe& p : probes) {
    std::int64_t offset = 0, wall = 0;
    ASSERT_TRUE(answers >> offset >> wall);
    const tz::Zone z = zone(p.zone.c_str());
    SCOPED_TRACE(p.zone + " " + date::format("%F", p.at));
    EXPECT_EQ(z.info(p.at).offset.count(), offset);
    EXPECT_EQ(tz::local_to_utc(p.local, z).time_since_epoch().count(), wall);
  }
  // New York, 08:00 on 1 July 2040 is summer time.
  EXPECT_EQ(tz::local_to_utc(local_days(date::year{2040} / 7 / 1) + 8h, zone("America/New_York")),
            sys_days(date::year{2040} / 7 / 1) + 12h);

  // zdump -v prints each change as its last second under the old offset and
  // its first under the new one: "<zone> Sun Mar 13 06:59:59 2050 UT = ... gmtoff=-18000".
  std::vector<std::string> argv = {"zdump", "-v", "-c", "2050,2051"};
  argv.insert(argv.end(), zones.begin(), zones.end());
  for (const auto& range : {std::string("2050,2051"), std::string("2100,2101")}) {
    argv[3] = range;
    auto dump = run_process(argv);
    ASSERT_EQ(dump.exit_code, 0);
    std::istringstream lines(dump.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
      auto gmtoff = line.find("gmtoff=");
      if (gmtoff == std::string::npos) continue;
      std::istringstream fields(line);
      std::string name, weekday, ut_text;
      fields >> name >> weekday;
      std::getline(fields, ut_text, 'U');  // " Mar 13 06:59:59 2050 "
      std::istringstream ut(ut_text);
      date::sys_seconds at;
      ut >> date::parse(" %b %d %T %Y", at);
      ASSERT_FALSE(ut.fail()) << line;
      SCOPED_TRACE(line);
      EXPECT_EQ(zone(name.c_str()).info(at).offset.count(), std::stoll(line.substr(gmtoff + 7)));
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
}

}  // namespace
