// Rule-text rewrites of series edits: each function as a table of cases.
#include "ical/rule_text.h"

#include <gtest/gtest.h>

#include "recur_test_support.h"

namespace {

using namespace recur_test;
using std::nullopt;
using std::optional;
using std::string;

// A rule of nothing but white space becomes no rule; any other text comes back unchanged, outer
// spaces included. The bytes C2 A0 are the UTF-8 form of a no-break space, which a test for ASCII
// white space would miss.
TEST(RuleText, Normalize) {
  struct Case {
    const char* name;
    optional<string> rule;
    optional<string> expected;
  };
  const Case cases[] = {
      {"none", nullopt, nullopt},
      {"empty", "", nullopt},
      {"spaces", "   ", nullopt},
      {"tabs and a no-break space", "\t\xC2\xA0\n", nullopt},
      {"kept untrimmed", "  FREQ=DAILY ", "  FREQ=DAILY "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_text::normalize(c.rule), c.expected);
  }
}

// True means that the part is no end and may stay. An end part must begin with COUNT= or UNTIL= in
// any letter case; the equals sign is required, and a leading space or an RRULE: prefix makes it
// something else.
TEST(RuleText, IsNotEndPart) {
  struct Case {
    const char* part;
    bool expected;
  };
  const Case cases[] = {
      {"COUNT=3", false}, {"count=3", false}, {"Until=20240101", false}, {"UNTIL=", false},
      {"FREQ=DAILY", true}, {"COUNT", true}, {" COUNT=3", true}, {"RRULE:COUNT=3", true}, {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(rule_text::is_not_end_part(c.part), c.expected);
  }
}

// UNTIL is inclusive, so the limit has to lie just before the split or the occurrence at the split
// would stay in the earlier series. A split at 09:00:00Z gives 08:59:59Z, and an all-day series
// ends on the day before.
TEST(RuleText, SetUntil) {
  struct Case {
    const char* name;
    const char* rule;
    // The kind of start chooses the form of the limit: a date for all-day series, otherwise a UTC
    // time, even when the start has a zone.
    When dtstart;
    const char* split;  // UTC
    // This changes the result for all-day rows, where it turns the split into a date. 04:00Z on 11
    // March is midnight in New York, so the last day kept is the 10th.
    const char* zone;
    const char* expected;
  };
  const Case cases[] = {
      {"count replaced by a UTC limit", "FREQ=WEEKLY;COUNT=10;BYDAY=MO", when("20240304T090000Z"),
       "20240311T090000Z", "UTC", "FREQ=WEEKLY;BYDAY=MO;UNTIL=20240311T085959Z"},
      {"every end part goes, whatever its case", "FREQ=DAILY;until=20240101T000000Z;Count=3",
       when("20231201T100000Z"), "20231210T100000Z", "UTC", "FREQ=DAILY;UNTIL=20231210T095959Z"},
      {"a trailing empty piece stays", "FREQ=DAILY;", when("20231201T100000Z"), "20231210T100000Z", "UTC",
       "FREQ=DAILY;;UNTIL=20231210T095959Z"},
      {"all-day: the day before", "FREQ=DAILY;COUNT=30", all_day("20240301"), "20240311T000000Z", "UTC",
       "FREQ=DAILY;UNTIL=20240310"},
      // Midnight of 2024-03-11 in Madrid is 23:00 UTC the day before: the
      // zone's date of the split counts, not the UTC one.
      {"all-day east of UTC", "FREQ=DAILY", all_day("20240301"), "20240310T230000Z", "Europe/Madrid",
       "FREQ=DAILY;UNTIL=20240310"},
      {"all-day west of UTC", "FREQ=DAILY", all_day("20240301"), "20240311T040000Z", "America/New_York",
       "FREQ=DAILY;UNTIL=20240310"},
      {"zoned start: still UTC", "FREQ=DAILY", when("20240301T090000", "Europe/Madrid"), "20240311T080000Z",
       "Europe/Madrid", "FREQ=DAILY;UNTIL=20240311T075959Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_text::set_until(c.rule, c.dtstart, utc(c.split), zone(c.zone)), c.expected);
  }
}

// What is left is COUNT less the rule's starts before the split, and never less than one. COUNT=10
// from 1 March, split on the 4th, has used three and leaves 7. COUNT=3 split after its end would
// leave 0 and gives 1, as does a negative count.
TEST(RuleText, RemainingCount) {
  struct Case {
    const char* name;
    optional<string> rule;
    When dtstart;
    const char* split;
    // No value means that there is no readable count: a sign is accepted, but a lone sign,
    // trailing characters or an overflow make the whole number unreadable. `set_count` leaves the
    // rule as it is when given no value.
    optional<std::int64_t> expected;
    // The defaults let rows without extra or excluded dates leave these two out.
    std::vector<When> rdates = {};
    std::vector<When> exdates = {};
  };
  const Case cases[] = {
      {"no rule", nullopt, when("20240301T090000Z"), "20240305T090000Z", nullopt},
      {"no count", "FREQ=DAILY", when("20240301T090000Z"), "20240305T090000Z", nullopt},
      {"three before the split", "FREQ=DAILY;COUNT=10", when("20240301T090000Z"), "20240304T090000Z", 7},
      {"lower-case name", "freq=daily;count=10", when("20240301T090000Z"), "20240304T090000Z", 7},
      {"a plus sign", "FREQ=DAILY;COUNT=+5", when("20240301T090000Z"), "20240302T090000Z", 4},
      {"trailing junk", "FREQ=DAILY;COUNT=5X", when("20240301T090000Z"), "20240302T090000Z", nullopt},
      {"empty count", "FREQ=DAILY;COUNT=", when("20240301T090000Z"), "20240302T090000Z", nullopt},
      {"a lone sign", "FREQ=DAILY;COUNT=-", when("20240301T090000Z"), "20240302T090000Z", nullopt},
      {"overflow", "FREQ=DAILY;COUNT=99999999999999999999", when("20240301T090000Z"), "20240302T090000Z", nullopt},
      {"only the first count", "FREQ=DAILY;COUNT=6;COUNT=20", when("20240301T090000Z"), "20240301T090000Z", 6},
      {"split at the first", "FREQ=DAILY;COUNT=10", when("20240301T090000Z"), "20240301T090000Z", 10},
      {"split past the end", "FREQ=DAILY;COUNT=3", when("20240301T090000Z"), "20240320T090000Z", 1},
      {"negative count", "FREQ=DAILY;COUNT=-4", when("20240301T090000Z"), "20240303T090000Z", 1},
      {"all-day, the split day not counted", "FREQ=DAILY;COUNT=10", all_day("20240301"), "20240304T000000Z", 7},
      // An EXDATE does not give its place back to the count, and an RDATE
      // is no occurrence of the rule: neither changes what is left.
      {"an excluded date still counts", "FREQ=DAILY;COUNT=10", when("20240301T090000Z"), "20240304T090000Z", 7,
       {}, {when("20240302T090000Z")}},
      {"an extra date is not counted", "FREQ=DAILY;COUNT=10", when("20240301T090000Z"), "20240304T090000Z", 7,
       {when("20240229T120000Z"), when("20240302T120000Z")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event master = series(c.dtstart, c.rule);
    master.rdates = c.rdates;
    master.exdates = c.exdates;
    EXPECT_EQ(rule_text::remaining_count(c.rule, master, utc(c.split), tz::Zone::utc()), c.expected);
  }
}

// A split series keeps exactly the occurrences the whole series had, even
// with an excluded date in the part before the split.
TEST(RuleText, SplitSeriesNeverGainsAnOccurrence) {
  // The rule covers 1 to 6 March, and without the excluded 2nd there are five occurrences. The
  // split on the 4th leaves two in `head` and three in `tail`. If only the visible starts before
  // the split were counted, the rest would be 4 instead of 3, and 7 March would appear as a new
  // occurrence.
  Event master = series(when("20240301T090000Z"), "FREQ=DAILY;COUNT=6");
  master.exdates = {when("20240302T090000Z")};
  const auto zone = tz::Zone::utc();
  auto whole = recur::expand_series(master, utc("20240101T000000Z"), utc("20250101T000000Z"), zone);

  const tz::Instant split = utc("20240304T090000Z");
  // The copy takes the excluded date along, which `head` needs because the 2nd lies in its part.
  Event head = master;
  head.recurrence_rule = rule_text::set_until(*master.recurrence_rule, master.start, split, zone);
  // The tail starts exactly at the split, the first moment that the limit of `head` leaves out. It
  // is built anew without excluded dates, since the only one lies before the split.
  Event tail = series(when("20240304T090000Z"),
                      rule_text::set_count(master.recurrence_rule,
                                           rule_text::remaining_count(master.recurrence_rule, master, split, zone)));
  auto first = recur::expand_series(head, utc("20240101T000000Z"), utc("20250101T000000Z"), zone);
  auto second = recur::expand_series(tail, utc("20240101T000000Z"), utc("20250101T000000Z"), zone);
  EXPECT_EQ(first.size() + second.size(), whole.size());
  // The sum alone would also hold if one part lost a start and the other gained one, so the tail's
  // starts are checked by value.
  EXPECT_EQ(values(second), (std::vector<std::string>{"20240304T090000Z", "20240305T090000Z", "20240306T090000Z"}));
}

// A count is only replaced, never introduced, so an endless rule stays endless. All old COUNT
// parts go, and one new part in upper case is put last.
TEST(RuleText, SetCount) {
  struct Case {
    const char* name;
    optional<string> rule;
    // The number is written as given, even -2; the lower bound of one is kept by
    // `remaining_count`, not here.
    optional<std::int64_t> count;
    optional<string> expected;
  };
  const Case cases[] = {
      {"no rule", nullopt, 3, nullopt},
      {"no count", "FREQ=DAILY;COUNT=10", nullopt, "FREQ=DAILY;COUNT=10"},
      {"never added", "FREQ=DAILY", 7, "FREQ=DAILY"},
      {"replaced and moved last", "FREQ=DAILY;COUNT=10;INTERVAL=2", 7, "FREQ=DAILY;INTERVAL=2;COUNT=7"},
      {"lower-case name", "FREQ=DAILY;count=4", 2, "FREQ=DAILY;COUNT=2"},
      {"every count part goes", "COUNT=1;FREQ=DAILY;Count=2", 5, "FREQ=DAILY;COUNT=5"},
      {"negative", "FREQ=DAILY;COUNT=3", -2, "FREQ=DAILY;COUNT=-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_text::set_count(c.rule, c.count), c.expected);
  }
}

// Unlike `set_count`, this keeps the limit at its place among the parts, and empty pieces survive.
// Only a UTC time or a plain date is moved; a floating time or an unreadable value comes back as
// it was.
TEST(RuleText, ShiftUntil) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    optional<string> rule;
    // Signed: a negative span moves the limit earlier.
    seconds span;
    optional<string> expected;
  };
  // The shift carries over into the calendar: 23:00Z on 31 January plus an hour is midnight on 1
  // February. For a date limit the span goes to the nearest whole day: a week less an hour is
  // 601,200 s, about 6.96 days, and moves it by 7, while a single hour moves it by none.
  const Case cases[] = {
      {"none", nullopt, seconds(3600), nullopt},
      {"one hour later", "FREQ=DAILY;UNTIL=20240131T230000Z", seconds(3600), "FREQ=DAILY;UNTIL=20240201T000000Z"},
      {"earlier, name upper-cased", "until=20240131T230000Z;FREQ=DAILY", seconds(-86400),
       "UNTIL=20240130T230000Z;FREQ=DAILY"},
      {"UNTILX left alone", "FREQ=DAILY;UNTILX=20240131T230000Z", seconds(3600), "FREQ=DAILY;UNTILX=20240131T230000Z"},
      {"floating left alone", "FREQ=DAILY;UNTIL=20240131T230000", seconds(3600), "FREQ=DAILY;UNTIL=20240131T230000"},
      {"empty value left alone", "FREQ=DAILY;UNTIL=", seconds(3600), "FREQ=DAILY;UNTIL="},
      {"unreadable left alone", "FREQ=DAILY;UNTIL=2024013XT230000Z", seconds(3600), "FREQ=DAILY;UNTIL=2024013XT230000Z"},
      {"empty pieces kept", "FREQ=DAILY;;UNTIL=20240131T230000Z;", seconds(60), "FREQ=DAILY;;UNTIL=20240131T230100Z;"},
      // A date-only limit moves by whole days, so an all-day series moved
      // later keeps its last occurrences; a move across a DST change is a
      // day and an hour off and still counts as whole days.
      {"date limit, two days later", "FREQ=DAILY;UNTIL=20240131", seconds(2 * 86400), "FREQ=DAILY;UNTIL=20240202"},
      {"date limit, a week less an hour", "FREQ=DAILY;UNTIL=20240325", seconds(7 * 86400 - 3600),
       "FREQ=DAILY;UNTIL=20240401"},
      {"date limit, a day earlier", "FREQ=DAILY;UNTIL=20240301", seconds(-86400), "FREQ=DAILY;UNTIL=20240229"},
      {"date limit, an hour", "FREQ=DAILY;UNTIL=20240301", seconds(3600), "FREQ=DAILY;UNTIL=20240301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_text::shift_until(c.rule, c.span), c.expected);
  }
}

}  // namespace
