// Rules without BY parts under DAILY and WEEKLY skip ahead by arithmetic.
// Each row pairs such a rule with one that names DTSTART's own weekday or
// hour, which the expander walks and which means the same series; both must
// give the same starts in every window, far into the series included.
#include <gtest/gtest.h>

#include "ical/recur.h"
#include "recur_test_support.h"

namespace {

using namespace recur_test;

TEST(RecurPlain, MatchesTheSameSeriesSpelledOut) {
  struct Case {
    const char* name;
    const char* dtstart;
    const char* tzid;
    const char* plain;
    const char* same;  // the same series with its BY parts spelled out
  };
  const Case cases[] = {
      {"weekly count", "20200106T090000Z", "", "FREQ=WEEKLY;COUNT=300", "FREQ=WEEKLY;COUNT=300;BYDAY=MO"},
      {"daily every third, count", "20200101T093000Z", "", "FREQ=DAILY;INTERVAL=3;COUNT=400",
       "FREQ=DAILY;INTERVAL=3;COUNT=400;BYHOUR=9"},
      {"weekly in Madrid across changes", "20210301T090000", "Europe/Madrid", "FREQ=WEEKLY;COUNT=200",
       "FREQ=WEEKLY;COUNT=200;BYDAY=MO"},
      {"daily until", "20200101T230000", "America/New_York", "FREQ=DAILY;UNTIL=20231231T000000Z",
       "FREQ=DAILY;UNTIL=20231231T000000Z;BYHOUR=23"},
      {"endless fortnightly", "20190102T120000Z", "", "FREQ=WEEKLY;INTERVAL=2", "FREQ=WEEKLY;INTERVAL=2;BYDAY=WE"},
      {"daily at 02:30 through a gap", "20240320T023000", "Europe/Berlin", "FREQ=DAILY;COUNT=30",
       "FREQ=DAILY;COUNT=30;BYMINUTE=30"},
  };
  const std::pair<const char*, const char*> windows[] = {
      {"20200101T000000Z", "20200301T000000Z"}, {"20220315T000000Z", "20220426T000000Z"},
      {"20240301T000000Z", "20240420T000000Z"}, {"20231225T000000Z", "20240110T000000Z"},
      {"19990101T000000Z", "20400101T000000Z"},
  };
  const tz::Zone madrid = zone("Europe/Madrid");
  for (const auto& c : cases) {
    Event plain = series(when(c.dtstart, c.tzid), std::string(c.plain));
    Event same = series(when(c.dtstart, c.tzid), std::string(c.same));
    plain.exdates.push_back(when("20220321T090000", "Europe/Madrid"));
    same.exdates = plain.exdates;
    for (const auto& [from, to] : windows) {
      SCOPED_TRACE(std::string(c.name) + " in " + from);
      EXPECT_EQ(values(recur::expand_series(plain, utc(from), utc(to), madrid)),
                values(recur::expand_series(same, utc(from), utc(to), madrid)));
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recur::object_span({plain}, madrid), recur::object_span({same}, madrid));
  }
}

TEST(RecurPlain, AllDayDailySeries) {
  Event plain = series(all_day("20200101"), std::string("FREQ=DAILY;COUNT=2000"));
  Event same = series(all_day("20200101"), std::string("FREQ=DAILY;COUNT=2000;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12"));
  const tz::Zone tokyo = zone("Asia/Tokyo");
  EXPECT_EQ(values(recur::expand_series(plain, utc("20241230T000000Z"), utc("20250110T000000Z"), tokyo)),
            values(recur::expand_series(same, utc("20241230T000000Z"), utc("20250110T000000Z"), tokyo)));
}

}  // namespace
