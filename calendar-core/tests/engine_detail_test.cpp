// Event detail and the import preview's draft. The default zone is
// Europe/Madrid.
#include "engine.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace engine_test;

When madrid(int y, unsigned m, unsigned d, int h, int min = 0) { return When::zoned("Europe/Madrid", wall(y, m, d, h, min)); }

using DetailTest = EditTest;

TEST_F(DetailTest, OccurrencesOfASeries) {
  const std::int64_t id = put(
      "local:personal", "r1",
      calendar_ics({"UID:s1\nDTSTAMP:20240101T000000Z\nSUMMARY:Diaria\nLOCATION:Sala\nDTSTART;TZID=Europe/Madrid:"
                    "20240304T090000\nDTEND;TZID=Europe/Madrid:20240304T100000\nRRULE:FREQ=DAILY;COUNT=10",
                    "UID:s1\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID;TZID=Europe/Madrid:20240307T090000\n"
                    "DTSTART;TZID=Europe/Madrid:20240307T120000\nDTEND;TZID=Europe/Madrid:20240307T123000\n"
                    "SUMMARY:Cambiada\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ana@example.org"}));

  // The third occurrence, made by the rule.
  auto third = engine().event_detail(id, madrid(2024, 3, 6, 9));
  ASSERT_TRUE(third) << third.error().full_text();
  EXPECT_EQ(third->recurrenceId, madrid(2024, 3, 6, 9));
  EXPECT_TRUE(third->recurring);
  EXPECT_EQ(third->draft.summary, "Diaria");
  EXPECT_EQ(third->draft.location, "Sala");
  EXPECT_EQ(third->draft.start, wall(2024, 3, 6, 9));
  EXPECT_EQ(third->draft.end, wall(2024, 3, 6, 10));
  EXPECT_EQ(third->draft.tzid, "Europe/Madrid");
  EXPECT_EQ(third->draft.rrule, "FREQ=DAILY;COUNT=10");
  EXPECT_EQ(third->start, utc(2024, 3, 6, 8));
  EXPECT_EQ(third->end, utc(2024, 3, 6, 9));
  EXPECT_EQ(third->provider, "local");
  EXPECT_FALSE(third->readonly);

  // An override shows itself, with the master's rule.
  auto moved = engine().event_detail(id, When::utc(utc(2024, 3, 7, 8)));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->draft.summary, "Cambiada");
  EXPECT_EQ(moved->draft.start, wall(2024, 3, 7, 12));
  EXPECT_EQ(moved->draft.end, wall(2024, 3, 7, 12, 30));
  EXPECT_EQ(moved->draft.rrule, "FREQ=DAILY;COUNT=10");
  ASSERT_EQ(moved->attendees.size(), 1u);
  EXPECT_EQ(moved->draft.attendees, moved->attendees);
}

TEST_F(DetailTest, DraftTimesOfEachKind) {
  struct Case {
    const char* name;
    std::string lines;
    bool all_day;
    tz::WallTime start;
    tz::WallTime end;
    std::optional<std::string> tzid;
    std::optional<std::string> preview_tzid;  // the import preview's
  };
  const Case cases[] = {
      {"two days all-day: the last day, inclusive", "DTSTART;VALUE=DATE:20240501\nDTEND;VALUE=DATE:20240503", true,
       wall(2024, 5, 1), wall(2024, 5, 2), std::nullopt, std::nullopt},
      {"floating: its wall clock, no zone", "DTSTART:20240501T090000\nDURATION:PT30M", false, wall(2024, 5, 1, 9),
       wall(2024, 5, 1, 9, 30), std::nullopt, std::nullopt},
      {"UTC", "DTSTART:20240501T070000Z\nDTEND:20240501T080000Z", false, wall(2024, 5, 1, 7), wall(2024, 5, 1, 8),
       "UTC", "UTC"},
      {"Windows TZID: the database name", "DTSTART;TZID=Romance Standard Time:20240501T090000\nDURATION:PT1H", false,
       wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "Europe/Paris", "Europe/Paris"},
      {"unknown TZID: kept, the preview names the default zone", "DTSTART;TZID=Mi zona:20240501T090000\nDURATION:PT1H",
       false, wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "Mi zona", "Europe/Madrid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ics = calendar_ics({"UID:k\nDTSTAMP:20240101T000000Z\nSUMMARY:X\n" + c.lines +
                                          "\nATTENDEE:mailto:ana@example.org"});
    const std::int64_t id = put("local:personal", c.name, ics);
    auto detail = engine().event_detail(id, std::nullopt);
    ASSERT_TRUE(detail) << detail.error().full_text();
    EXPECT_EQ(detail->draft.allDay, c.all_day);
    EXPECT_EQ(detail->draft.start, c.start);
    EXPECT_EQ(detail->draft.end, c.end);
    EXPECT_EQ(detail->draft.tzid, c.tzid);
    EXPECT_FALSE(detail->recurring);
    EXPECT_FALSE(detail->recurrenceId);

    auto preview = engine().draft_of_event("local:personal", parse(ics));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->tzid, c.preview_tzid);
    EXPECT_EQ(preview->start, c.start);
    EXPECT_TRUE(preview->attendees.empty());
  }
  EXPECT_FALSE(engine().draft_of_event("local:personal", VCalendar{}));
}

TEST_F(DetailTest, PeopleLinksAndAlarms) {
  const std::string body =
      "UID:p1\nDTSTAMP:20240101T000000Z\nSUMMARY:Con gente\nDTSTART:20240501T070000Z\nDURATION:PT1H\n"
      "URL:https://meet.google.com/abc-defg-hij\nX-ZUMBREL-WEB:https://calendar.example/e/1\n"
      "X-ZUMBREL-GRAPH-SERIES:S9\nTRANSP:TRANSPARENT\n"
      "ATTENDEE;PARTSTAT=TENTATIVE:mailto:Yo@Example.org\n"
      "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-PT30M\nDESCRIPTION:m\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-PT10M\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:-PT5M\nDESCRIPTION:e\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240501T060000Z\nDESCRIPTION:a\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:PT5M\nDESCRIPTION:d\nEND:VALARM";
  struct Case {
    const char* name;
    std::string organizer;
    bool organizer_is_me;
  };
  const Case cases[] = {
      {"no organizer: mine", "", true},
      {"organizer is one of my addresses", "ORGANIZER:mailto:YO@example.org\n", true},
      {"someone else's", "ORGANIZER:mailto:jefa@example.org\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = put("dav:1", c.name, calendar_ics({c.organizer + body}));
    auto d = engine().event_detail(id, std::nullopt);
    ASSERT_TRUE(d) << d.error().full_text();
    EXPECT_EQ(d->organizerIsMe, c.organizer_is_me);
    EXPECT_EQ(d->myPartstat, PartStat::Tentative);
    EXPECT_EQ(d->joinLink, "https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(d->webLink, "https://calendar.example/e/1");
    EXPECT_TRUE(d->seriesLimited);
    EXPECT_TRUE(d->recurring);
    EXPECT_EQ(d->provider, "caldav");
    EXPECT_TRUE(d->draft.free);
    // Only start-relative alarms that are not EMAIL are the draft's.
    EXPECT_EQ(d->draft.alarms, (std::vector<std::int64_t>{10, -5}));
  }

  // Nobody known: an organizer is someone else, no status of mine.
  ASSERT_TRUE(store().delete_account("dav"));
  const std::int64_t id = put("g1:1", "x", calendar_ics({"ORGANIZER:mailto:yo@example.org\n" + body}));
  auto d = engine().event_detail(id, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->organizerIsMe);
  EXPECT_FALSE(d->myPartstat);
}

TEST_F(DetailTest, ARecurrenceIdOnASingleEventShowsItThere) {
  const std::int64_t id = put("local:personal", "r", event_ics("one", "Una", "20240301T090000Z"));
  auto d = engine().event_detail(id, When::utc(utc(2024, 3, 8, 9)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, utc(2024, 3, 8, 9));
  EXPECT_EQ(d->recurrenceId, When::utc(utc(2024, 3, 8, 9)));
  EXPECT_FALSE(d->recurring);
  auto missing = engine().event_detail(777, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "evento no encontrado");
}

}  // namespace
