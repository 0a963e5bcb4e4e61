// VTIMEZONE generation from the zone database, and UTC offset texts.
#include "ical/vtimezone.h"

#include <gtest/gtest.h>

namespace {

// Each observance as "KIND DTSTART FROM TO RRULE".
std::vector<std::string> observances(const char* zone, int year) {
  auto c = vtimezone::vtimezone_for(zone, *tz::lookup(zone), year);
  EXPECT_EQ(c.name, "VTIMEZONE");
  EXPECT_EQ(c.properties.size(), 1u);
  EXPECT_EQ(c.find("TZID")->value, zone);
  std::vector<std::string> out;
  for (const auto& o : c.children) {
    std::string line = o.name;
    for (const auto& p : o.properties) line += " " + p.value;
    out.push_back(line);
  }
  return out;
}

TEST(VtimezoneFor, Zones) {
  struct Case {
    const char* zone;
    int year;
    std::vector<std::string> expected;
  } cases[] = {
      {"Europe/Berlin", 2024,
       {"DAYLIGHT 20240331T020000 +0100 +0200 FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
        "STANDARD 20241027T030000 +0200 +0100 FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU"}},
      {"America/New_York", 2024,
       {"DAYLIGHT 20240310T020000 -0500 -0400 FREQ=YEARLY;BYMONTH=3;BYDAY=2SU",
        "STANDARD 20241103T020000 -0400 -0500 FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"}},
      // The southern summer: the change back to standard time comes first.
      {"Australia/Sydney", 2024,
       {"STANDARD 20240407T030000 +1100 +1000 FREQ=YEARLY;BYMONTH=4;BYDAY=1SU",
        "DAYLIGHT 20241006T020000 +1000 +1100 FREQ=YEARLY;BYMONTH=10;BYDAY=1SU"}},
      // Half an hour of saving: the larger offset is still daylight time.
      {"Australia/Lord_Howe", 2024,
       {"STANDARD 20240407T020000 +1100 +1030 FREQ=YEARLY;BYMONTH=4;BYDAY=1SU",
        "DAYLIGHT 20241006T020000 +1030 +1100 FREQ=YEARLY;BYMONTH=10;BYDAY=1SU"}},
      {"Asia/Tokyo", 2024, {"STANDARD 19700101T000000 +0900 +0900"}},
      {"UTC", 2024, {"STANDARD 19700101T000000 +0000 +0000"}},
      {"Asia/Kolkata", 2024, {"STANDARD 19700101T000000 +0530 +0530"}},
      // The rules of the chosen year only: Berlin had no summer time in 1975.
      {"Europe/Berlin", 1975, {"STANDARD 19700101T000000 +0100 +0100"}},
      // Amsterdam's 1935 offset was +00:19:32; the seconds are dropped.
      {"Europe/Amsterdam", 1935,
       {"DAYLIGHT 19350515T020000 +0019 +0119 FREQ=YEARLY;BYMONTH=5;BYDAY=3WE",
        "STANDARD 19351006T030000 +0119 +0019 FREQ=YEARLY;BYMONTH=10;BYDAY=1SU"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year));
    EXPECT_EQ(observances(c.zone, c.year), c.expected);
  }
}

// A block's own rules: an RRULE bounded by a UTC UNTIL that falls exactly on
// its last onset (east of Greenwich, where a wall-clock reading of it would
// drop that onset), and a one-off RDATE onset. No database zone has these
// changes, so the block's rules are the zone.
TEST(ZoneOf, EvaluatesTheBlocksOwnRules) {
  auto parsed = ical::parse(
      "BEGIN:VTIMEZONE\nTZID:Hecha a mano\n"
      "BEGIN:DAYLIGHT\nDTSTART:20180325T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;UNTIL=20200329T010000Z\nRDATE:20210411T020000\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nDTSTART:20181028T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
      "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n");
  ASSERT_TRUE(parsed);
  auto zone = vtimezone::zone_of(parsed->children.at(0), 2018, 2021);
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->name(), "Hecha a mano");
  EXPECT_EQ(zone->get(), nullptr);
  using namespace std::chrono;
  auto offset = [&](date::sys_seconds at) { return duration_cast<minutes>(zone->info(at).offset).count(); };
  const auto day = [](int y, unsigned m, unsigned d) { return date::sys_days(date::year{y} / m / d) + hours(12); };
  EXPECT_EQ(offset(day(2018, 1, 10)), 60);
  EXPECT_EQ(offset(day(2020, 3, 29)), 120);  // the UNTIL onset itself
  EXPECT_EQ(offset(day(2021, 3, 30)), 60);   // no rule any more in March
  EXPECT_EQ(offset(day(2021, 4, 12)), 120);  // the RDATE onset
  EXPECT_EQ(offset(day(2021, 11, 1)), 60);
  // The change lands on its exact second: 02:00 at +01:00.
  EXPECT_EQ(zone->info(date::sys_days(date::year{2021} / 4 / 11) + hours(1)).offset, hours(2));
  EXPECT_EQ(zone->info(date::sys_days(date::year{2021} / 4 / 11) + hours(1) - seconds(1)).offset, hours(1));
  EXPECT_FALSE(vtimezone::zone_of(ical::Component("VTIMEZONE"), 2020, 2020));
}

TEST(OffsetText, Table) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{3600, "+0100"}, {-12600, "-0330"}, {0, "+0000"}, {19800, "+0530"}, {1172, "+0019"},
               {-18000, "-0500"}, {50400, "+1400"}, {-59, "-0000"}};
  for (const auto& c : cases) EXPECT_EQ(tz::offset_text(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

}  // namespace
