// Event detail and the import preview's draft; and the round trip the
// editor relies on: every occurrence's detail, handed unchanged to the
// update, changes nothing but SEQUENCE, DTSTAMP and LAST-MODIFIED, and its
// undo restores the store exactly. The default zone is Europe/Madrid.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace engine_test;

// The zone is fixed here and not taken from the fixture's default, so an expected value built with
// this stays a When of the zoned kind even where the same instant could be written in UTC.
When madrid(int y, unsigned m, unsigned d, int h, int min = 0) { return When::zoned("Europe/Madrid", wall(y, m, d, h, min)); }

using DetailTest = EditTest;

// One stored object holds the master and one override: ten daily occurrences from 4 March at
// 09:00, with the one of 7 March moved to 12:00. An occurrence is picked by the object's id
// together with its original start, not by a number or by its moved start.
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
  // The occurrence comes back in the zoned form it was asked for in. The draft then carries that
  // day's times, 6 March 09:00 to 10:00, and not the master's DTSTART of 4 March, while the rule
  // is still the whole series' rule with its COUNT of 10.
  EXPECT_EQ(third->recurrenceId, madrid(2024, 3, 6, 9));
  EXPECT_TRUE(third->recurring);
  EXPECT_EQ(third->draft.summary, "Diaria");
  EXPECT_EQ(third->draft.location, "Sala");
  EXPECT_EQ(third->draft.start, wall(2024, 3, 6, 9));
  EXPECT_EQ(third->draft.end, wall(2024, 3, 6, 10));
  EXPECT_EQ(third->draft.tzid, "Europe/Madrid");
  EXPECT_EQ(third->draft.rrule, "FREQ=DAILY;COUNT=10");
  // The draft's times are wall clock readings, while these two are instants. Madrid is one hour
  // ahead of UTC in early March, so 09:00 there is 08:00 UTC.
  EXPECT_EQ(third->start, utc(2024, 3, 6, 8));
  EXPECT_EQ(third->end, utc(2024, 3, 6, 9));
  EXPECT_EQ(third->provider, "local");
  EXPECT_FALSE(third->readonly);

  // An override shows itself, with the master's rule.
  auto moved = engine().event_detail(id, When::utc(utc(2024, 3, 7, 8)));
  // The request named 08:00 UTC, but the override's RECURRENCE-ID is written as 09:00 in Madrid.
  // Both are the same instant, so the lookup has to compare instants; comparing the written forms
  // would miss the override and show "Diaria".
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->draft.summary, "Cambiada");
  EXPECT_EQ(moved->draft.start, wall(2024, 3, 7, 12));
  EXPECT_EQ(moved->draft.end, wall(2024, 3, 7, 12, 30));
  EXPECT_EQ(moved->draft.rrule, "FREQ=DAILY;COUNT=10");
  ASSERT_EQ(moved->attendees.size(), 1u);
  // The master has no attendees, so this one can only come from the override. The draft has to
  // carry the same list, or handing it back would remove people.
  EXPECT_EQ(moved->draft.attendees, moved->attendees);
}

// Each text is read twice: stored and opened through event_detail, then parsed and given straight
// to draft_of_event. The two drafts agree on the start and differ in the zone they name for an
// unknown TZID and in whether they keep the attendees.
TEST_F(DetailTest, DraftTimesOfEachKind) {
  struct Case {
    const char* name;
    std::string lines;
    bool all_day;
    // Start and end are what the editor shows: wall clock in the event's own zone. For an all-day
    // event the end is the last day covered, so a DTEND of 3 May, which is exclusive, becomes 2
    // May.
    tz::WallTime start;
    tz::WallTime end;
    std::optional<std::string> tzid;
    std::optional<std::string> preview_tzid;  // the import preview's
  };
  // A DURATION is resolved into an end, so 09:00 plus PT30M gives 09:30. A UTC event keeps its
  // 07:00 and is not shifted to the 09:00 that Madrid's clock would show in May.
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
    // The cases share one store and one UID, so the case name serves as the remote id and gives
    // each text its own object.
    const std::int64_t id = put("local:personal", c.name, ics);
    auto detail = engine().event_detail(id, std::nullopt);
    ASSERT_TRUE(detail) << detail.error().full_text();
    EXPECT_EQ(detail->draft.allDay, c.all_day);
    EXPECT_EQ(detail->draft.start, c.start);
    EXPECT_EQ(detail->draft.end, c.end);
    EXPECT_EQ(detail->draft.tzid, c.tzid);
    EXPECT_FALSE(detail->recurring);
    // Without a recurrence id in the request and without a rule in the event, none is made up from
    // DTSTART.
    EXPECT_FALSE(detail->recurrenceId);

    auto preview = engine().draft_of_event("local:personal", parse(ics));
    ASSERT_TRUE(preview);
    // A zone name that cannot be resolved survives in the detail, since that draft goes back to
    // the same event. The preview's draft is for a new event, so it names Europe/Madrid and keeps
    // the clock reading of 09:00.
    EXPECT_EQ(preview->tzid, c.preview_tzid);
    EXPECT_EQ(preview->start, c.start);
    // The text does have an attendee; the preview's draft leaves it out, whereas the detail of a
    // stored event keeps its people.
    EXPECT_TRUE(preview->attendees.empty());
  }
  // A document with no events has nothing to draw a draft from, so the call must fail and not
  // return an empty draft.
  EXPECT_FALSE(engine().draft_of_event("local:personal", VCalendar{}));
}

TEST_F(DetailTest, PeopleLinksAndAlarms) {
  // The body has neither RRULE nor RECURRENCE-ID. Its only tie to a series is
  // X-ZUMBREL-GRAPH-SERIES, and that is why the checks below expect both recurring and
  // seriesLimited to be true.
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
    // This is put directly in front of the body, so it has to be a complete line with its own line
    // break, or empty for no organizer at all.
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
  // The address that was mine above is a stranger's once the CalDAV account is deleted, so the set
  // of own addresses follows the accounts in the store. The event goes into the Google calendar
  // because the other account is gone.
  const std::int64_t id = put("g1:1", "x", calendar_ics({"ORGANIZER:mailto:yo@example.org\n" + body}));
  auto d = engine().event_detail(id, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->organizerIsMe);
  EXPECT_FALSE(d->myPartstat);
}

// The recurrence id is not checked against a rule: the event is on 1 March, yet asking for 8 March
// shows it on 8 March, and it still counts as not recurring.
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

// ---- the round trip, over a varied corpus ----

// The document without what an update always renews.
VCalendar without_stamps(VCalendar doc) {
  // The document is taken by value, so the caller's copy keeps its stamps. Masters and overrides
  // are treated alike, since an update may renew the stamps of either.
  for (Event& e : doc.events) {
    e.sequence = 0;
    e.dtstamp.reset();
    e.last_modified.reset();
  }
  return doc;
}

// This is the stricter companion of without_stamps: it works on the raw text, so a reordered,
// rewritten or lost line shows up even if the parsed events compare equal.
std::string text_without_stamps(const std::string& ics) {
  std::string out;
  std::size_t pos = 0;
  while (pos < ics.size()) {
    std::size_t end = ics.find("\r\n", pos);
    // A last line without CRLF runs to the end of the text. The position then moves two past the
    // size, which ends the loop.
    if (end == std::string::npos) end = ics.size();
    std::string_view line(ics.data() + pos, end - pos);
    bool stamp = line.starts_with("SEQUENCE:") || line.starts_with("DTSTAMP:") || line.starts_with("LAST-MODIFIED:");
    if (!stamp) out.append(line).append("\n");
    pos = end + 2;
  }
  return out;
}

// One row is one stored object. Its events are the components of a single document, a master first
// and then its overrides, and the ETag may be left out for rows that have none.
struct Stored {
  const char* calendar;
  const char* remote_id;
  std::vector<std::string> events;
  std::optional<std::string> etag = std::nullopt;
};

// Two of these, DISPLAY at 15 minutes and AUDIO at 5, appear in the draft as bare numbers; the
// other three do not appear at all. The first also has its own description and an X- property that
// a number cannot carry, so an unchanged alarm must be kept as stored and not rebuilt from the
// draft.
const char* const kAlarms =
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\nDESCRIPTION:Aviso propio\nX-WR-ALARMUID:a1\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-PT1H\nDESCRIPTION:correo\nSUMMARY:s\n"
    "ATTENDEE:mailto:yo@example.org\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-PT5M\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:PT0M\nDESCRIPTION:fin\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240304T060000Z\nDESCRIPTION:abs\nEND:VALARM";

// The rows cover the forms a time can take (date, floating, UTC, zoned, Windows and unknown zone
// names) with and without a rule. The Google series is split over two objects, its moved
// occurrence being a row of its own, while the other overrides sit in their master's document.
const Stored kCorpus[] = {
    {"local:personal", "allday",
     {std::string("UID:c1\nDTSTAMP:20240101T000000Z\nSUMMARY:Dos días\nDTSTART;VALUE=DATE:20240304\n"
                  "DTEND;VALUE=DATE:20240306\n") + kAlarms}},
    {"local:personal", "allday-implied", {"UID:c2\nDTSTAMP:20240101T000000Z\nSUMMARY:Un día\nDTSTART;VALUE=DATE:20240305"}},
    {"local:personal", "floating",
     {"UID:c3\nDTSTAMP:20240101T000000Z\nSUMMARY:Flotante\nDTSTART:20240305T180000\nDURATION:PT45M\n"
      "DESCRIPTION:dos\\nlíneas\nLOCATION:Casa\\, arriba"}},
    {"dav:1", "utc.ics",
     {"UID:c4\nDTSTAMP:20240101T000000Z\nSEQUENCE:7\nSUMMARY:Reunión UTC\nDTSTART:20240306T080000Z\n"
      "DTEND:20240306T093000Z\nORGANIZER;CN=Jefa:mailto:jefa@example.org\n"
      "ATTENDEE;CN=Yo;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT;RSVP=TRUE;X-NUM-GUESTS=0:mailto:yo@example.org\n"
      "ATTENDEE;PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT;CUTYPE=INDIVIDUAL:mailto:bob@example.org\n"
      "TRANSP:OPAQUE\nSTATUS:CONFIRMED\nCLASS:PRIVATE\nCATEGORIES:Trabajo,Equipo\nCOLOR:red\n"
      "URL:https://example.org/r\nCREATED:20231201T000000Z\nX-CUSTOM;P=1:guardar"},
     "\"etag-4\""},
    {"local:personal", "windows",
     {"UID:c5\nDTSTAMP:20240101T000000Z\nSUMMARY:Windows\nDTSTART;TZID=Romance Standard Time:20240307T090000\n"
      "DTEND;TZID=Romance Standard Time:20240307T100000\nTRANSP:TRANSPARENT"}},
    {"local:personal", "unknown-zone",
     {"UID:c6\nDTSTAMP:20240101T000000Z\nSUMMARY:Zona rara\nDTSTART;TZID=Mi zona:20240307T110000\n"
      "DTEND;TZID=Mi zona:20240307T113000"}},
    {"local:personal", "zoned-series",
     {std::string("UID:c7\nDTSTAMP:20240101T000000Z\nSUMMARY:Serie\nDTSTART;TZID=America/New_York:20240304T200000\n"
                  "DTEND;TZID=America/New_York:20240304T210000\nRRULE:FREQ=DAILY;COUNT=4\n"
                  "EXDATE;TZID=America/New_York:20240306T200000\nRDATE;TZID=America/New_York:20240310T200000\n") +
          kAlarms,
      "UID:c7\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID;TZID=America/New_York:20240305T200000\n"
      "DTSTART;TZID=America/New_York:20240305T220000\nDTEND;TZID=America/New_York:20240305T230000\n"
      "SUMMARY:Movida\nATTENDEE;PARTSTAT=ACCEPTED:mailto:ana@example.org"}},
    {"local:personal", "allday-series",
     {"UID:c8\nDTSTAMP:20240101T000000Z\nSUMMARY:Cada día\nDTSTART;VALUE=DATE:20240304\n"
      "RRULE:FREQ=DAILY;UNTIL=20240307\nEXDATE;VALUE=DATE:20240305",
      "UID:c8\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID;VALUE=DATE:20240306\nDTSTART;VALUE=DATE:20240306\n"
      "DTEND;VALUE=DATE:20240308\nSUMMARY:Dos días ese"}},
    {"local:personal", "floating-series",
     {"UID:c9\nDTSTAMP:20240101T000000Z\nSUMMARY:Flotante diaria\nDTSTART:20240304T070000\nDURATION:PT1H\n"
      "RRULE:FREQ=DAILY;COUNT=3"}},
    {"g1:1", "google-series",
     {"UID:c10\nDTSTAMP:20240101T000000Z\nSUMMARY:Google\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\n"
      "RRULE:FREQ=DAILY;COUNT=3"},
     "\"g1\""},
    {"g1:1", "google-series_20240305T100000Z",
     {"UID:c10\nDTSTAMP:20240101T000000Z\nRECURRENCE-ID:20240305T100000Z\nSUMMARY:Google movida\n"
      "DTSTART:20240305T150000Z\nDTEND:20240305T160000Z"},
     "\"g2\""},
};

TEST_F(DetailTest, DetailHandedBackUnchangedChangesOnlyTheStamps) {
  for (const Stored& s : kCorpus) {
    // Stored as this system writes it, so the texts compare line by line.
    put(s.calendar, s.remote_id, ical::write_vcalendar(parse(calendar_ics(s.events))), s.etag);
  }
  // Each round below is compared with this one snapshot, so each must leave the store exactly as
  // it found it.
  const auto initial = snapshot();
  auto instances = engine().instances(utc(2024, 3, 1), utc(2024, 3, 12));
  ASSERT_TRUE(instances) << instances.error().full_text();
  // A minimum count keeps the test from passing because the window returned few or no occurrences
  // to loop over.
  ASSERT_GE(instances->size(), 15u);

  for (const InstanceView& i : *instances) {
    auto row = store().object_by_id(i.objectId);
    // The lookup can fail, and it can also succeed without finding a row, so both layers are
    // checked before the row is read.
    ASSERT_TRUE(row && *row);
    SCOPED_TRACE((*row)->remote_id + (i.recurrenceId ? " at " + i.recurrenceId->ical_value() : ""));
    const VCalendar before = document(i.objectId);
    auto detail = engine().event_detail(i.objectId, i.recurrenceId);
    ASSERT_TRUE(detail) << detail.error().full_text();
    EXPECT_EQ(detail->start, i.start);
    EXPECT_EQ(detail->end, i.end);

    // An override or a single event is edited itself; an occurrence made
    // by the rule through its series.
    const bool is_override = std::any_of(before.events.begin(), before.events.end(), [&](const Event& e) {
      return e.recurrence_id && i.recurrenceId && e.recurrence_id->timestamp(zone()) == i.recurrenceId->timestamp(zone());
    });
    const Scope scope = i.recurring && !is_override ? Scope::All : Scope::This;
    // For a rule-made occurrence the draft holds that day's times, not the master's. Handing back
    // the floating series' 6 March at 07:00 with Scope::All must still leave its DTSTART on 4
    // March, so the update has to see that nothing moved.
    auto journal = engine().update_event(i.objectId, i.recurrenceId, scope, detail->draft);
    ASSERT_TRUE(journal) << journal.error().full_text();

    const auto after = snapshot();
    // Equal sizes, together with each key being found in the first snapshot, prove that no object
    // was added, removed or split off.
    ASSERT_EQ(after.size(), initial.size());
    for (const auto& [key, text] : after) {
      SCOPED_TRACE(key.second);
      EXPECT_EQ(text_without_stamps(text), text_without_stamps(initial.at(key)));
      EXPECT_EQ(without_stamps(parse(text)), without_stamps(parse(initial.at(key))));
    }
    ASSERT_TRUE(engine().undo(*journal));
    // Here the stamps are not filtered out: undo has to bring back the old SEQUENCE, DTSTAMP and
    // LAST-MODIFIED as well. The next round also depends on it.
    EXPECT_EQ(snapshot(), initial) << "undo restores every object's text";
  }
}

}  // namespace
