// Recurrence expansion: the RFC 5545 examples, zones and DST, UNTIL forms,
// RDATE/EXDATE, overrides, windows and object spans.
#include "ical/recur.h"

#include <algorithm>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "base/log.h"
#include "recur_test_support.h"

namespace {

using namespace recur_test;
using namespace std::chrono;

// The zone is looked up on the first call and kept in a static, so the returned reference stays
// valid for the rest of the run and repeated calls do not load it again.
const tz::Zone& new_york() {
  static const tz::Zone z = zone("America/New_York");
  return z;
}

// Returns the starts of one series as iCalendar text in DTSTART's own wall clock. The window opens
// in 1970, before the DTSTARTs used with it, so the early end is never cut; `to` is what stops a
// rule that has neither COUNT nor UNTIL.
std::vector<std::string> expand_text(const std::string& dtstart, const std::string& tzid, const std::string& rule,
                                     const std::string& to = "20301231T000000Z", std::vector<std::string> exdates = {}) {
  Event ev = series(when(dtstart, tzid), rule);
  // An EXDATE is read in the same zone as DTSTART, so that the same wall-clock text names the same
  // instant and can remove the occurrence.
  for (auto& x : exdates) ev.exdates.push_back(when(x, tzid));
  return values(recur::expand_series(ev, utc("19700101T000000Z"), utc(to), new_york()));
}

// Expands "a b c" shorthand: each item is YYYYMMDD at the given time.
std::vector<std::string> at(const std::string& time, const std::string& days) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // For "19970902 19970912" the first pass cuts at 8 and moves to 9; the second finds no space,
  // takes the size, 17, as the cut and moves to 18, which ends the loop. Doubled or trailing
  // spaces give empty items, which are dropped, so a long list may be split over several literals.
  while (pos < days.size()) {
    std::size_t sp = days.find(' ', pos);
    if (sp == std::string::npos) sp = days.size();
    if (sp > pos) out.push_back(days.substr(pos, sp - pos) + "T" + time);
    pos = sp + 1;
  }
  return out;
}

// The examples of RFC 5545 section 3.8.5.3, in America/New_York.
TEST(RecurRfc5545, Examples) {
  // The last two fields have defaults, so a row names them only when it needs an early window end
  // or an EXDATE.
  struct Case {
    const char* name;
    const char* dtstart;
    const char* rule;
    std::vector<std::string> expected;
    // An endless rule needs a `to` just after its last expected start: 19970908T200000Z lies after
    // 09:00 in New York on the 8th (13:00Z) and before the next start on the 10th.
    const char* to = "20301231T000000Z";
    std::vector<std::string> exdates = {};
  };
  const std::string nine = "090000";
  // The WKST pair shows why the week start matters with INTERVAL=2. From Tuesday 5 August 1997,
  // weeks from Monday put Sunday the 10th in the first week, then skip to the 19th and 24th. Weeks
  // from Sunday put the 3rd, before DTSTART, in the first week, so the next starts are the 17th
  // and 19th. The 20-minute row also fixes the window's far edge: its `to`, 14:00Z, is 10:00 in
  // New York, and the 10:00 start is still expected.
  const Case cases[] = {
      {"daily, 10", "19970902T090000", "FREQ=DAILY;COUNT=10",
       at(nine, "19970902 19970903 19970904 19970905 19970906 19970907 19970908 19970909 19970910 19970911")},
      {"every 10 days, 5", "19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5",
       at(nine, "19970902 19970912 19970922 19971002 19971012")},
      {"every other day, forever", "19970902T090000", "FREQ=DAILY;INTERVAL=2",
       at(nine, "19970902 19970904 19970906 19970908"), "19970908T200000Z"},
      {"weekly, 10, across the DST end", "19970902T090000", "FREQ=WEEKLY;COUNT=10",
       at(nine, "19970902 19970909 19970916 19970923 19970930 19971007 19971014 19971021 19971028 19971104")},
      {"weekly on TU and TH for five weeks (UNTIL)", "19970902T090000",
       "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
       at(nine, "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002")},
      {"weekly on TU and TH for five weeks (COUNT)", "19970902T090000", "FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH",
       at(nine, "19970902 19970904 19970909 19970911 19970916 19970918 19970923 19970925 19970930 19971002")},
      {"every other week MO WE FR until 24 Dec", "19970901T090000",
       "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
       at(nine,
          "19970901 19970903 19970905 19970915 19970917 19970919 19970929 19971001 19971003 19971013 19971015 "
          "19971017 19971027 19971029 19971031 19971110 19971112 19971114 19971124 19971126 19971128 19971208 "
          "19971210 19971212 19971222")},
      {"every other week TU TH, 8", "19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
       at(nine, "19970902 19970904 19970916 19970918 19970930 19971002 19971014 19971016")},
      {"first Friday, 10", "19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
       at(nine, "19970905 19971003 19971107 19971205 19980102 19980206 19980306 19980403 19980501 19980605")},
      {"first Friday until 24 Dec", "19970905T090000", "FREQ=MONTHLY;UNTIL=19971224T000000Z;BYDAY=1FR",
       at(nine, "19970905 19971003 19971107 19971205")},
      {"every other month, first and last Sunday", "19970907T090000",
       "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
       at(nine, "19970907 19970928 19971102 19971130 19980104 19980125 19980301 19980329 19980503 19980531")},
      {"second-to-last Monday, 6", "19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
       at(nine, "19970922 19971020 19971117 19971222 19980119 19980216")},
      {"third-to-last day", "19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3",
       at(nine, "19970928 19971029 19971128 19971229 19980129 19980226"), "19980227T000000Z"},
      {"2nd and 15th, 10", "19970902T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
       at(nine, "19970902 19970915 19971002 19971015 19971102 19971115 19971202 19971215 19980102 19980115")},
      {"first and last day, 10", "19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
       at(nine, "19970930 19971001 19971031 19971101 19971130 19971201 19971231 19980101 19980131 19980201")},
      {"every 18 months, 10th to 15th", "19970910T090000",
       "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
       at(nine, "19970910 19970911 19970912 19970913 19970914 19970915 19990310 19990311 19990312 19990313")},
      {"every Tuesday, every other month", "19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
       at(nine, "19970902 19970909 19970916 19970923 19970930 19971104 19971111 19971118 19971125 19980106"),
       "19980107T000000Z"},
      {"June and July, 10", "19970610T090000", "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
       at(nine, "19970610 19970710 19980610 19980710 19990610 19990710 20000610 20000710 20010610 20010710")},
      {"every other year, January to March", "19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
       at(nine, "19970310 19990110 19990210 19990310 20010110 20010210 20010310 20030110 20030210 20030310")},
      {"every third year, days 1, 100, 200", "19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
       at(nine, "19970101 19970410 19970719 20000101 20000409 20000718 20030101 20030410 20030719 20060101")},
      {"20th Monday of the year", "19970519T090000", "FREQ=YEARLY;BYDAY=20MO", at(nine, "19970519 19980518 19990517"),
       "19991231T000000Z"},
      {"Monday of week 20", "19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", at(nine, "19970512 19980511 19990517"),
       "19991231T000000Z"},
      {"Thursdays in March", "19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
       at(nine, "19970313 19970320 19970327 19980305 19980312 19980319 19980326 19990304 19990311 19990318 19990325"),
       "19991231T000000Z"},
      {"Friday the 13th, DTSTART excluded", "19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
       at(nine, "19980213 19980313 19981113 19990813 20001013"), "20001231T000000Z", {"19970902T090000"}},
      {"first Saturday after the first Sunday", "19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
       at(nine, "19970913 19971011 19971108 19971213 19980110 19980207 19980307 19980411 19980509 19980613"),
       "19980614T000000Z"},
      {"US presidential election day", "19961105T090000",
       "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8", at(nine, "19961105 20001107 20041102"),
       "20051231T000000Z"},
      {"third TU/WE/TH of the month, 3", "19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
       at(nine, "19970904 19971007 19971106")},
      {"second-to-last weekday", "19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
       at(nine, "19970929 19971030 19971127 19971230 19980129 19980226 19980330"), "19980331T000000Z"},
      {"every 15 minutes, 6", "19970902T090000", "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
       {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
        "19970902T101500"}},
      {"every 90 minutes, 4", "19970902T090000", "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
       {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"}},
      {"every 20 minutes 9:00 to 16:40, first day's start", "19970902T090000",
       "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
       {"19970902T090000", "19970902T092000", "19970902T094000", "19970902T100000"}, "19970902T140000Z"},
      {"WKST=MO", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
       at(nine, "19970805 19970810 19970819 19970824")},
      {"WKST=SU", "19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
       at(nine, "19970805 19970817 19970819 19970831")},
      {"invalid dates are skipped", "20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
       at(nine, "20070115 20070130 20070215 20070315 20070330")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so a wrong order, a repeated start or one too many fails as surely
    // as a lost one.
    EXPECT_EQ(expand_text(c.dtstart, "America/New_York", c.rule, c.to, c.exdates), c.expected);
  }
}

// These series are too long to list, so they are checked by their size and, where it tells more,
// by their last start or against a second rule for the same dates.
TEST(RecurRfc5545, LongRuns) {
  // UNTIL is midnight UTC on the 24th, which is 19:00 on the 23rd in New York, so the 23rd is the
  // last day: 29 days in September, 31 in October, 30 in November and 23 in December make 113.
  auto daily = expand_text("19970902T090000", "America/New_York", "FREQ=DAILY;UNTIL=19971224T000000Z");
  ASSERT_EQ(daily.size(), 113u);
  EXPECT_EQ(daily.back(), "19971223T090000");
  // UNTIL is 14:00Z, exactly 09:00 in New York in winter, and UNTIL is inclusive. The last January
  // therefore keeps its 31st day, and three Januaries give 93.
  auto january = expand_text("19980101T090000", "America/New_York",
                             "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA");
  EXPECT_EQ(january.size(), 93u);
  // BYMONTH narrows a DAILY rule, while under YEARLY it works with BYDAY to produce the days. The
  // two routes through the expander must meet in the same list.
  EXPECT_EQ(expand_text("19980101T090000", "America/New_York", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"),
            january);
  // The 17th Tuesday is 16 weeks, or 112 days, after 2 September: 23 December, the last one before
  // UNTIL.
  auto weekly = expand_text("19970902T090000", "America/New_York", "FREQ=WEEKLY;UNTIL=19971224T000000Z");
  EXPECT_EQ(weekly.size(), 17u);
}

TEST(RecurZones, WeeklyNineOClockBerlinStaysNineAcrossBothChanges) {
  Event ev = series(when("20240317T090000", "Europe/Berlin"), "FREQ=WEEKLY;COUNT=34");
  // The zone passed in is UTC, yet the starts must follow Berlin: a DTSTART with its own TZID is
  // expanded there, and the argument serves floating times and dates.
  auto starts = recur::expand_series(ev, utc("20240101T000000Z"), utc("20250101T000000Z"), tz::Zone::utc());
  ASSERT_EQ(starts.size(), 34u);
  auto berlin = zone("Europe/Berlin");
  for (const When& w : starts) {
    ASSERT_TRUE(w.is<When::Zoned>());
    EXPECT_EQ(w.as<When::Zoned>()->tzid, "Europe/Berlin");
    // The instant is turned back into Berlin's wall clock and its midnight taken away, which
    // leaves the time of day. An expander adding 168 exact hours a week would give 10:00 here from
    // 31 March on.
    auto local = tz::utc_to_local(w.to_utc(tz::Zone::utc()), berlin);
    EXPECT_EQ(local - date::floor<date::days>(local), hours(9)) << w.ical_value();
  }
  // 17 March is winter time, 31 March summer time, 27 October winter again.
  EXPECT_EQ(starts[0].to_utc(berlin), utc("20240317T080000Z"));
  // The clocks change early that same morning, before 09:00, so this start is already at UTC+2.
  EXPECT_EQ(starts[2].to_utc(berlin), utc("20240331T070000Z"));
  // Index 32 is 224 days after 17 March, which is 27 October. The change back has happened by
  // 09:00, so the offset is UTC+1 again.
  EXPECT_EQ(starts[32].to_utc(berlin), utc("20241027T080000Z"));
}

// The starts come back in the form DTSTART was written in, whether floating, UTC or zoned, and are
// not converted to the zone passed in.
TEST(RecurZones, SeriesKindsFollowDtstart) {
  const auto& ny = new_york();
  auto floating = recur::expand_series(series(when("20240101T090000"), "FREQ=DAILY;COUNT=2"), utc("20230101T000000Z"),
                                       utc("20250101T000000Z"), ny);
  EXPECT_EQ(floating, (std::vector<When>{when("20240101T090000"), when("20240102T090000")}));
  auto in_utc = recur::expand_series(series(when("20240101T090000Z"), "FREQ=DAILY;COUNT=2"),
                                     utc("20230101T000000Z"), utc("20250101T000000Z"), ny);
  EXPECT_EQ(in_utc, (std::vector<When>{when("20240101T090000Z"), when("20240102T090000Z")}));
  // A wall-clock time inside the spring gap moves forward by the gap.
  auto gap = recur::expand_series(series(when("20240309T023000", "America/New_York"), "FREQ=DAILY;COUNT=3"),
                                  utc("20230101T000000Z"), utc("20250101T000000Z"), ny);
  // 02:30 does not exist in New York on 10 March and is expected as 03:00. The next day is back at
  // 02:30, so an occurrence is worked out from DTSTART's wall clock and not from the shifted one
  // before it.
  EXPECT_EQ(values(gap), (std::vector<std::string>{"20240309T023000", "20240310T030000", "20240311T023000"}));
}

TEST(RecurUntil, Forms) {
  // `count` and `last` together pin the bound: an UNTIL read an instant too early loses the last
  // start, and one read too late adds another.
  struct Case {
    const char* name;
    When start;
    const char* rule;
    std::size_t count;
    const char* last;
  };
  // UNTIL may be written in another form than DTSTART, and the rows fix how it is then read. With
  // an all-day start, 20240105T230000Z counts as 5 January, its UTC date, although it is already
  // the 6th in Madrid, so there are five starts and not six. The last row shows that spaces, case,
  // unknown X- parts and a part without "=" do not spoil a rule.
  const Case cases[] = {
      {"all-day weekly until a date includes that date", all_day("20240103"), "FREQ=WEEKLY;UNTIL=20240131", 5, "20240131"},
      {"timed until a date runs to 23:59:59 there", when("20240101T235000", "Europe/Madrid"),
       "FREQ=DAILY;UNTIL=20240131", 31, "20240131T235000"},
      {"floating until, zoned start", when("20240101T090000", "Europe/Madrid"), "FREQ=DAILY;UNTIL=20240105T090000", 5,
       "20240105T090000"},
      {"utc until, zoned start: 08:00Z is 09:00 in Madrid", when("20240101T090000", "Europe/Madrid"),
       "FREQ=DAILY;UNTIL=20240105T080000Z", 5, "20240105T090000"},
      {"utc until one second short", when("20240101T090000", "Europe/Madrid"), "FREQ=DAILY;UNTIL=20240105T075959Z", 4,
       "20240104T090000"},
      {"utc until, date start: the utc date", all_day("20240101"), "FREQ=DAILY;UNTIL=20240105T230000Z", 5, "20240105"},
      {"x- parts, lower case and RRULE: prefix", when("20240101T090000", "Europe/Madrid"),
       "RRULE: freq = daily ; X-NAME=value; count=3;junk", 3, "20240103T090000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window reaches well past the rules on both sides, so that UNTIL or COUNT, not the
    // window, ends the series.
    auto starts = recur::expand_series(series(c.start, c.rule), utc("20230101T000000Z"), utc("20250101T000000Z"),
                                       zone("Europe/Madrid"));
    // This has to stop the test on a mismatch, since back() on an empty list is undefined.
    ASSERT_EQ(starts.size(), c.count);
    EXPECT_EQ(starts.back().ical_value(), c.last);
  }
}

// A rule that cannot be used must not hide the event. DTSTART is shown as the one occurrence of
// the rule, RDATE and EXDATE still apply, and a warning is logged.
TEST(RecurFallback, UnusableRulesShowTheFirstOccurrenceAndTheirDates) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // The sink is added to the module's shared logger, which outlives this test, so it is taken off
  // again at the end.
  zlog::module("zentcal_core::recur")->sinks().push_back(sink);
  struct Case {
    const char* rule;
    // Matched as a part of the logged line, so the logger's own prefix and the reason given after
    // the colon are left free. The opening words tell a rule that cannot be read from one that
    // reads but is not valid or yields nothing.
    const char* warning;
  };
  // In the last row DTSTART is a Monday, 1 January 2024, and the first Sunday after it is the 7th,
  // past UNTIL on the 6th.
  const Case cases[] = {
      {"FREQ=SOMETIMES", "RRULE ilegible (FREQ=SOMETIMES): "},
      {"FREQ=DAILY;BYWEEKNO=3", "RRULE no válida (FREQ=DAILY;BYWEEKNO=3): "},
      // Valid, but no such date exists; nor a Sunday before UNTIL.
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "RRULE no válida (FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30): "},
      {"FREQ=MONTHLY;BYMONTHDAY=30;BYMONTH=2;COUNT=4", "RRULE no válida (FREQ=MONTHLY;BYMONTHDAY=30;BYMONTH=2;COUNT=4): "},
      {"FREQ=WEEKLY;BYDAY=SU;UNTIL=20240106T000000Z",
       "RRULE no válida (FREQ=WEEKLY;BYDAY=SU;UNTIL=20240106T000000Z): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Event ev = series(when("20240101T090000", "Europe/Berlin"), c.rule);
    // The dates are listed out of order, and the expected starts are sorted. The 3rd is both added
    // and excluded, and the exclusion wins.
    ev.rdates = {when("20240105T090000", "Europe/Berlin"), when("20240103T090000", "Europe/Berlin")};
    ev.exdates = {when("20240103T080000Z")};  // the same instant, written in UTC
    auto starts = recur::expand_series(ev, utc("20231201T000000Z"), utc("20250101T000000Z"), tz::Zone::utc());
    EXPECT_EQ(values(starts), (std::vector<std::string>{"20240101T090000", "20240105T090000"}));
    // Just the newest message is read. If a row logged nothing, this would return the previous
    // row's warning, which names another rule and fails the match.
    auto logged = sink->last_formatted(1);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(c.warning), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("; solo la primera"), std::string::npos);
  }
  // Such a series is its first occurrence alone, in every window and in its span.
  Event never = series(when("20240101T090000", "Europe/Berlin"), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;COUNT=2");
  // The window opens after the single start on 1 January, so the fallback must not invent a start
  // inside it.
  EXPECT_TRUE(recur::expand_series(never, utc("20240110T000000Z"), utc("20250101T000000Z"), tz::Zone::utc()).empty());
  EXPECT_EQ(recur::expand_object({never}, utc("20231231T000000Z"), utc("20240102T000000Z"), tz::Zone::utc()).size(), 1u);
  // 09:00 in Berlin is 08:00Z, and the event lasts an hour, so the span closes at 09:00Z. An
  // unusable rule does not count as endless.
  EXPECT_EQ(recur::object_span({never}, tz::Zone::utc()).last_end, utc("20240101T090000Z"));
  auto& sinks = zlog::module("zentcal_core::recur")->sinks();
  // Removes this sink alone and leaves the others on the logger in place.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

TEST(RecurDates, RdateAndExdateOnASeries) {
  // The rule gives 1 to 4 January at 09:00. The 2nd goes because 08:00Z is the same instant, the
  // 3rd stays because a bare date does not match a timed series, and the RDATE on the 10th comes
  // after the end of COUNT without being counted in it.
  Event ev = series(when("20240101T090000", "Europe/Berlin"), "FREQ=DAILY;COUNT=4");
  ev.rdates = {when("20240110T120000", "Europe/Berlin"), all_day("20240111")};  // the date is ignored
  ev.exdates = {when("20240102T080000Z"), all_day("20240103")};                 // so is this one
  auto starts = recur::expand_series(ev, utc("20231201T000000Z"), utc("20250101T000000Z"), tz::Zone::utc());
  EXPECT_EQ(values(starts),
            (std::vector<std::string>{"20240101T090000", "20240103T090000", "20240104T090000", "20240110T120000"}));
  EXPECT_EQ(starts.back().as<When::Zoned>()->tzid, "Europe/Berlin");
}

// A day is a day on the wall clock: each occurrence of a P1D series ends at
// its own start time the next day, however long that is in exact time.
TEST(RecurDates, NominalDurationPerOccurrence) {
  const auto& z = zone("Europe/Madrid");
  Event ev = series(when("20240329T090000", "Europe/Madrid"), "FREQ=DAILY;COUNT=3");
  // One nominal day and no exact seconds. Written as 24 hours in the seconds part, it would be
  // exact time, and the second occurrence would end at 10:00 instead of 09:00.
  ev.duration = Duration{1, 0s};
  auto list = recur::expand_object({ev}, utc("20240301T000000Z"), utc("20240501T000000Z"), z);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].end - list[0].start, 24h);
  // From 09:00 at UTC+1 (08:00Z) to 09:00 at UTC+2 (07:00Z the next day) is 23 hours.
  EXPECT_EQ(list[1].end - list[1].start, 23h);  // 30 to 31 March: summer time begins
  EXPECT_EQ(list[1].end, utc("20240331T070000Z"));
  EXPECT_EQ(list[2].end - list[2].start, 24h);
}

// RDATE periods are occurrences with their own lengths, on a series and as
// the only extra dates of an event without a rule.
TEST(RecurDates, PeriodsAreOccurrencesOfTheirOwnLength) {
  // The first event has two daily occurrences of an hour plus two periods, one given by its length
  // and one by its end. The second has no rule, just DTSTART and one period.
  auto parsed = ical::parse_calendar(
      "BEGIN:VEVENT\nUID:p\nDTSTART:20240101T090000Z\nDTEND:20240101T100000Z\nRRULE:FREQ=DAILY;COUNT=2\n"
      "RDATE;VALUE=PERIOD:20240105T120000Z/PT3H,20240106T120000Z/20240106T123000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:q\nDTSTART:20240201T090000Z\nDURATION:PT1H\n"
      "RDATE;VALUE=PERIOD:20240202T090000Z/PT2H\nEND:VEVENT\n");
  ASSERT_TRUE(parsed);
  const auto& z = zone("Europe/Berlin");
  auto series_list = recur::expand_object({parsed->events.at(0)}, utc("20231201T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(series_list.size(), 4u);
  // Occurrences of the rule keep the length from DTSTART to DTEND; the periods after them do not
  // change it.
  EXPECT_EQ(series_list[1].end - series_list[1].start, 1h);
  EXPECT_EQ(series_list[2].start, utc("20240105T120000Z"));
  EXPECT_EQ(series_list[2].end - series_list[2].start, 3h);
  EXPECT_EQ(series_list[3].end - series_list[3].start, 30min);
  auto single = recur::expand_object({parsed->events.at(1)}, utc("20231201T000000Z"), utc("20250101T000000Z"), z);
  // DTSTART is an occurrence in its own right, so one period makes two.
  ASSERT_EQ(single.size(), 2u);
  EXPECT_EQ(single[1].end - single[1].start, 2h);
  // The object's span reaches the end of its last period.
  EXPECT_EQ(recur::object_span({parsed->events.at(0)}, z).last_end, utc("20240106T123000Z"));
}

// A late window skips ahead through a COUNT rule by counting: an EXDATE
// removes its occurrence without giving it back, so the series still ends
// on the day COUNT says.
TEST(RecurDates, CountWithExdateInALateWindow) {
  // DTSTART is a Tuesday, which BYDAY does not name, so it is neither shown nor counted; counting
  // starts on Thursday 3 March 2005.
  Event ev = series(when("20050301T090000", "Europe/Berlin"), "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=1200");
  // One exclusion falls inside the late window. The other removes the very first occurrence,
  // eleven years earlier, where an expander that skips ahead does not produce starts one by one.
  ev.exdates = {when("20160512T090000", "Europe/Berlin"), when("20050303T080000Z")};
  auto late = recur::expand_series(ev, utc("20160505T000000Z"), utc("20160520T000000Z"), tz::Zone::utc());
  EXPECT_EQ(values(late), (std::vector<std::string>{"20160505T090000", "20160509T090000", "20160516T090000",
                                                    "20160519T090000"}));
  auto end = recur::expand_series(ev, utc("20160101T000000Z"), utc("20300101T000000Z"), tz::Zone::utc());
  ASSERT_FALSE(end.empty());
  // The 2nd occurrence is Monday 7 March 2005, and the 1,200th is 599 weeks later, on 29 August
  // 2016. If the two excluded dates were given back, the series would run on to 5 September.
  EXPECT_EQ(end.back().ical_value(), "20160829T090000");  // the 1,200th from Thursday 3 March 2005
}

// The first argument is placed on the time line of a series whose DTSTART is the second; the zone
// settles floating times and the local date of an instant.
TEST(RecurDates, ExpanderTime) {
  const auto& z = zone("Europe/Berlin");
  // A bare date has no instant in a timed series, so the result is empty. This agrees with such
  // dates being ignored in RDATE and EXDATE above.
  EXPECT_FALSE(recur::expander_time(all_day("20240101"), when("20240101T090000"), z));
  // All-day series run on dates, held as midnight UTC whatever the zone; Berlin's own midnight
  // would be 23:00Z the day before.
  EXPECT_EQ(recur::expander_time(all_day("20240101"), all_day("20231231"), z), utc("20240101T000000Z"));
  // A floating time is read in the zone passed in, not in DTSTART's: 09:00 in Berlin is 08:00Z,
  // while in Kolkata it would be 03:30Z.
  EXPECT_EQ(recur::expander_time(when("20240101T090000"), when("20240101T090000", "Asia/Kolkata"), z),
            utc("20240101T080000Z"));
  // 23:30Z is 00:30 on the 2nd in Berlin, so the local date counts here. UNTIL differs: against an
  // all-day start it takes the UTC date.
  EXPECT_EQ(recur::expander_time(when("20240101T233000Z"), all_day("20240101"), z), utc("20240102T000000Z"));
}

TEST(RecurInstance, AllDayAndTimed) {
  const auto& z = zone("Europe/Berlin");
  auto a = recur::instance(0, std::nullopt, all_day("20240501"), hours(36), z);
  EXPECT_TRUE(a.all_day);
  // An all-day event starts at local midnight, and Berlin is at UTC+2 in May, so that is 22:00Z
  // the evening before.
  EXPECT_EQ(a.start, utc("20240430T220000Z"));
  EXPECT_EQ(a.end, utc("20240501T220000Z"));  // 36 hours are one whole day
  // end_date is exclusive: an event on 1 May alone ends on 2 May.
  EXPECT_EQ(a.end_date, date::year{2024} / 5 / 2);
  auto zero = recur::instance(0, std::nullopt, all_day("20240501"), seconds(0), z);
  EXPECT_EQ(zero.end_date, date::year{2024} / 5 / 2);  // at least a day
  auto t = recur::instance(1, std::nullopt, when("20240501T100000", "Europe/Berlin"), minutes(30), z);
  EXPECT_FALSE(t.all_day);
  EXPECT_EQ(t.end - t.start, minutes(30));
}

// The longest DURATION that reads: a timed event lasts all of it; an all-day
// one ends within the date type, ten thousand years on.
TEST(RecurInstance, LongestDuration) {
  auto parsed = ical::parse_calendar(
      "BEGIN:VEVENT\nUID:t\nDTSTART:20240501T100000Z\nDURATION:PT9223372036854775S\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:d\nDTSTART;VALUE=DATE:20240501\nDURATION:P20000W\nEND:VEVENT\n");
  ASSERT_TRUE(parsed);
  const auto& z = zone("Europe/Berlin");
  auto timed = recur::expand_object({parsed->events.at(0)}, utc("20240101T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(timed.size(), 1u);
  // The length must come through to the second, so the end has to be added up in a type with room
  // for it.
  EXPECT_EQ(timed[0].end - timed[0].start, seconds(9'223'372'036'854'775));
  auto day = recur::expand_object({parsed->events.at(1)}, utc("20240101T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(day.size(), 1u);
  // 20,000 weeks are 140,000 days, well under the limit checked below, so this length is kept
  // whole.
  EXPECT_EQ(day[0].end_date, date::year_month_day{date::sys_days(date::year{2024} / 5 / 1) + date::days(140'000)});
  auto huge = recur::instance(0, std::nullopt, all_day("20240501"), seconds(9'223'372'036'854'775), z);
  // The limit is 10,000 years of 365.2425 days, or 3,652,425 days. It puts the end near the year
  // 12024, which date::year can hold; the length asked for here is over a hundred thousand million
  // days.
  EXPECT_EQ(huge.end_date, date::year_month_day{date::sys_days(date::year{2024} / 5 / 1) + date::days(3'652'425)});
}

// The window is half open: it includes its first instant and excludes its last. An event without
// length follows the same rule, so it falls in exactly one of two adjoining windows.
TEST(RecurInstance, Overlaps) {
  recur::Instance zero;
  zero.start = zero.end = utc("20240101T100000Z");
  EXPECT_TRUE(recur::overlaps(zero, utc("20240101T100000Z"), utc("20240101T110000Z")));
  EXPECT_FALSE(recur::overlaps(zero, utc("20240101T090000Z"), utc("20240101T100000Z")));
  recur::Instance hour;
  hour.start = utc("20240101T090000Z");
  hour.end = utc("20240101T100000Z");
  EXPECT_FALSE(recur::overlaps(hour, utc("20240101T100000Z"), utc("20240101T110000Z")));  // ends as it opens
  EXPECT_TRUE(recur::overlaps(hour, utc("20240101T095959Z"), utc("20240101T110000Z")));
}

// Builds the event that replaces one occurrence of `master`. The shared UID ties the two together,
// and recurrence_id names the occurrence by its original start, while `start` is where it now
// takes place. A null status leaves the one series() set.
Event override_of(const Event& master, When recurrence_id, When start, const char* status = nullptr) {
  Event ov = series(std::move(start), std::nullopt);
  ov.uid = master.uid;
  ov.recurrence_id = std::move(recurrence_id);
  if (status) ov.status = status;
  return ov;
}

TEST(RecurObject, Overrides) {
  const auto& z = zone("Europe/Berlin");
  Event master = series(when("20240101T090000", "Europe/Berlin"), "FREQ=DAILY;COUNT=5");
  master.exdates = {when("20240105T090000", "Europe/Berlin")};
  std::vector<Event> events = {
      master,
      // Given in UTC, it replaces the zoned occurrence at the same instant.
      override_of(master, when("20240102T080000Z"), when("20240102T150000", "Europe/Berlin")),
      override_of(master, when("20240103T090000", "Europe/Berlin"), when("20240103T090000", "Europe/Berlin"),
                  "CANCELLED"),
      // Also an EXDATE of the master: taken back, not shown.
      override_of(master, when("20240105T090000", "Europe/Berlin"), when("20240105T180000", "Europe/Berlin")),
  };
  // Of five days, the 1st and 4th are the master's own, the 2nd is moved to 15:00, the 3rd is
  // cancelled by its override and the 5th is excluded, which leaves three.
  auto list = recur::expand_object(events, utc("20231201T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].start, utc("20240101T080000Z"));
  // event_index is a position in the list passed in, so it tells which event supplies an
  // occurrence's details: 0 is the master and 1 the first override.
  EXPECT_EQ(list[0].event_index, 0u);
  // A plain occurrence of a series carries its own start as its id, in DTSTART's form, whereas an
  // override keeps the id as it was written, here in UTC.
  EXPECT_EQ(list[0].recurrence_id, when("20240101T090000", "Europe/Berlin"));
  EXPECT_EQ(list[1].start, utc("20240102T140000Z"));
  EXPECT_EQ(list[1].event_index, 1u);
  EXPECT_EQ(list[1].recurrence_id, when("20240102T080000Z"));
  EXPECT_EQ(list[2].start, utc("20240104T080000Z"));

  // A cancelled master shows nothing of its own; its overrides still appear.
  events[0].status = "CANCELLED";
  // The master's EXDATE still holds when it is cancelled, so the override for the 5th stays hidden
  // and the moved 2nd alone remains.
  auto cancelled = recur::expand_object(events, utc("20231201T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].event_index, 1u);

  // Orphans stand alone.
  std::vector<Event> orphans(events.begin() + 1, events.end());
  // Without the master there is no EXDATE to take back the 5th, so that override now shows at
  // 18:00 in Berlin, 17:00Z. The cancelled one for the 3rd is still left out.
  auto alone = recur::expand_object(orphans, utc("20231201T000000Z"), utc("20250101T000000Z"), z);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[1].start, utc("20240105T170000Z"));
}

TEST(RecurObject, WindowEdges) {
  const auto& z = zone("Europe/Berlin");
  // A long series whose occurrence began before the window runs into it.
  Event weekly = series(when("20200106T220000", "Europe/Berlin"), "FREQ=WEEKLY", hours(30));
  // The Monday occurrence starts at 21:00Z on the 8th and lasts 30 hours, until 03:00Z on the
  // 10th. Looking for starts within the window alone would lose it, so the search has to reach
  // back by the event's length.
  auto in = recur::expand_object({weekly}, utc("20240109T000000Z"), utc("20240110T000000Z"), z);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].start, utc("20240108T210000Z"));

  Event single = series(when("20240101T100000Z"), std::nullopt, seconds(0));
  EXPECT_EQ(recur::expand_object({single}, utc("20240101T100000Z"), utc("20240101T110000Z"), z).size(), 1u);
  EXPECT_TRUE(recur::expand_object({single}, utc("20240101T090000Z"), utc("20240101T100000Z"), z).empty());
  // An event that does not repeat gets no recurrence id, unlike the occurrences of a series.
  EXPECT_FALSE(recur::expand_object({single}, utc("20240101T090000Z"), utc("20240101T110000Z"), z)[0].recurrence_id);
}

TEST(RecurSpan, Bounds) {
  const auto& z = zone("Europe/Berlin");
  struct Case {
    const char* name;
    Event ev;
    // Empty means that the end is unknown or that there is none, so the object must be considered
    // for every later window.
    std::optional<tz::Instant> last_end;
  };
  // The later date is listed first, so the span has to take the greatest end and not that of the
  // last entry.
  Event with_rdates = series(when("20240101T090000Z"), std::nullopt);
  with_rdates.rdates = {when("20240301T090000Z"), when("20240201T090000Z")};
  // In the last row the 5,000th start is 4,999 days after the first, and its hour is then added.
  // With COUNT=6000 the expansion stops before the end is known, so the bound is left empty rather
  // than set too early, which would hide real occurrences.
  const Case cases[] = {
      {"endless daily", series(when("20240101T090000Z"), "FREQ=DAILY"), std::nullopt},
      {"daily, 10", series(when("20240101T090000Z"), "FREQ=DAILY;COUNT=10"), utc("20240110T100000Z")},
      {"all-day single gets a day more", series(all_day("20240501"), std::nullopt), utc("20240501T220000Z") + hours(24)},
      {"rdates only", with_rdates, utc("20240301T100000Z")},
      // Past the cap or the horizon the true end is unknown: kept endless.
      {"beyond the cap", series(when("20240101T090000Z"), "FREQ=DAILY;COUNT=6000"), std::nullopt},
      {"beyond fifty years", series(when("20240101T090000Z"), "FREQ=YEARLY;UNTIL=21240101T000000Z"), std::nullopt},
      {"unreadable until is no bound", series(when("20240101T090000Z"), "FREQ=DAILY;UNTIL=soon"), std::nullopt},
      {"just inside the cap", series(when("20240101T090000Z"), "FREQ=DAILY;COUNT=5000"),
       utc("20240101T100000Z") + date::days(4999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto span = recur::object_span({c.ev}, z);
    EXPECT_EQ(span.first_start, c.ev.start.to_utc(z));
    EXPECT_EQ(span.last_end, c.last_end);
  }
  // With no events, the third argument serves as the start of the span and the end stays open.
  auto empty = recur::object_span({}, z, utc("20240101T000000Z"));
  EXPECT_EQ(empty, (recur::ObjectSpan{utc("20240101T000000Z"), std::nullopt}));
}

// The master runs on 10 and 11 January, but one override moves the 11th back to the 5th and
// another moves the 10th on to the 20th. The span must reach both, even before DTSTART, or a
// window around a moved occurrence would pass the object by.
TEST(RecurSpan, OverridesWidenTheSpan) {
  const auto& z = zone("Europe/Berlin");
  Event master = series(when("20240110T090000Z"), "FREQ=DAILY;COUNT=2");
  Event moved = override_of(master, when("20240111T090000Z"), when("20240105T090000Z"));
  Event later = override_of(master, when("20240110T090000Z"), when("20240120T090000Z"));
  auto span = recur::object_span({master, moved, later}, z);
  EXPECT_EQ(span.first_start, utc("20240105T090000Z"));
  EXPECT_EQ(span.last_end, utc("20240120T100000Z"));
}

}  // namespace
