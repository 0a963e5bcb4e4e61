// VTIMEZONE generation from the zone database, and UTC offset texts.
#include "vtimezone.h"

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

TEST(OffsetText, Table) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{3600, "+0100"}, {-12600, "-0330"}, {0, "+0000"}, {19800, "+0530"}, {1172, "+0019"},
               {-18000, "-0500"}, {50400, "+1400"}, {-59, "-0000"}};
  for (const auto& c : cases) EXPECT_EQ(tz::offset_text(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

}  // namespace
