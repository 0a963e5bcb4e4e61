// The rule reader and expander on their own: what the reader refuses, the
// faults of the expander this one replaced, rules that can never give a
// start, skipping ahead, and all-day series.
#include "ical/rrule.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Eight characters are read as a date, which gives midnight. A bad text is reported here, but the
// function still returns.
date::local_seconds wall(const std::string& text) {
  std::istringstream in(text);
  date::local_seconds t;
  in >> date::parse(text.size() == 8 ? "%Y%m%d" : "%Y%m%dT%H%M%S", t);
  EXPECT_FALSE(in.fail()) << text;
  return t;
}

// The time is always written, so a day from an all-day series shows as T000000.
std::string text(date::local_seconds t) { return date::format("%Y%m%dT%H%M%S", t); }

// A bound for rules that give fewer starts than a test asks for.
const date::local_seconds kFarAway = date::local_days(date::year{2200} / 1 / 1);

// The first `n` starts of a rule, as "YYYYMMDDTHHMMSS".
std::vector<std::string> first(const std::string& dtstart, const std::string& rule, std::size_t n,
                               bool dates_only = false) {
  auto parsed = rrule::parse(rule);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves before `parsed` is dereferenced.
  EXPECT_TRUE(parsed) << rule << ": " << (parsed ? "" : parsed.error().full_text());
  if (!parsed) return {};
  rrule::Expander expander(*parsed, wall(dtstart), dates_only);
  std::vector<std::string> out;
  // A result shorter than `n` means that the rule ended or has no further start before the limit.
  // Starts beyond `n` are not looked at.
  while (out.size() < n)
    if (auto t = expander.next(kFarAway)) out.push_back(text(*t));
    else break;
  return out;
}

TEST(RruleParse, RefusesWhatIsNotARule) {
  const char* const bad[] = {
      "",                           // nothing
      "INTERVAL=2",                 // no FREQ
      "FREQ=FORTNIGHTLY",           // no such frequency
      "FREQ=DAILY;FREQ=WEEKLY",     // a part twice
      "FREQ=DAILY;BYFOO=1",         // no such part
      "FREQ=DAILY;;COUNT=2",        // an empty part
      "FREQ=DAILY;COUNT=0",         // COUNT is positive
      "FREQ=DAILY;COUNT=ten",       //
      "FREQ=DAILY;INTERVAL=0",      //
      "FREQ=DAILY;BYMONTH=13",      // out of range
      "FREQ=DAILY;BYHOUR=24",       //
      "FREQ=DAILY;BYMONTHDAY=0",    // positions count from one
      "FREQ=DAILY;BYMONTHDAY=-32",  //
      "FREQ=YEARLY;BYWEEKNO=54",    //
      "FREQ=MONTHLY;BYDAY=0MO",     //
      "FREQ=MONTHLY;BYDAY=1XX",     // no such weekday
      "FREQ=MONTHLY;BYDAY=",        // an empty list
      "FREQ=MONTHLY;BYDAY=MO,,TU",  // an empty item
      "FREQ=DAILY;UNTIL=2024",      // not a date
      "FREQ=DAILY;UNTIL=20240230",  // no such date
      "FREQ=DAILY;WKST=XX",
  };
  for (const char* rule : bad) {
    SCOPED_TRACE(rule);
    auto parsed = rrule::parse(rule);
    // ASSERT ends the whole test at the first rule wrongly accepted, since there would be no error
    // to read on the next line.
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().full_text().empty());
  }
}

// Only reading is checked here, not whether the parts may stand together: the text is never passed
// to `validate`.
TEST(RruleParse, ReadsEveryPart) {
  auto r = rrule::parse(
      "FREQ=MONTHLY;INTERVAL=2;COUNT=7;WKST=SU;BYDAY=-1FR,+2MO,TU;BYMONTHDAY=1,-1;BYMONTH=3,1;BYHOUR=9;"
      "BYMINUTE=0,30;BYSECOND=60;BYSETPOS=-1;BYYEARDAY=-366");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->freq, rrule::Frequency::monthly);
  EXPECT_EQ(r->interval, 2);
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(r->week_start, date::Sunday);
  // The ordinal 0 stands for a weekday without one, as in plain TU, so a written 0MO has to be
  // refused by the reader.
  EXPECT_EQ(r->by_day, (std::vector<rrule::WeekdayNum>{{-1, date::Friday}, {2, date::Monday}, {0, date::Tuesday}}));
  EXPECT_EQ(r->by_month_day, (std::vector<int>{1, -1}));
  // Lists keep the order of the text; the reader does not sort them.
  EXPECT_EQ(r->by_month, (std::vector<int>{3, 1}));
  // 60 is in range for BYSECOND because of leap seconds.
  EXPECT_EQ(r->by_second, (std::vector<int>{60}));
  EXPECT_EQ(r->by_year_day, (std::vector<int>{-366}));
  auto until = rrule::parse("FREQ=DAILY;UNTIL=20240131T120000Z");
  ASSERT_TRUE(until && until->until);
  EXPECT_EQ(until->until->value, wall("20240131T120000"));
  EXPECT_EQ(until->until->kind, rrule::Until::Kind::utc);
  // Reading and validating are separate steps: `parse` accepts BYWEEKNO under MONTHLY and only
  // `validate` refuses it, so a caller needs both.
  EXPECT_FALSE(rrule::validate(*rrule::parse("FREQ=MONTHLY;BYWEEKNO=3")));
  EXPECT_TRUE(rrule::validate(*rrule::parse("FREQ=YEARLY;BYWEEKNO=3")));
}

// Each row a rule that the old expander got wrong or had to refuse.
TEST(RruleExpand, RulesTheOldExpanderGotWrong) {
  struct Case {
    const char* name;
    const char* dtstart;
    const char* rule;
    std::vector<std::string> expected;
  };
  // Two rows worked through: week 1 of 2025 begins on Monday 30 December 2024, so COUNT=9 takes
  // seven days in January and two in December. Every other day from 1 January reaches 31 January
  // after 30 days, 31 March after 90 and 30 April after 120, but 29 February is 59 days away, an
  // odd number, and is stepped over.
  const Case cases[] = {
      {"BYSETPOS under WEEKLY: the last of MO, WE, FR", "20240101T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1",
       {"20240105T090000", "20240112T090000", "20240119T090000"}},
      {"last ISO week's Thursday, a 53-week year between", "20250101T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=TH",
       {"20251225T090000", "20261231T090000", "20271230T090000", "20281228T090000"}},
      {"fortnightly Sunday from a Wednesday: that same week's", "20240103T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU",
       {"20240107T090000", "20240121T090000", "20240204T090000"}},
      {"BYWEEKNO without BYDAY is that whole week, across New Year", "20240101T090000",
       "FREQ=YEARLY;BYWEEKNO=1;COUNT=9",
       {"20240101T090000", "20240102T090000", "20240103T090000", "20240104T090000", "20240105T090000",
        "20240106T090000", "20240107T090000", "20241230T090000", "20241231T090000"}},
      {"negative month day under DAILY", "20240115T090000", "FREQ=DAILY;BYMONTHDAY=-1",
       {"20240131T090000", "20240229T090000", "20240331T090000"}},
      {"negative month day, DAILY every other day", "20240101T090000", "FREQ=DAILY;INTERVAL=2;BYMONTHDAY=-1",
       {"20240131T090000", "20240331T090000", "20240430T090000"}},
      {"hours of Saturdays only", "20240101T000000", "FREQ=HOURLY;INTERVAL=6;BYDAY=SA",
       {"20240106T000000", "20240106T060000", "20240106T120000", "20240106T180000", "20240113T000000"}},
      {"minutes of 29 February only", "20230101T000000", "FREQ=MINUTELY;INTERVAL=30;BYMONTH=2;BYMONTHDAY=29",
       {"20240229T000000", "20240229T003000"}},
      {"seconds in one minute of the hour", "20240101T000000", "FREQ=SECONDLY;INTERVAL=20;BYMINUTE=59;BYHOUR=23",
       {"20240101T235900", "20240101T235920", "20240101T235940", "20240102T235900"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length of `expected` sets how many starts are asked for, so a row without COUNT checks
    // only the beginning of its series.
    EXPECT_EQ(first(c.dtstart, c.rule, c.expected.size()), c.expected);
  }
}

TEST(RruleExpand, RulesThatNeverGiveAStartEnd) {
  // Each rule is well formed but its parts exclude each other: day 366 is never in January, and a
  // week has one Monday, so there is no second position.
  const char* const rules[] = {
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=MONTHLY;BYMONTH=4,6;BYMONTHDAY=31;COUNT=3",
      "FREQ=WEEKLY;BYDAY=MO;BYSETPOS=2",
      "FREQ=DAILY;BYYEARDAY=366;BYMONTH=1",
      "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1",  // from an even second, never odd
      "FREQ=HOURLY;INTERVAL=6;BYHOUR=1,2",    // from 00:00 only 0, 6, 12 and 18
      "FREQ=DAILY;BYHOUR=9;BYSETPOS=2",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    rrule::Expander expander(*rrule::parse(rule), wall("20240101T000000"));
    // The limit lies almost 7,000 years away, and the expander has to find out by itself that
    // nothing will come. `ended()` then tells an exhausted rule from one that merely met its
    // limit.
    EXPECT_FALSE(expander.next(date::local_days(date::year{9000} / 1 / 1)));
    EXPECT_TRUE(expander.ended());
  }
  // A limit stops the walk without ending the rule; a later limit goes on.
  rrule::Expander leap(*rrule::parse("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29"), wall("20250101T090000"));
  // From 2025 the next 29 February is in 2028, so the limit in 2027 is met first. The later call
  // must still find it.
  EXPECT_FALSE(leap.next(wall("20270101T000000")));
  EXPECT_FALSE(leap.ended());
  EXPECT_EQ(leap.next(kFarAway), wall("20280229T090000"));
}

// A skip to a late point gives what a walk from DTSTART gives from there,
// COUNT rules included, whose skipped starts still count.
TEST(RruleExpand, SkipMatchesAWalk) {
  // Some rules are meant to give nothing in the range. DAILY with COUNT=4000 has its last start on
  // 27 February 2016, two days before `near`, so a skip that forgot the passed starts would show
  // up. INTERVAL=2 from 2005 visits odd years only, which never have a 29 February.
  const char* const rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;COUNT=4000",
      "FREQ=WEEKLY;INTERVAL=3;COUNT=300",
      "FREQ=WEEKLY;BYDAY=MO,FR;COUNT=1500;WKST=SU",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=200",
      "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=150",
      "FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=MO;COUNT=40",
      "FREQ=YEARLY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=HOURLY;INTERVAL=7;COUNT=20000",
      "FREQ=HOURLY;INTERVAL=5;BYDAY=SU;COUNT=3000",
      "FREQ=MINUTELY;INTERVAL=97;BYHOUR=8,9",
  };
  const date::local_seconds start = wall("20050317T083000");
  const date::local_seconds near = wall("20160229T120000"), until = wall("20160601T000000");
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const rrule::Rule r = *rrule::parse(rule);
    std::vector<date::local_seconds> walked, skipped;
    rrule::Expander walk(r, start), skip(r, start);
    // Both lists get the same filter, so a skipped expander may first return starts before `near`
    // without failing the comparison.
    while (auto t = walk.next(until))
      if (*t >= near && *t <= until) walked.push_back(*t);
    skip.skip_to(near);
    while (auto t = skip.next(until))
      if (*t >= near && *t <= until) skipped.push_back(*t);
    EXPECT_EQ(skipped, walked);
    // The final state has to match as well, so a COUNT used up by the walk is also used up after
    // the skip.
    EXPECT_EQ(skip.ended(), walk.ended());
  }
}

// With `dates_only`, hours of one day collapse into a single start, and COUNT counts days: 9 and
// 17 o'clock with COUNT=3 give three days, not one and a half. Asking for five starts shows that
// the series really stops at its count.
TEST(RruleExpand, AllDaySeriesGiveEachDayOnce) {
  EXPECT_EQ(first("20240101", "FREQ=DAILY;BYHOUR=9,17;COUNT=3", 5, true),
            (std::vector<std::string>{"20240101T000000", "20240102T000000", "20240103T000000"}));
  EXPECT_EQ(first("20240101", "FREQ=HOURLY;INTERVAL=12;COUNT=2", 5, true),
            (std::vector<std::string>{"20240101T000000", "20240102T000000"}));
}

}  // namespace
