// The engine's read views over a real store: window listing, search, due
// alarms and the agenda exports.
#include "engine/reads.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "ical/ical.h"
#include "ical/vevent.h"
#include "reads_test_support.h"

namespace {

using namespace reads_test;

// Stores short iCalendar texts and checks what the read functions make of them, against starts,
// orders and texts worked out by hand. Most tests go through put and then list or a direct call
// into reads, with UTC as the zone and fixed instants, so the results do not hang on the machine's
// clock. Objects put earlier in a test stay in the store and count in its later reads. The last
// two tests open a whole Engine in a temporary directory, write through its store and read through
// its own methods, which take no identities or zone.
class ReadsTest : public ObjectsTest {
 protected:
  // A failed read is recorded with its error text and yields an empty vector, so the caller goes
  // on; callers that index the result assert its size first.
  std::vector<InstanceView> list(const char* from, const char* to) {
    auto r = reads::instances(store(), me_, tz::Zone::utc(), at(from), at(to));
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : std::vector<InstanceView>{};
  }
  // Kept in lower case on purpose for ParticipationAndOrganizer, whose addresses differ from this
  // one only in case and must still match.
  std::vector<std::string> me_ = {"yo@example.com"};
};

// Master and override are two stored objects that share only their calendar and UID, and the
// listing has to join them. The daily rule gives 1, 2 and 3 January at 09:00; the override
// replaces the second, so the answer is three entries and not four.
TEST_F(ReadsTest, SeriesWithOverridesStoredApartIsListedAsOneSeries) {
  std::int64_t master = put("local:personal", "m", cal(ev("UID:s\r\nDTSTART:20240101T090000Z\r\nDURATION:PT1H\r\n"
                                                           "RRULE:FREQ=DAILY;COUNT=3\r\nSUMMARY:serie\r\n")));
  std::int64_t moved = put("local:personal", "o", cal(ev("UID:s\r\nRECURRENCE-ID:20240102T090000Z\r\n"
                                                         "DTSTART:20240102T150000Z\r\nDURATION:PT1H\r\nSUMMARY:movida\r\n")));
  auto list = this->list("20240101T000000Z", "20240105T000000Z");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].objectId, master);
  EXPECT_EQ(list[1].summary, "movida");
  // An entry carries the id of the object that holds its own text, here the override's and not the
  // master's.
  EXPECT_EQ(list[1].objectId, moved);
  EXPECT_EQ(list[1].start, at("20240102T150000Z"));
  // The override has no RRULE of its own, so the flag cannot be read from that property alone.
  EXPECT_TRUE(list[1].recurring);
  EXPECT_EQ(list[2].objectId, master);
}

TEST_F(ReadsTest, OverridesBorrowTheirMasterFromTheirOwnCalendarOnly) {
  add_account("work", 1);
  add_calendar("work:cal", "work", 0);
  // The master lies before the window; only the override falls inside it.
  put("local:personal", "m", cal(ev("UID:s\r\nDTSTART:20240101T090000Z\r\nDURATION:PT1H\r\n"
                                    "RRULE:FREQ=DAILY;COUNT=2\r\nSUMMARY:serie\r\n")));
  // The same meeting held in another account, as an override of its own.
  put("work:cal", "o", cal(ev("UID:s\r\nRECURRENCE-ID:20240101T090000Z\r\nDTSTART:20240101T093000Z\r\n"
                              "DURATION:PT1H\r\nSUMMARY:otra cuenta\r\n")));
  // The local occurrence runs from 09:00 to 10:00 and is still going at 09:20, so it is listed by
  // overlap although it starts before the window. Had the work override been applied to it,
  // "serie" would be gone from the result.
  auto list = this->list("20240101T092000Z", "20240101T200000Z");
  // work:cal's override stands alone: local's master is not lent to it.
  std::vector<std::pair<std::string, std::string>> seen;
  // Both objects have UID s, so the calendar id is what tells the two entries apart.
  for (const auto& v : list) seen.emplace_back(v.calendarId, v.summary);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"local:personal", "serie"},
                                                                     {"work:cal", "otra cuenta"}}));
}

// The override alone falls to the window query, yet the series has another date in the window. The
// weekly rule from Monday 4 December gives 8 and 15 January; the override moves the 8th to the
// 9th, and the 15th can come only from the master.
TEST_F(ReadsTest, OverrideOnlyGroupGetsItsMastersOtherOccurrences) {
  // A master kept for bookkeeping only: the window query leaves it out.
  put("local:personal", "series:m", cal(ev("UID:s\r\nDTSTART:20231204T090000Z\r\nDURATION:PT1H\r\n"
                                           "RRULE:FREQ=WEEKLY;UNTIL=20240301T000000Z\r\nSUMMARY:serie\r\n")));
  std::int64_t o = put("local:personal", "o", cal(ev("UID:s\r\nRECURRENCE-ID:20240108T090000Z\r\n"
                                                     "DTSTART:20240109T090000Z\r\nDURATION:PT1H\r\nSUMMARY:movida\r\n")));
  auto list = this->list("20240107T000000Z", "20240117T000000Z");
  // Two entries also show that the original slot of 8 January is not listed beside its moved
  // version.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].summary, "movida");
  EXPECT_EQ(list[0].objectId, o);
  EXPECT_EQ(list[1].start, at("20240115T090000Z"));
}

TEST_F(ReadsTest, FiltersGroupingAndOrder) {
  add_account("off", 1);
  add_calendar("off:cal", "off", 0);
  auto hidden = store().calendar("off:cal");
  // Two layers are checked before the double dereference below: that the call succeeded, and that
  // its result holds a calendar.
  ASSERT_TRUE(hidden && *hidden);
  // The record is copied, changed in one field and put back whole, so its other fields keep their
  // values.
  Calendar c = **hidden;
  c.enabled = false;
  ASSERT_TRUE(store().put_calendar(c));
  put("off:cal", "h", cal(ev("UID:h\r\nDTSTART:20240101T080000Z\r\nDURATION:PT1H\r\nSUMMARY:oculta\r\n")));
  // Two events without UID in one calendar are never merged.
  put("local:personal", "n1", cal(ev("DTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:b\r\n")));
  // Stored after "b" but expected before it: with equal starts the summary decides, not the order
  // of storing.
  put("local:personal", "n2", cal(ev("DTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:a\r\n")));
  put("local:personal", "d", cal(ev("UID:d\r\nDTSTART;VALUE=DATE:20240101\r\nSUMMARY:z todo el día\r\n")));
  auto list = this->list("20240101T000000Z", "20240102T000000Z");
  std::vector<std::string> summaries;
  for (const auto& v : list) summaries.push_back(v.summary);
  // The all-day entry leads although its summary sorts last, and "oculta", which falls inside the
  // window at 08:00, is absent because its calendar is disabled.
  EXPECT_EQ(summaries, (std::vector<std::string>{"z todo el día", "a", "b"}));

  auto found = reads::search(store(), me_, tz::Zone::utc(), "oculta", at("20240101T000000Z"));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);  // disabled calendars are still searched
}

TEST_F(ReadsTest, SummariesAtOneStartSortAsBytes) {
  // Texts that agree on their first sixteen bytes and differ after, a text
  // that is another's beginning, upper case and a letter outside ASCII.
  const char* summaries[] = {"planificación semanal B", "ñu", "planificación semanal A", "planificación", "Zeta"};
  int n = 0;
  for (const char* s : summaries) {
    // The counter moves on here, so the first text gets remote id "0" and UID "u1". Distinct UIDs
    // keep the five events from being grouped as one series.
    const std::string id = std::to_string(n++);
    put("local:personal", id,
        cal(ev("UID:u" + std::to_string(n) + "\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:" + s + "\r\n")));
  }
  put("local:personal", "d", cal(ev("UID:d\r\nDTSTART;VALUE=DATE:20240101\r\nSUMMARY:zz\r\n")));
  auto listed = list("20240101T000000Z", "20240102T000000Z");
  std::vector<std::string> order;
  for (const auto& v : listed) order.push_back(v.summary);
  // All but "zz" start together, so their bytes decide: Z is 0x5A, p is 0x70 and ñ begins with
  // 0xC3 in UTF-8. A shorter text precedes the longer one it begins. The A and B texts agree up to
  // their last letter, so comparing only a fixed prefix would leave them tied.
  EXPECT_EQ(order, (std::vector<std::string>{"zz", "Zeta", "planificación", "planificación semanal A",
                                              "planificación semanal B", "ñu"}));

  // Starts two centuries apart, and equal records in build order.
  put("local:personal", "old", cal(ev("UID:old\r\nDTSTART:19010101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:b\r\n")));
  put("local:personal", "new", cal(ev("UID:new\r\nDTSTART:20990101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:a\r\n")));
  // The six earlier objects are still stored, which with these two makes eight.
  auto wide = list("19000101T000000Z", "21000101T000000Z");
  ASSERT_EQ(wide.size(), 8u);
  // All-day entries come before timed ones across the whole window, not day by day: this one of
  // 2024 precedes the timed event of 1901.
  EXPECT_EQ(wide.front().summary, "zz");
  // The 1901 start is a negative count of seconds, about -2.18 billion, and the 2099 one about
  // 4.07 billion. Both lie outside a signed 32-bit range, so a sort key that loses the sign or the
  // width would put them in the wrong order.
  EXPECT_EQ(wide[1].uid, "old");
  EXPECT_EQ(wide.back().uid, "new");
}

TEST_F(ReadsTest, ParticipationAndOrganizer) {
  struct Case {
    const char* name;
    // Whole property lines, each with its own CRLF, since they are pasted straight before
    // END:VEVENT; an empty string adds nothing.
    std::string lines;
    bool organizer_is_me;
    // An empty value means no answer of mine was found, which is not the same as NeedsAction.
    std::optional<PartStat> mine;
  };
  const Case cases[] = {
      {"no organizer", "", true, std::nullopt},
      {"organised by me in other case", "ORGANIZER:mailto:YO@example.com\r\n", true, std::nullopt},
      {"my attendee entry in other case",
       "ORGANIZER:mailto:jefa@x\r\nATTENDEE;PARTSTAT=TENTATIVE:mailto:Yo@Example.com\r\n", false, PartStat::Tentative},
      {"graph response decides", "ORGANIZER:mailto:jefa@x\r\nX-ZUMBREL-GRAPH-RESPONSE:declined\r\n"
                                 "ATTENDEE;PARTSTAT=ACCEPTED:mailto:yo@example.com\r\n", false, PartStat::Declined},
      {"graph none without attendees falls through", "ORGANIZER:mailto:jefa@x\r\nX-ZUMBREL-GRAPH-RESPONSE:none\r\n",
       false, std::nullopt},
      {"graph notResponded with attendees", "ORGANIZER:mailto:jefa@x\r\nX-ZUMBREL-GRAPH-RESPONSE:notResponded\r\n"
                                            "ATTENDEE:mailto:otro@x\r\n", false, PartStat::NeedsAction},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string uid = "p" + std::to_string(n++);
    put("local:personal", uid, cal(ev("UID:" + uid + "\r\nDTSTART:20240301T100000Z\r\nDURATION:PT1H\r\n" + c.lines)));
    auto list = this->list("20240301T000000Z", "20240302T000000Z");
    // Events of earlier cases share the same day and stay in the store, so the entry is found by
    // UID and not by position.
    auto it = std::find_if(list.begin(), list.end(), [&](const InstanceView& v) { return v.uid == uid; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->organizerIsMe, c.organizer_is_me);
    EXPECT_EQ(it->myPartstat, c.mine);
  }
}

// With "now" at 1 July 2024 the yearly event has already passed its 10 June, so the hit is 10 June
// 2025. The single event of January 2023 has no later date, so its last one is given.
TEST_F(ReadsTest, SearchPicksTheNextOrTheLastOccurrence) {
  put("local:personal", "y", cal(ev("UID:y\r\nDTSTART:20200610T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=YEARLY\r\n"
                                    "SUMMARY:aniversario\r\n")));
  put("local:personal", "old", cal(ev("UID:old\r\nDTSTART:20120101T090000Z\r\nDURATION:PT1H\r\n"
                                      "SUMMARY:aniversario viejo\r\n")));
  put("local:personal", "past", cal(ev("UID:past\r\nDTSTART:20230101T090000Z\r\nDURATION:PT1H\r\n"
                                       "SUMMARY:aniversario pasado\r\n")));
  // The spaces around the word must be dropped before matching, since none of the summaries begins
  // with one.
  auto found = reads::search(store(), me_, tz::Zone::utc(), " aniversario ", at("20240701T000000Z"));
  ASSERT_TRUE(found);
  std::map<std::string, tz::Instant> starts;
  // Keyed by UID, so the size below counts distinct events and not entries.
  for (const auto& v : *found) starts[v.uid] = v.start;
  EXPECT_EQ(starts.size(), 2u);  // eleven years ago is too long ago
  EXPECT_EQ(starts["y"], at("20250610T090000Z"));
  EXPECT_EQ(starts["past"], at("20230101T090000Z"));
}

TEST_F(ReadsTest, DueReminders) {
  put("local:personal", "r", cal(ev("UID:r\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:reunión\r\n"
                                    "LOCATION:Sala\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"
                                    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
                                    "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n")));
  // Runs one reminder check over the span from since to now; a failed read is recorded and gives
  // an empty list.
  auto due = [&](const char* since, const char* now) {
    auto r = reads::due_reminders(store(), me_, tz::Zone::utc(), at(since), at(now));
    EXPECT_TRUE(r);
    return r ? *r : std::vector<DueReminder>{};
  };
  auto first = due("20240101T094450Z", "20240101T094505Z");
  ASSERT_EQ(first.size(), 1u);  // the EMAIL alarm never fires here
  EXPECT_EQ(first[0].at, at("20240101T094500Z"));
  // The key is the UID, the occurrence's start and the alarm's instant in epoch seconds:
  // 1704103200 is 10:00 and 1704102300 is 900 seconds earlier. Both numbers are fixed by the
  // event, so repeated checks give the same key.
  EXPECT_EQ(first[0].key, "r:1704103200:1704102300");
  EXPECT_EQ(first[0].location, "Sala");
  EXPECT_TRUE(due("20240101T094500Z", "20240101T094505Z").empty());  // the lower bound is exclusive
  EXPECT_TRUE(due("20240101T094505Z", "20240101T094505Z").empty());
  // The second occurrence starts at 10:00, after this "now", but its alarm at 09:45 is already
  // due. Looking only at events that have started by "now" would miss it.
  auto week = due("20240101T000000Z", "20240108T095000Z");
  ASSERT_EQ(week.size(), 2u);
  EXPECT_NE(week[0].key, week[1].key);
}

// A week or a reminder looks at a window late in the series: it must find
// what the month finds, and a rule that gives no date still shows its event.
TEST_F(ReadsTest, LateWindowsAndRulesWithoutDates) {
  const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
  // Tuesday 2 January starts a series of three Mondays: 8, 15 and 22 January.
  put("local:personal", "w", cal(ev("UID:w\r\nDTSTART:20240102T100000Z\r\nDURATION:PT1H\r\nSUMMARY:lunes\r\n"
                                    "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3\r\n" + alarm)));
  // 30 February does not exist, so the rule yields no date and the event stands on its DTSTART of
  // 1 March alone.
  put("local:personal", "n", cal(ev("UID:n\r\nDTSTART:20240301T100000Z\r\nDURATION:PT1H\r\nSUMMARY:nunca\r\n"
                                    "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n" + alarm)));
  auto starts = [&](const char* from, const char* to) {
    std::vector<tz::Instant> out;
    for (const auto& v : list(from, to)) out.push_back(v.start);
    return out;
  };
  // The Tuesday DTSTART does not match BYDAY=MO, so it is neither listed nor counted; counting it
  // would end the series on 15 January.
  EXPECT_EQ(starts("20240101T000000Z", "20240201T000000Z"),
            (std::vector<tz::Instant>{at("20240108T100000Z"), at("20240115T100000Z"), at("20240122T100000Z")}));
  // Opening the window at the third Monday must still count the two before it against COUNT=3.
  EXPECT_EQ(starts("20240122T000000Z", "20240129T000000Z"), std::vector<tz::Instant>{at("20240122T100000Z")});
  EXPECT_EQ(starts("20240226T000000Z", "20240304T000000Z"), std::vector<tz::Instant>{at("20240301T100000Z")});
  for (const char* now : {"20240122T095000Z", "20240301T095000Z"}) {
    SCOPED_TRACE(now);
    // Both events start at 10:00 with an alarm at 09:45, so the span from 09:40 to 09:50 holds
    // exactly one alarm each time.
    auto due = reads::due_reminders(store(), me_, tz::Zone::utc(), at(now) - std::chrono::minutes(10), at(now));
    ASSERT_TRUE(due) << due.error().full_text();
    ASSERT_EQ(due->size(), 1u);
    EXPECT_EQ((*due)[0].at, at(now) - std::chrono::minutes(5));
  }
}

TEST_F(ReadsTest, AgendaFileHoldsSingleOccurrences) {
  put("local:personal", "d", cal(ev("UID:d\r\nDTSTART:20240101T100000Z\r\nDURATION:PT30M\r\nSUMMARY:diaria\r\n"
                                    "RRULE:FREQ=DAILY;COUNT=2\r\nATTENDEE:mailto:x@y\r\n"
                                    "URL:https://meet.google.com/abc-defg-hij\r\n")));
  put("local:personal", "c", cal(ev("UID:c\r\nDTSTART:20240101T110000Z\r\nDURATION:PT30M\r\nSUMMARY:anulada\r\n"
                                    "STATUS:CANCELLED\r\n")));
  put("local:personal", "a", cal(ev("UID:a\r\nDTSTART;VALUE=DATE:20240102\r\nSUMMARY:\r\n")));
  auto text = reads::agenda_ics(store(), me_, tz::Zone::utc(), 14, at("20240101T080000Z"));
  ASSERT_TRUE(text);
  // Each occurrence becomes a plain event: RRULE and ATTENDEE are left out, DURATION turns into
  // DTEND, and the start in epoch seconds is added to the UID so that the two daily entries stay
  // distinct. The cancelled event is absent, and an empty summary still gets its line.
  EXPECT_EQ(*text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel Systems//Zumbrel Calendar//EN\r\n"
            "X-WR-CALNAME:Zumbrel Calendar\r\n"
            "BEGIN:VEVENT\r\nUID:a-1704153600\r\nDTSTAMP:20240101T080000Z\r\nDTSTART;VALUE=DATE:20240102\r\n"
            "DTEND;VALUE=DATE:20240103\r\nSUMMARY:\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:d-1704103200\r\nDTSTAMP:20240101T080000Z\r\nDTSTART:20240101T100000Z\r\n"
            "DTEND:20240101T103000Z\r\nSUMMARY:diaria\r\nURL:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:d-1704189600\r\nDTSTAMP:20240101T080000Z\r\nDTSTART:20240102T100000Z\r\n"
            "DTEND:20240102T103000Z\r\nSUMMARY:diaria\r\nURL:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
}

TEST_F(ReadsTest, AgendaFileWritesWhatTheEventWriterWrites) {
  // Texts that escape, fold inside a two-byte letter, a long UID, a location.
  const std::string uid(90, 'u');
  // Held unescaped: it is escaped once for storing, and again by the writer when the expected text
  // is built.
  const std::string summary = "Revisión; presupuesto, \\ anual " + std::string(60, 'x') + "ñandú ñandú ñandú";
  put("local:personal", "l", cal(ev("UID:" + uid + "\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:" +
                                    ical::escape_text(summary) + "\r\nLOCATION:Sala 3\\, planta 2\r\n")));
  auto text = reads::agenda_ics(store(), me_, tz::Zone::utc(), 14, at("20240101T080000Z"));
  ASSERT_TRUE(text);
  // Only the fields the agenda should carry are set, with the values as read back, so the regular
  // event writer supplies the escaping and folding to compare with.
  Event e;
  e.uid = uid + "-1704103200";
  e.dtstamp = at("20240101T080000Z");
  e.start = When::utc(at("20240101T100000Z"));
  e.end = When::utc(at("20240101T110000Z"));
  e.summary = summary;
  e.location = "Sala 3, planta 2";
  std::string expected =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ostrel Systems//Zumbrel Calendar//EN\r\n"
      "X-WR-CALNAME:Zumbrel Calendar\r\n";
  ical::write_vevent_to(e, expected);
  expected += "END:VCALENDAR\r\n";
  EXPECT_EQ(*text, expected);
}

TEST_F(ReadsTest, LinkAgenda) {
  // Ends at 08:59, one minute before the "now" used below.
  put("local:personal", "ended", cal(ev("UID:ended\r\nDTSTART:20240101T080000Z\r\nDURATION:PT59M\r\n")));
  put("local:personal", "today", cal(ev("UID:today\r\nDTSTART;VALUE=DATE:20240101\r\nSUMMARY:hoy\r\n")));
  put("local:personal", "many", cal(ev("UID:a b@c\r\nDTSTART:20240101T120000Z\r\nDURATION:PT1H\r\n"
                                       "RRULE:FREQ=HOURLY;COUNT=50\r\nSUMMARY:muchas\r\n")));
  auto items = reads::link_agenda_items(store(), me_, tz::Zone::utc(), 8, 40, at("20240101T090000Z"));
  ASSERT_TRUE(items);
  // One all-day entry and fifty hourly ones make 51 candidates, so the limit of 40 cuts the list.
  ASSERT_EQ(items->size(), 40u);
  EXPECT_EQ((*items)[0].title, "hoy");  // all-day of today stays; the timed one that ended is gone
  EXPECT_EQ((*items)[0].calendar, "local:personal");
  EXPECT_EQ((*items)[1].link, "zentcal://event/a%20b%40c?rid=20240101T120000Z");
  // Index 1 is the 12:00 occurrence, so index 39 lies 38 hours later, at 02:00 on 3 January.
  EXPECT_EQ((*items)[39].start, at("20240103T020000Z"));
  // Without an occurrence the link has no rid part; the UID is percent-encoded the same way.
  EXPECT_EQ(reads::deep_link("a b@c", std::nullopt), "zentcal://event/a%20b%40c");
}

}  // namespace

namespace {

// The engine's own entry points reach the same views with its identities.
TEST(EngineReads, ListsWhatItCommitted) {
  store_test::TempDir dir;
  ::setenv("ZENTCAL_KEYRING", "off", 1);
  auto engine = Engine::open(dir.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(engine) << engine.error().full_text();
  // Objects are put straight into the engine's store, so the reads below must see what was written
  // beneath them.
  Store& store = (*engine)->store();
  ASSERT_TRUE(store.put_object("local:personal", "x", std::nullopt,
                               cal(ev("UID:x\r\nDTSTART:20240101T100000Z\r\nDURATION:PT1H\r\nSUMMARY:hola\r\n")),
                               Dirty::no));
  auto list = (*engine)->instances(at("20240101T000000Z"), at("20240102T000000Z"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].summary, "hola");
  auto found = (*engine)->search("hola");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}

}  // namespace

namespace {

// The link's agenda counts the invitations still waiting, from the same list
// the invitations view shows.
TEST(EngineReads, LinkAgendaCountsPendingInvitations) {
  store_test::TempDir dir;
  ::setenv("ZENTCAL_KEYRING", "off", 1);
  auto engine = Engine::open(dir.path(), std::nullopt, std::nullopt);
  ASSERT_TRUE(engine) << engine.error().full_text();
  Store& store = (*engine)->store();
  // Dated 2099 so that the invitation still lies ahead when the test runs on the real clock.
  const std::string later = cal(ev("UID:i\r\nDTSTART:20990101T100000Z\r\nDURATION:PT1H\r\nORGANIZER:mailto:jefa@x\r\n"));
  ASSERT_TRUE(store.put_invite(Invite{"a", "i", later, "mail", 1, "pending", std::nullopt}));
  ASSERT_TRUE(store.put_invite(Invite{"b", "j", later, "mail", 2, "responded", "ACCEPTED"}));
  auto agenda = (*engine)->link_agenda(8, 40);
  ASSERT_TRUE(agenda) << agenda.error().full_text();
  // Only the pending invitation counts; the one already answered does not.
  EXPECT_EQ(agenda->pending_invites, 1u);
  // Invitations are kept apart from calendar objects, so they add to the count but not to the
  // items.
  EXPECT_TRUE(agenda->items.empty());
  // The stamp comes from the running clock, so only a lower bound can be checked.
  EXPECT_GT(agenda->generated, at("20240101T000000Z"));
}

}  // namespace
