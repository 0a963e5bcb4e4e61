// Drafts into event data (draft_when, apply_draft) and event creation, on a
// real store with scripted providers; the default zone is Europe/Madrid.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"

namespace {

using namespace engine_test;
using std::chrono::minutes;

using DraftTest = EditTest;

// Both the all-day flag and the zone decide the kind of When. The flag comes first: an all-day
// draft gives a plain date even when it names Europe/Madrid, and the time of day, 09:30, is
// dropped.
TEST_F(DraftTest, DraftWhenPicksKindAndZone) {
  struct Case {
    const char* name;
    bool all_day;
    std::optional<std::string> tzid;
    // The edge matters for all-day drafts only: their end is the last day covered, while the
    // stored end is exclusive, so 1 May becomes 2 May. A timed end is used as it is.
    Engine::Edge edge;
    When expected;
  };
  const tz::WallTime at = wall(2024, 5, 1, 9, 30);
  // Only the exact spelling "UTC" gives the UTC kind. The lower-case one goes through the zone
  // database, so its expected name is taken from resolve_tzid and not written out here.
  const Case cases[] = {
      {"all-day start: the date", true, "Europe/Madrid", Engine::Edge::start, When::on(date::year(2024) / 5 / 1)},
      {"all-day end: the day after", true, std::nullopt, Engine::Edge::end, When::on(date::year(2024) / 5 / 2)},
      {"UTC exactly", false, "UTC", Engine::Edge::start, When::utc(utc(2024, 5, 1, 9, 30))},
      {"utc in another case resolves as a zone", false, "utc", Engine::Edge::start,
       When::zoned(tz::resolve_tzid("utc")->name(), at)},
      {"a Windows name is stored under its IANA name", false, "Romance Standard Time", Engine::Edge::end,
       When::zoned("Europe/Paris", at)},
      {"no tzid: the default zone", false, std::nullopt, Engine::Edge::start, When::zoned("Europe/Madrid", at)},
      {"unknown tzid: the default zone", false, "Mars/Olympus", Engine::Edge::start,
       When::zoned("Europe/Madrid", at)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventDraft d = timed_draft("local:personal", at, at, c.tzid);
    d.allDay = c.all_day;
    // The time is passed apart from the draft, which supplies the flag, the zone and nothing else
    // that these cases vary.
    EXPECT_EQ(engine().draft_when(d, at, c.edge), c.expected);
  }
}

// A local calendar has no server behind it, so creating there writes the object and a journal
// entry but leaves the row clean and queues nothing.
TEST_F(DraftTest, CreateInLocalCalendarIsCleanJournalledAndUndoable) {
  EventDraft d = timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10));
  d.summary = "  Café con Ana \t";
  d.location = " Sala 2 ";
  d.description = "línea uno\nlínea dos";
  // The draft counts minutes before the start, whereas a trigger counts from the start, so the
  // sign flips: 15 is stored as -15 and -5, five minutes after the start, as 5.
  d.alarms = {15, -5};
  d.free = true;
  auto created = engine().create_event(d);
  ASSERT_TRUE(created) << created.error().full_text();

  auto rows = objects("local:personal");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, created->object_id);
  EXPECT_TRUE(rows[0].remote_id.starts_with("local:"));
  EXPECT_FALSE(rows[0].dirty);
  EXPECT_TRUE(outbox().empty());
  // Free text keeps its line break, escaped as TEXT, not as a new line.
  EXPECT_NE(rows[0].ics.find("DESCRIPTION:línea uno\\nlínea dos\r\n"), std::string::npos);

  const Event e = parse(rows[0].ics).events.at(0);
  // Blanks and tabs around the summary and the location are trimmed, while the line break inside
  // the description is content and stays.
  EXPECT_EQ(e.summary, "Café con Ana");
  EXPECT_EQ(e.location, "Sala 2");
  EXPECT_EQ(e.start, When::zoned("Europe/Madrid", wall(2024, 5, 1, 9)));
  EXPECT_EQ(e.end, When::zoned("Europe/Madrid", wall(2024, 5, 1, 10)));
  // A new event starts at sequence 0, and later edits count up from there.
  EXPECT_EQ(e.sequence, 0);
  EXPECT_TRUE(e.created && e.dtstamp && e.last_modified);
  EXPECT_EQ(e.transp, "TRANSPARENT");
  EXPECT_FALSE(e.recurrence_rule);
  ASSERT_EQ(e.alarms.size(), 2u);
  EXPECT_EQ(e.alarms[0].action, "DISPLAY");
  EXPECT_EQ(std::get<Trigger::Relative>(e.alarms[0].trigger.value).minutes, -15);
  EXPECT_EQ(std::get<Trigger::Relative>(e.alarms[1].trigger.value).minutes, 5);

  ASSERT_TRUE(engine().undo(created->journal_id));
  // Undoing a creation removes the row itself; no emptied or cancelled event stays behind.
  EXPECT_TRUE(objects("local:personal").empty());
}

// Each draft goes through create_event and is then read back from the store, so the table covers
// the stored result and not only the conversion in memory.
TEST_F(DraftTest, CreateShapesTimesRuleAndOrganizer) {
  struct Case {
    const char* name;
    EventDraft draft;
    When start;
    When end;
    std::optional<std::string> rrule;
    std::optional<std::string> organizer;
  };
  // Takes the draft by value and returns the changed copy, which lets a case adjust a field or two
  // inside the table's initialiser.
  auto with = [](EventDraft d, auto change) {
    change(d);
    return d;
  };
  // A reversed end is first raised to the start and then converted. A timed draft from 09:00 to
  // 08:00 therefore lasts no time at all, while an all-day one from 3 May to 1 May ends on 4 May,
  // since the exclusive end adds a day. In the regular all-day case 1 to 3 May also ends on 4 May.
  const Case cases[] = {
      {"an end before the start is the start",
       timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 8)),
       When::zoned("Europe/Madrid", wall(2024, 5, 1, 9)), When::zoned("Europe/Madrid", wall(2024, 5, 1, 9)),
       std::nullopt, std::nullopt},
      {"all-day: the last day is inclusive",
       with(timed_draft("local:personal", wall(2024, 5, 1), wall(2024, 5, 3)), [](EventDraft& d) { d.allDay = true; }),
       When::on(date::year(2024) / 5 / 1), When::on(date::year(2024) / 5 / 4), std::nullopt, std::nullopt},
      {"all-day ending before it starts lasts one day",
       with(timed_draft("local:personal", wall(2024, 5, 3), wall(2024, 5, 1)), [](EventDraft& d) { d.allDay = true; }),
       When::on(date::year(2024) / 5 / 3), When::on(date::year(2024) / 5 / 4), std::nullopt, std::nullopt},
      {"a blank rule is no rule",
       with(timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10)),
            [](EventDraft& d) { d.rrule = "  \t"; }),
       When::zoned("Europe/Madrid", wall(2024, 5, 1, 9)), When::zoned("Europe/Madrid", wall(2024, 5, 1, 10)),
       std::nullopt, std::nullopt},
      {"the rule as typed",
       with(timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10)),
            [](EventDraft& d) { d.rrule = "FREQ=WEEKLY;byday=WE"; }),
       When::zoned("Europe/Madrid", wall(2024, 5, 1, 9)), When::zoned("Europe/Madrid", wall(2024, 5, 1, 10)),
       "FREQ=WEEKLY;byday=WE", std::nullopt},
      {"local account without address: no organizer",
       with(timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "UTC"),
            [](EventDraft& d) { d.attendees = {attendee("ana@example.org")}; }),
       When::utc(utc(2024, 5, 1, 9)), When::utc(utc(2024, 5, 1, 10)), std::nullopt, std::nullopt},
      {"CalDAV: the configured user is the organizer",
       with(timed_draft("dav:1", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "UTC"),
            [](EventDraft& d) { d.attendees = {attendee("ana@example.org")}; }),
       When::utc(utc(2024, 5, 1, 9)), When::utc(utc(2024, 5, 1, 10)), std::nullopt, "yo@example.org"},
      {"Google: the account's address is the organizer",
       with(timed_draft("g1:1", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "UTC"),
            [](EventDraft& d) { d.attendees = {attendee("ana@example.org")}; }),
       When::utc(utc(2024, 5, 1, 9)), When::utc(utc(2024, 5, 1, 10)), std::nullopt, "yo@gmail.com"},
      {"no attendees: no organizer",
       timed_draft("g1:1", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "UTC"), When::utc(utc(2024, 5, 1, 9)),
       When::utc(utc(2024, 5, 1, 10)), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = engine().create_event(c.draft);
    ASSERT_TRUE(created) << created.error().full_text();
    // Earlier cases leave their events in the store, so the event is fetched by the id that the
    // creation returned.
    const Event e = document(created->object_id).events.at(0);
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.recurrence_rule, c.rrule);
    // Reduces the organizer to an optional address, so a missing organizer and a wrong one are
    // told apart by one comparison.
    EXPECT_EQ(e.organizer ? std::optional(e.organizer->email) : std::nullopt, c.organizer);
    if (!c.draft.attendees.empty()) {
      // The count stays at one even where an organizer was filled in: the organizer is not added
      // to the attendees.
      ASSERT_EQ(e.attendees.size(), 1u);
      EXPECT_EQ(e.attendees[0].role, "REQ-PARTICIPANT");
      EXPECT_TRUE(e.attendees[0].rsvp);
    }
  }
}

TEST_F(DraftTest, CreateInSynchronisedCalendarQueuesAPut) {
  // The provider chooses the name of a new object, so the answer has to be scripted before the
  // creation. The path expected below shows that it receives the calendar's remote path,
  // "/remote/dav:1/", and not the local id "dav:1".
  caldav_->answer_new_remote_id([](const std::string& cal, const std::string& uid) { return cal + uid + ".ics"; });
  auto created = engine().create_event(timed_draft("dav:1", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10)));
  ASSERT_TRUE(created) << created.error().full_text();
  auto rows = objects("dav:1");
  ASSERT_EQ(rows.size(), 1u);
  // The row stays dirty until the server has the event, and the queue entry must name the same
  // remote id, as that is what ties the two together.
  EXPECT_TRUE(rows[0].dirty);
  EXPECT_EQ(rows[0].remote_id, "/remote/dav:1/" + rows[0].uid + ".ics");
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].op, OutboxOp::put);
  EXPECT_EQ(queued[0].remote_id, rows[0].remote_id);
  // A new object has no earlier version on the server to match, so the queued put carries no ETag.
  EXPECT_FALSE(queued[0].etag);
}

// Rules, addresses, names and parameters end up in the structure of an iCalendar line, where a
// line break would start a property of its own. They are refused, unlike the line break in a
// description, which is escaped and kept.
TEST_F(DraftTest, CreateRefusals) {
  struct Case {
    const char* name;
    EventDraft draft;
    std::string error;
  };
  // Starts from a draft that is otherwise valid, so the refusal can only come from the one field
  // the case changes.
  auto bad = [](auto change) {
    EventDraft d = timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10));
    change(d);
    return d;
  };
  Attendee with_param = attendee("ana@example.org");
  with_param.params.push_back({"X-NOTE", {"uno\r\nATTACH:http://x"}});
  // The rule with a NUL is built with an explicit length, 10 characters plus the NUL and the X
  // making 12. Without it the string would end at the NUL and the case would test a plain
  // FREQ=DAILY.
  const Case cases[] = {
      {"read-only calendar", bad([](EventDraft& d) { d.calendarId = "dav:ro"; }), "readonly"},
      {"unknown calendar", bad([](EventDraft& d) { d.calendarId = "nope"; }), "calendario nope no existe"},
      {"line break in the rule", bad([](EventDraft& d) { d.rrule = "FREQ=DAILY\r\nATTACH:http://evil"; }),
       "la regla de repetición contiene caracteres de control"},
      {"NUL in the rule", bad([](EventDraft& d) { d.rrule = std::string("FREQ=DAILY\0X", 12); }),
       "la regla de repetición contiene caracteres de control"},
      {"line break in an address",
       bad([](EventDraft& d) { d.attendees = {attendee("ana@example.org\nATTENDEE:mailto:eve@x")}; }),
       "la dirección de un asistente contiene caracteres de control"},
      {"line break in a name",
       bad([](EventDraft& d) {
         Attendee a = attendee("ana@example.org");
         a.name = "Ana\r\nX-EVIL:1";
         d.attendees = {a};
       }),
       "el nombre de un asistente contiene caracteres de control"},
      {"line break in a parameter", bad([&](EventDraft& d) { d.attendees = {with_param}; }),
       "un parámetro de un asistente contiene caracteres de control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = engine().create_event(c.draft);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().full_text(), c.error);
  }
  // A refusal has to come before the first write: neither an object nor a journal entry may
  // remain, or undo would offer a change that never happened.
  EXPECT_EQ(snapshot().size(), 0u);
  EXPECT_EQ(journal_rows(), 0);
}

TEST_F(DraftTest, ApplyDraftKeepsWhatTheDraftDoesNotShow) {
  Event e = parse(calendar_ics({"UID:u1\nDTSTAMP:20240101T000000Z\nSEQUENCE:3\n"
                                "DTSTART;TZID=Europe/Madrid:20240501T090000\nDURATION:PT1H\nSUMMARY:Antes\n"
                                "X-ZUMBREL-GOOGLE-DEFAULT-REMINDERS:TRUE\nX-OTHER:keep\n"
                                "ATTENDEE;CN=Ana;PARTSTAT=ACCEPTED;ROLE=CHAIR:mailto:Ana@Example.org\n"
                                "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.org\n"
                                "BEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-PT30M\nDESCRIPTION:mail\nEND:VALARM\n"
                                "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;RELATED=END:PT0M\nDESCRIPTION:fin\nEND:VALARM\n"
                                "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240501T060000Z\n"
                                "DESCRIPTION:abs\nEND:VALARM\n"
                                "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-PT10M\nEND:VALARM\n"}))
                .events.at(0);
  // Copied before the call, because apply_draft changes the event in place. These three alarms are
  // the ones a draft does not show: the EMAIL one, the one tied to the end and the one at a fixed
  // time.
  const std::vector<Alarm> kept(e.alarms.begin(), e.alarms.begin() + 3);
  EventDraft d = timed_draft("local:personal", wall(2024, 5, 1, 10), wall(2024, 5, 1, 12));
  // The draft names Ana in another letter case and with no answer, leaves Bob out and adds someone
  // new. Ana must keep her stored address, answer and role, and Bob must go.
  d.attendees = {attendee("ana@EXAMPLE.org", PartStat::NeedsAction), attendee("new@example.org")};
  d.alarms = {20};
  engine().apply_draft(e, d, Engine::Times::set);

  EXPECT_EQ(e.summary, "Reunión");
  // The sequence counts on from the stored 3 and does not restart.
  EXPECT_EQ(e.sequence, 4);
  EXPECT_EQ(e.start, When::zoned("Europe/Madrid", wall(2024, 5, 1, 10)));
  EXPECT_EQ(e.end, When::zoned("Europe/Madrid", wall(2024, 5, 1, 12)));
  // An iCalendar event may have DTEND or DURATION but not both, so writing the new end has to
  // remove the stored PT1H.
  EXPECT_FALSE(e.duration);
  ASSERT_EQ(e.attendees.size(), 2u);
  EXPECT_EQ(e.attendees[0].email, "Ana@Example.org");
  EXPECT_EQ(e.attendees[0].partstat, PartStat::Accepted);
  EXPECT_EQ(e.attendees[0].role, "CHAIR");
  EXPECT_EQ(e.attendees[1].email, "new@example.org");
  ASSERT_EQ(e.alarms.size(), 4u);
  // The hidden alarms come first in their old order, followed by the draft's. The AUDIO alarm at
  // 10 minutes is one a draft does show, so its absence from the list, which has only 20, removes
  // it.
  EXPECT_EQ(std::vector<Alarm>(e.alarms.begin(), e.alarms.begin() + 3), kept);
  EXPECT_EQ(e.alarms[3], Alarm::display(20));
  // Other X- properties are kept, but the default-reminders mark goes: the event now has an alarm
  // chosen in the draft, and the mark would contradict it.
  ASSERT_EQ(e.extra_properties.size(), 1u);
  EXPECT_EQ(e.extra_properties[0].name, "X-OTHER");
  EXPECT_TRUE(e.dtstamp && *e.dtstamp > utc(2024, 1, 1));
}

// A busy draft leaves no TRANSP that could read as free; an explicit
// OPAQUE says busy already and stays as written.
TEST_F(DraftTest, ApplyDraftSetsTransparency) {
  struct Case {
    const char* name;
    const char* transp;  // as stored, or empty for none
    bool free;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"busy clears TRANSPARENT", "TRANSPARENT", false, std::nullopt},
      {"busy clears an unknown value", "X-FOO", false, std::nullopt},
      {"busy keeps OPAQUE", "OPAQUE", false, "OPAQUE"},
      {"busy adds nothing", "", false, std::nullopt},
      {"free replaces an unknown value", "X-FOO", true, "TRANSPARENT"},
      {"free replaces OPAQUE", "OPAQUE", true, "TRANSPARENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines = "UID:t\nDTSTART;TZID=Europe/Madrid:20240501T090000\nDURATION:PT1H\nSUMMARY:Reunión\n";
    // With no stored value the whole line is left out, because a TRANSP line with an empty value
    // would be a different input from having none.
    if (*c.transp != '\0') lines += std::string("TRANSP:") + c.transp + "\n";
    Event e = parse(calendar_ics({lines})).events.at(0);
    EventDraft d = timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10));
    d.free = c.free;
    engine().apply_draft(e, d, Engine::Times::set);
    // Busy is the meaning of an absent TRANSP, so clearing the value is enough. Free has to be
    // written out, whatever stood there before.
    EXPECT_EQ(e.transp, c.expected);
  }
}

// The draft names each attendee once, whatever its letter case: a repeated
// address neither becomes a second attendee nor loses the kept answer.
TEST_F(DraftTest, ApplyDraftListsARepeatedAddressOnce) {
  Event e = parse(calendar_ics({"UID:a\nDTSTART;TZID=Europe/Madrid:20240501T090000\nDURATION:PT1H\n"
                                "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ana@example.org\n"}))
                .events.at(0);
  EventDraft d = timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10));
  // Four entries name two people. The first spelling of the new address is the one stored, and
  // Ana's entry is matched once with the stored attendee, whose ACCEPTED stays.
  d.attendees = {attendee("ana@example.org"), attendee("new@example.org"), attendee("ANA@example.org"),
                 attendee("New@Example.org")};
  engine().apply_draft(e, d, Engine::Times::set);
  ASSERT_EQ(e.attendees.size(), 2u);
  EXPECT_EQ(e.attendees[0].email, "ana@example.org");
  EXPECT_EQ(e.attendees[0].partstat, PartStat::Accepted);
  EXPECT_EQ(e.attendees[1].email, "new@example.org");
}

// An unchanged time must not be rewritten through draft_when. That would turn the floating start
// and the unknown zone into Europe/Madrid, and the Windows name into Europe/Paris, although the
// user touched nothing.
TEST_F(DraftTest, ApplyDraftOfUnchangedTimesKeepsTheirForm) {
  struct Case {
    const char* name;
    std::string lines;  // DTSTART and the end
    EventDraft draft;
  };
  auto all_day = [](EventDraft d) {
    d.allDay = true;
    return d;
  };
  // Each draft repeats what the editor would show for its event. The Windows zone appears as
  // Europe/Paris and still counts as unchanged, and the day without DTEND has equal start and end,
  // which must not add a DTEND.
  const Case cases[] = {
      {"floating with a duration", "DTSTART:20240501T090000\nDURATION:PT90M",
       timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10, 30), std::nullopt)},
      {"a Windows TZID", "DTSTART;TZID=Romance Standard Time:20240501T090000\n"
                         "DTEND;TZID=Romance Standard Time:20240501T100000",
       timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "Europe/Paris")},
      {"an unknown TZID", "DTSTART;TZID=Mi zona:20240501T090000\nDTEND;TZID=Mi zona:20240501T100000",
       timed_draft("local:personal", wall(2024, 5, 1, 9), wall(2024, 5, 1, 10), "Mi zona")},
      {"an all-day day without end", "DTSTART;VALUE=DATE:20240501",
       all_day(timed_draft("local:personal", wall(2024, 5, 1), wall(2024, 5, 1)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Event before = parse(calendar_ics({"UID:u\nDTSTAMP:20240101T000000Z\nSUMMARY:Reunión\n" + c.lines}))
                             .events.at(0);
    // Works on a copy, since the untouched event is needed again as the starting point for the
    // longer draft.
    Event after = before;
    engine().apply_draft(after, c.draft, Engine::Times::set);
    EXPECT_EQ(after.start, before.start);
    EXPECT_EQ(after.end, before.end);
    EXPECT_EQ(after.duration, before.duration);

    // A changed end with a kept start takes the start's kind.
    EventDraft longer = c.draft;
    // Moves the end by a day on the wall clock: the floating event now ends on 2 May at 10:30, and
    // the all-day one has 2 May as its last day.
    longer.end += std::chrono::hours(24);
    Event moved = before;
    engine().apply_draft(moved, longer, Engine::Times::set);
    EXPECT_EQ(moved.start, before.start);
    // A stored duration such as PT90M no longer fits the new end, so it is replaced by an explicit
    // one.
    EXPECT_FALSE(moved.duration);
    ASSERT_TRUE(moved.end);
    // The variant's index tells the kind of time. A date must end in a date and a floating start
    // in a floating end; mixing kinds within one event would make its length depend on the
    // reader's zone.
    EXPECT_EQ(moved.end->value.index(), before.start.value.index());
  }
}

}  // namespace
