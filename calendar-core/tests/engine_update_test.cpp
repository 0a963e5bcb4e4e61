// Series-scoped update and moves between calendars, for local, CalDAV-like,
// Google-like and Microsoft-like calendars; the default zone is Europe/Madrid.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace engine_test;
using std::chrono::hours;

// A daily series at 09:00 in Madrid from Monday 2024-03-04, with what the
// test adds to its master and its overrides.
std::string daily(const std::string& master_extra, const std::vector<std::string>& overrides = {},
                  const std::string& rule = "FREQ=DAILY;COUNT=10") {
  // SEQUENCE starts at 2, so tests expect 3 after one edit of the series. master_extra follows the
  // rule on a line of its own and must therefore consist of whole property lines, such as an
  // EXDATE.
  std::vector<std::string> events = {"UID:s1\nDTSTAMP:20240101T000000Z\nSEQUENCE:2\nSUMMARY:Diaria\n"
                                     "DTSTART;TZID=Europe/Madrid:20240304T090000\n"
                                     "DTEND;TZID=Europe/Madrid:20240304T100000\nRRULE:" +
                                     rule + "\n" + master_extra};
  // An override shares the master's UID and is told apart by its RECURRENCE-ID, which the caller's
  // text has to supply, normally through override_at().
  for (const std::string& o : overrides) events.push_back("UID:s1\nDTSTAMP:20240101T000000Z\n" + o);
  return calendar_ics(events);
}

// rid_local is the slot the rule generates and start_local is where the occurrence really takes
// place, both in Madrid time. With the two equal, the override changes only the summary. The
// length is fixed at one hour.
std::string override_at(const std::string& rid_local, const std::string& start_local, const std::string& summary) {
  return "RECURRENCE-ID;TZID=Europe/Madrid:" + rid_local + "\nDTSTART;TZID=Europe/Madrid:" + start_local +
         "\nDURATION:PT1H\nSUMMARY:" + summary;
}

// Madrid is one hour ahead of UTC until 2024-03-31 and two hours ahead after it, so madrid(2024,
// 3, 6, 9) is the instant 08:00Z. The UTC values in these tests rely on that.
When madrid(int y, unsigned m, unsigned d, int h, int min = 0) { return When::zoned("Europe/Madrid", wall(y, m, d, h, min)); }

class UpdateTest : public EditTest {
 protected:
  // Loads what an editor would show for the occurrence named by rid, or for the stored event
  // itself when rid is empty. A failed lookup marks the test as failed but lets it go on with an
  // empty draft.
  EventDraft draft_at(std::int64_t id, const std::optional<When>& rid) {
    auto detail = engine().event_detail(id, rid);
    EXPECT_TRUE(detail) << detail.error().full_text();
    return detail ? detail->draft : EventDraft{};
  }

  // Returns the journal id that undo() takes, or 0 after recording a failure. Tests that only look
  // at the stored result ignore it.
  std::int64_t update(std::int64_t id, const std::optional<When>& rid, Scope scope, const EventDraft& draft) {
    auto journal = engine().update_event(id, rid, scope, draft);
    EXPECT_TRUE(journal) << journal.error().full_text();
    return journal ? *journal : 0;
  }
};

// The first edit has to add a second event beside the master, and the second edit has to change
// that event in place instead of adding a third.
TEST_F(UpdateTest, OneOccurrenceEditedTwiceMakesThenEditsItsOverride) {
  const std::int64_t id = put("local:personal", "r1", daily(""));
  EventDraft d = draft_at(id, madrid(2024, 3, 6, 9));
  d.summary = "Cambiada";
  d.start += hours(1);
  d.end += hours(1);
  update(id, madrid(2024, 3, 6, 9), Scope::This, d);

  VCalendar doc = document(id);
  ASSERT_EQ(doc.events.size(), 2u);
  const Event& o = doc.events[1];
  // The recurrence id keeps the original 09:00 slot although the occurrence now starts at 10:00;
  // without it the override would no longer replace the right occurrence.
  EXPECT_EQ(o.recurrence_id, madrid(2024, 3, 6, 9));  // the master's kind and TZID
  EXPECT_EQ(o.start, madrid(2024, 3, 6, 10));
  EXPECT_EQ(o.end, madrid(2024, 3, 6, 11));
  EXPECT_EQ(o.summary, "Cambiada");
  // One more than the master's 2: a new override continues the numbering of the series.
  EXPECT_EQ(o.sequence, 3);
  // An override that carried the rule would itself repeat.
  EXPECT_FALSE(o.recurrence_rule);
  EXPECT_EQ(doc.events[0].summary, "Diaria");

  // The same occurrence named in UTC finds the override by its instant.
  const When same_in_utc = When::utc(utc(2024, 3, 6, 8));
  // 08:00Z is the 09:00 slot in Madrid, not the moved start of 10:00. The lookup goes by slot, so
  // the earlier summary must come back.
  d = draft_at(id, same_in_utc);
  EXPECT_EQ(d.summary, "Cambiada");
  d.summary = "Otra vez";
  update(id, same_in_utc, Scope::This, d);
  doc = document(id);
  ASSERT_EQ(doc.events.size(), 2u);
  EXPECT_EQ(doc.events[1].summary, "Otra vez");
  EXPECT_EQ(doc.events[1].start, madrid(2024, 3, 6, 10));
}

// The draft belongs to 8 March but the series begins on 4 March. The edit has to be applied as a
// difference of one hour to the master; copying the draft's start would drop the first four days.
TEST_F(UpdateTest, AllFromALaterOccurrenceShiftsTheSeries) {
  const std::int64_t id =
      put("local:personal", "r1",
          daily("EXDATE;TZID=Europe/Madrid:20240310T090000", {override_at("20240305T090000", "20240305T120000", "O")},
                "FREQ=DAILY;UNTIL=20240320T080000Z"));
  EventDraft d = draft_at(id, madrid(2024, 3, 8, 9));
  d.start += hours(1);
  d.end += hours(1);
  update(id, madrid(2024, 3, 8, 9), Scope::All, d);

  VCalendar doc = document(id);
  ASSERT_EQ(doc.events.size(), 1u) << "overrides no longer line up";
  const Event& m = doc.events[0];
  EXPECT_EQ(m.start, madrid(2024, 3, 4, 10));
  EXPECT_EQ(m.end, madrid(2024, 3, 4, 11));
  // UNTIL moves with the start. The last slot, 20 March at 09:00 in Madrid, is 08:00Z and becomes
  // 09:00Z; with the old limit the shifted occurrence of that day would fall past the end.
  EXPECT_EQ(m.recurrence_rule, "FREQ=DAILY;UNTIL=20240320T090000Z");
  // An exclusion works only when it equals a generated start, so the 09:00 exclusion has to become
  // 10:00 or 10 March would reappear.
  EXPECT_EQ(m.exdates, std::vector<When>{madrid(2024, 3, 10, 10)});
  EXPECT_EQ(m.sequence, 3);
}

// The override's slot is 09:00 but its draft shows 11:00. The shift is measured from the shown
// time, so changing only the summary gives zero; measured from the slot it would push the whole
// series two hours later.
TEST_F(UpdateTest, AllFromAMovedOverrideShiftsOnlyByTheUsersChange) {
  const std::int64_t id =
      put("local:personal", "r1", daily("", {override_at("20240306T090000", "20240306T110000", "Movida")}));
  EventDraft d = draft_at(id, madrid(2024, 3, 6, 9));
  EXPECT_EQ(d.start, wall(2024, 3, 6, 11));
  d.summary = "Todas";
  update(id, madrid(2024, 3, 6, 9), Scope::All, d);

  VCalendar doc = document(id);
  ASSERT_EQ(doc.events.size(), 2u) << "nothing moved, so the override stays";
  EXPECT_EQ(doc.events[0].start, madrid(2024, 3, 4, 9));
  EXPECT_EQ(doc.events[0].summary, "Todas");
  EXPECT_EQ(doc.events[0].recurrence_rule, "FREQ=DAILY;COUNT=10");
}

// Switches a series between timed and all-day in both directions, each time from an occurrence
// that is not the first, so that taking the edited day as the new start would show.
TEST_F(UpdateTest, AllDayStateChangeKeepsTheFirstDayAndTheExceptions) {
  // Timed to all-day: the exceptions become dates.
  const std::int64_t timed = put("local:personal", "r1",
                                 daily("EXDATE;TZID=Europe/Madrid:20240306T090000",
                                       {override_at("20240305T090000", "20240305T120000", "O")}));
  EventDraft d = draft_at(timed, madrid(2024, 3, 8, 9));
  d.allDay = true;
  update(timed, madrid(2024, 3, 8, 9), Scope::All, d);
  VCalendar doc = document(timed);
  // The override is dropped: its 09:00 recurrence id has no counterpart in a series of dates. The
  // exclusion on 6 March is converted instead.
  ASSERT_EQ(doc.events.size(), 1u);
  EXPECT_EQ(doc.events[0].start, When::on(date::year(2024) / 3 / 4));
  // The end date is exclusive, so one whole day on 4 March ends on 5 March.
  EXPECT_EQ(doc.events[0].end, When::on(date::year(2024) / 3 / 5));
  EXPECT_EQ(doc.events[0].exdates, std::vector<When>{When::on(date::year(2024) / 3 / 6)});

  // All-day to timed: the exceptions take the new time of day.
  const std::int64_t all_day =
      put("local:personal", "r2",
          calendar_ics({"UID:s2\nDTSTAMP:20240101T000000Z\nSUMMARY:Días\nDTSTART;VALUE=DATE:20240304\n"
                        "RRULE:FREQ=DAILY;COUNT=5\nEXDATE;VALUE=DATE:20240306"}));
  d = draft_at(all_day, When::on(date::year(2024) / 3 / 5));
  d.allDay = false;
  // The draft gets a time on the day being edited, 5 March. The series must take the 08:00 and the
  // length of an hour and a half from it, but keep 4 March as its first day.
  d.start = wall(2024, 3, 5, 8);
  d.end = wall(2024, 3, 5, 9, 30);
  d.tzid = "Europe/Madrid";
  update(all_day, When::on(date::year(2024) / 3 / 5), Scope::All, d);
  doc = document(all_day);
  EXPECT_EQ(doc.events[0].start, madrid(2024, 3, 4, 8));
  EXPECT_EQ(doc.events[0].end, madrid(2024, 3, 4, 9, 30));
  // The excluded date takes the new start time, 08:00, and so still cancels the occurrence of 6
  // March.
  EXPECT_EQ(doc.events[0].exdates, std::vector<When>{madrid(2024, 3, 6, 8)});
}

// Nothing precedes the first occurrence, so a split would leave an empty old series. The scope
// falls back to the whole series, also when the occurrence is named in UTC: 08:00Z is 09:00 in
// Madrid.
TEST_F(UpdateTest, FollowingAtTheFirstOccurrenceIsAll) {
  const std::int64_t id = put("local:personal", "r1", daily(""));
  EventDraft d = draft_at(id, madrid(2024, 3, 4, 9));
  d.summary = "Desde el principio";
  update(id, When::utc(utc(2024, 3, 4, 8)), Scope::Following, d);
  auto rows = objects("local:personal");
  ASSERT_EQ(rows.size(), 1u) << "no new series";
  const Event m = parse(rows[0].ics).events.at(0);
  EXPECT_EQ(m.summary, "Desde el principio");
  EXPECT_EQ(m.recurrence_rule, "FREQ=DAILY;COUNT=10");
}

// The ten Mondays run from 4 March to 6 May, and the cut falls on the fourth, 25 March. One
// exclusion and one override lie on each side of it, to show what becomes of each.
TEST_F(UpdateTest, SplitCutsTheSeriesAndOneUndoRestoresBoth) {
  const std::string ics = calendar_ics(
      {"UID:w1\nDTSTAMP:20240101T000000Z\nCREATED:20231201T000000Z\nSEQUENCE:1\nSUMMARY:Semanal\n"
       "DTSTART;TZID=Europe/Madrid:20240304T090000\nDTEND;TZID=Europe/Madrid:20240304T100000\n"
       "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO\nEXDATE;TZID=Europe/Madrid:20240311T090000,20240415T090000",
       "UID:w1\nDTSTAMP:20240101T000000Z\n" + override_at("20240318T090000", "20240318T100000", "Antes"),
       "UID:w1\nDTSTAMP:20240101T000000Z\n" + override_at("20240401T090000", "20240401T100000", "Después")});
  const std::int64_t id = put("dav:1", "/remote/dav:1/w1.ics", ics, "\"e1\"");
  // Taken before the edit, so that the comparison after the undo covers the stored state as a
  // whole.
  const auto before = snapshot();

  EventDraft d = draft_at(id, madrid(2024, 3, 25, 9));
  d.summary = "Nueva etapa";
  const std::int64_t journal = update(id, madrid(2024, 3, 25, 9), Scope::Following, d);

  auto rows = objects("dav:1");
  ASSERT_EQ(rows.size(), 2u);
  const VCalendar old_doc = document(id);
  ASSERT_EQ(old_doc.events.size(), 2u) << "the override after the cut goes";
  // COUNT gives way to an UNTIL one second before the cut: 25 March at 09:00 in Madrid is
  // 08:00:00Z, so the limit is 07:59:59Z. UNTIL is inclusive, and the exact start would leave 25
  // March in both series.
  EXPECT_EQ(old_doc.events[0].recurrence_rule, "FREQ=WEEKLY;BYDAY=MO;UNTIL=20240325T075959Z");
  EXPECT_EQ(old_doc.events[0].sequence, 2);
  EXPECT_EQ(old_doc.events[1].summary, "Antes");
  // The order of the rows is not assumed; the new series is the row whose id is not the
  // original's.
  const StoredObject& added = rows[0].id == id ? rows[1] : rows[0];
  const Event next = parse(added.ics).events.at(0);
  EXPECT_NE(next.uid, "w1");
  EXPECT_EQ(next.summary, "Nueva etapa");
  EXPECT_EQ(next.start, madrid(2024, 3, 25, 9));
  // Three slots lie before the cut: 4, 11 and 18 March. The excluded 11 March still uses up one of
  // the count, so 10 - 3 = 7 remain; leaving it out would give 8 and add a week at the end.
  EXPECT_EQ(next.recurrence_rule, "FREQ=WEEKLY;BYDAY=MO;COUNT=7");
  // Only the exclusion after the cut belongs to the new series; 11 March is before its start.
  EXPECT_EQ(next.exdates, std::vector<When>{madrid(2024, 4, 15, 9)});
  // The new series has its own UID and so starts its numbering at 0, while the creation time below
  // is carried over from the original.
  EXPECT_EQ(next.sequence, 0);
  EXPECT_EQ(next.created, utc(2023, 12, 1));
  // One entry for the shortened series and one for the new one.
  EXPECT_EQ(outbox().size(), 2u);

  ASSERT_TRUE(engine().undo(journal));
  EXPECT_EQ(snapshot(), before) << "one undo takes back the cut and the new series";
}

// A change of calendar is applied to a single event or to a whole series. For one occurrence it is
// ignored, though the rest of the edit is still written as an override.
TEST_F(UpdateTest, ANewCalendarMovesSingleEventsAndWholeSeriesOnly) {
  // One occurrence stays in its calendar.
  const std::int64_t series = put("local:personal", "r1", daily(""));
  EventDraft d = draft_at(series, madrid(2024, 3, 6, 9));
  d.calendarId = "dav:1";
  update(series, madrid(2024, 3, 6, 9), Scope::This, d);
  EXPECT_EQ(document(series).events.size(), 2u);
  EXPECT_TRUE(objects("dav:1").empty());

  // A single event with a server copy moves; one undo brings it back.
  const std::int64_t single = put("dav:1", "/remote/dav:1/e.ics", event_ics("e1", "Sola"), "\"t1\"");
  const auto before = snapshot();
  d = draft_at(single, std::nullopt);
  d.calendarId = "local:personal";
  const std::int64_t journal = update(single, std::nullopt, Scope::This, d);
  EXPECT_TRUE(objects("dav:1").empty());
  // The moved event joins the series stored at the start of the test.
  ASSERT_EQ(objects("local:personal").size(), 2u);
  // Local changes queue nothing, so the only entry is the removal from the old calendar. It
  // carries the etag the server copy had.
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].op, OutboxOp::remove);
  EXPECT_EQ(outbox()[0].etag, "\"t1\"");

  ASSERT_TRUE(engine().undo(journal));
  EXPECT_EQ(snapshot(), before) << "the copy goes and the original is back";
  // The undo does not empty the queue: the pending removal gives way to a put of the restored
  // event, still with its old etag.
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].op, OutboxOp::put);
  EXPECT_EQ(outbox()[0].etag, "\"t1\"");

  // Into a read-only calendar: refused, nothing written.
  d.calendarId = "dav:ro";
  auto refused = engine().update_event(single, std::nullopt, Scope::This, d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "readonly");
  EXPECT_EQ(snapshot(), before);
}

// Moving a whole series starts from the draft of its third occurrence. The copy must begin on 4
// March, shifted only by what the user changed.
TEST_F(UpdateTest, SeriesMovedFromALaterOccurrenceKeepsItsStart) {
  struct Case {
    const char* name;
    int hours_later;  // what the user moved the shown occurrence by
    When first;
  };
  const Case cases[] = {
      {"times as shown", 0, madrid(2024, 3, 4, 9)},
      {"an hour later", 1, madrid(2024, 3, 4, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the series the previous case left in the target, because only_document() and the
    // checks after it expect a single object there.
    for (const StoredObject& o : objects("dav:1")) ASSERT_TRUE(store().delete_object("dav:1", o.remote_id));
    const std::int64_t id = put("local:personal", "r1", daily("", {}, "FREQ=DAILY;COUNT=5"));
    EventDraft d = draft_at(id, madrid(2024, 3, 6, 9));
    d.calendarId = "dav:1";
    d.start += hours(c.hours_later);
    d.end += hours(c.hours_later);
    update(id, madrid(2024, 3, 6, 9), Scope::All, d);
    EXPECT_TRUE(objects("local:personal").empty());
    VCalendar moved = only_document("dav:1");
    ASSERT_EQ(moved.events.size(), 1u);
    EXPECT_EQ(moved.events[0].start, c.first);
    // All five occurrences move, so the count is not reduced by the two before the edited one.
    EXPECT_EQ(moved.events[0].recurrence_rule, "FREQ=DAILY;COUNT=5");
  }
}

TEST_F(UpdateTest, Refusals) {
  const std::int64_t ro = put("dav:ro", "x", event_ics("ro1", "Ajena"));
  const std::int64_t mine = put("local:personal", "y", event_ics("y1", "Mía"));
  EventDraft bad = draft_at(mine, std::nullopt);
  // A line break inside the rule would end the RRULE line, and X:1 would become a property of its
  // own in the stored text.
  bad.rrule = "FREQ=DAILY\nX:1";
  struct Case {
    const char* name;
    std::int64_t id;
    EventDraft draft;
    std::string error;
  };
  // Each case has one thing wrong. The unknown id borrows a valid draft from another event, and
  // the read-only event can still be read to make its draft.
  const Case cases[] = {
      {"unknown object", 9999, draft_at(mine, std::nullopt), "evento no encontrado"},
      {"read-only calendar", ro, draft_at(ro, std::nullopt), "readonly"},
      {"control character in the rule", mine, bad, "la regla de repetición contiene caracteres de control"},
  };
  // Taken after both events are stored and compared once after the loop, so a write by any of the
  // cases would show.
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = engine().update_event(c.id, std::nullopt, Scope::All, c.draft);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), c.error);
  }
  EXPECT_EQ(snapshot(), before);
}

// Here an edited occurrence is not added to the master's document. It is stored as a separate
// object whose remote id is the master's, an underscore and the local time of the slot.
TEST_F(UpdateTest, GoogleOverrideBecomesAnObjectOfItsOwn) {
  const std::int64_t id = put("g1:1", "gs1", daily(""), "\"g\"");
  EventDraft d = draft_at(id, madrid(2024, 3, 6, 9));
  d.summary = "Solo hoy";
  update(id, madrid(2024, 3, 6, 9), Scope::This, d);
  auto rows = objects("g1:1");
  ASSERT_EQ(rows.size(), 2u);
  auto master = object("g1:1", "gs1");
  ASSERT_TRUE(master);
  EXPECT_EQ(parse(master->ics).events.size(), 1u);
  EXPECT_EQ(parse(master->ics).events.at(0).summary, "Diaria");
  auto own = object("g1:1", "gs1_20240306T090000");
  ASSERT_TRUE(own);
  EXPECT_EQ(parse(own->ics).events.at(0).summary, "Solo hoy");
}

// The stored object is one occurrence that names its series in an X- property. An edit of the
// whole series goes into a separate row, series:AAA, and takes over texts but not times.
TEST_F(UpdateTest, MicrosoftSeriesEditsTheSeriesMasterTextsOnly) {
  const std::string occurrence =
      calendar_ics({"UID:m1\nDTSTAMP:20240101T000000Z\nSUMMARY:Serie\nDTSTART:20240306T080000Z\n"
                    "DTEND:20240306T090000Z\nRECURRENCE-ID:20240306T080000Z\nX-ZUMBREL-GRAPH-SERIES:AAA"});
  const std::int64_t id = put("ms:1", "occ1", occurrence, "\"w\"");
  EventDraft d = draft_at(id, std::nullopt);
  d.summary = "Serie nueva";
  // Moves the times on purpose, to show that the series edit leaves them out and that the later
  // single edit applies them.
  d.start += hours(3);
  d.end += hours(3);
  const std::int64_t journal = update(id, std::nullopt, Scope::All, d);

  auto series = object("ms:1", "series:AAA");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->etag, "series");
  const Event e = parse(series->ics).events.at(0);
  EXPECT_EQ(e.summary, "Serie nueva");
  EXPECT_EQ(e.start, When::utc(utc(2024, 3, 6, 8))) << "the draft's times are not the series'";
  // The text is compared whole: the occurrence itself is not rewritten by the series edit.
  EXPECT_EQ(object("ms:1", "occ1")->ics, occurrence);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].remote_id, "series:AAA");
  EXPECT_EQ(outbox()[0].etag, "series");

  const auto after = snapshot();
  ASSERT_TRUE(engine().undo(journal));
  EXPECT_EQ(snapshot(), after) << "the row has no entries: its undo restores nothing";

  // One occurrence takes the times too.
  update(id, std::nullopt, Scope::This, d);
  // With the scope of one occurrence the same draft moves the start from 08:00Z to 11:00Z.
  EXPECT_EQ(parse(object("ms:1", "occ1")->ics).events.at(0).start, When::utc(utc(2024, 3, 6, 11)));
}

}  // namespace
