// Answers to invitations and events: through a Microsoft account's service,
// by writing the user's PARTSTAT and committing it, and for stored
// invitations with an iTIP REPLY and a copy in a calendar; on a real store
// with scripted providers.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "engine/invites.h"

namespace {

using namespace engine_test;

constexpr const char* kPeople =
    "ORGANIZER;CN=Jefa:mailto:boss@example.org\n"
    "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@example.org\n"
    "ATTENDEE;CN=Yo;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:Me@Example.org";

// An iTIP request for one event on 1 March 2024 at 09:00 UTC, to be imported as a message or
// stored as an object that still carries its METHOD.
std::string invitation(const std::string& uid) {
  std::string s = event_ics(uid, "Revisión", "20240301T090000Z", kPeople);
  // METHOD belongs to the calendar, so it has to stand before the first BEGIN:VEVENT; placed any
  // later it would become a property of the event.
  s.insert(s.find("BEGIN:VEVENT"), "METHOD:REQUEST\r\n");
  return s;
}

// A daily series of the user's with one override on 2 March.
std::string series(const std::string& uid) {
  // The rule gives 09:00 UTC on 1 to 5 March. The override moves the second occurrence to 10:00,
  // but its RECURRENCE-ID keeps the original 09:00, and that is the instant an object id has to
  // name. Each component has its own ATTENDEE line, so the tests can tell which of the two was
  // answered.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
         "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\n"
         "DURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Diaria\r\n"
         "ORGANIZER:mailto:boss@example.org\r\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:me@example.org\r\n"
         "END:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nRECURRENCE-ID:20240302T090000Z\r\n"
         "DTSTART:20240302T100000Z\r\nDURATION:PT1H\r\nSUMMARY:Diaria movida\r\n"
         "ORGANIZER:mailto:boss@example.org\r\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:me@example.org\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The pointer leads into the event, so the document must live while it is used; a temporary
// document lasts to the end of the expression that reads it. Callers dereference the result
// unchecked and therefore pass only events that list the user.
const Attendee* me_in(const Event& e) {
  const std::string me[] = {"me@example.org"};
  return e.find_attendee(me);
}

// Adds to the engine fixture one user identity, a CalDAV account with two writable calendars and a
// read-only one, and a Microsoft account. The helpers build ids and read results back from the
// store, so the tests judge what was written and not only what respond returned.
class RespondTest : public EngineTest {
 protected:
  // The base fixture goes first because the lines after it already use its store. The identity
  // must be set before an answer is given: it is how the engine knows which ATTENDEE is the user.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(store().set_setting("identities", "me@example.org"));
    add_account("dav", "caldav");
    add_calendar("dav:1", "dav");
    add_calendar("dav:2", "dav");
    add_calendar("dav:ro", "dav", /*readonly=*/true);
    add_account("ms", "microsoft");
    add_calendar("ms:1", "ms");
  }

  // The order of the optional arguments differs from the engine's: here the target calendar
  // precedes the comment, so a test with only a comment passes nullopt before it.
  Result<RespondOutcome> respond(const std::string& id, PartStat answer,
                                 std::optional<std::string> target = std::nullopt,
                                 std::optional<std::string> comment = std::nullopt) {
    return engine().respond(id, answer, comment, target);
  }

  // Object 7 with the text 20240302T090000Z gives "obj:7:20240302T090000Z"; without a recurrence
  // text the last colon stays, as in "obj:7:".
  std::string obj_id(const StoredObject& o, const std::string& rid = "") {
    return "obj:" + std::to_string(o.id) + ":" + rid;
  }

  // The invitation as an import stores it; its id.
  std::string kept_invitation(const std::string& uid) {
    // The id comes back without the "inv:" prefix, and the tests pass it to respond both bare and
    // prefixed. A failed import is recorded and gives an empty id, so the caller goes on to fail
    // at its own checks as well.
    auto p = engine().import_ics(invitation(uid), "file");
    EXPECT_TRUE(p && p->inviteId);
    return p && p->inviteId ? *p->inviteId : std::string();
  }

  // Reads the invitations afresh at each call, so a test sees the state after the answer. An
  // unknown id fails the test and returns an empty row, which then cannot match "pending" or
  // "responded".
  Invite invite_row(const std::string& id) {
    auto rows = store().invites();
    EXPECT_TRUE(rows);
    for (const Invite& i : rows ? *rows : std::vector<Invite>{})
      if (i.id == id) return i;
    ADD_FAILURE() << "no invitation " << id;
    return {};
  }

  // A missing object yields a document without events, so the callers' events.at(0) throws instead
  // of reading past the end.
  VCalendar document(const std::string& calendar_id, const std::string& remote_id) {
    auto o = object(calendar_id, remote_id);
    EXPECT_TRUE(o);
    return o ? parse(o->ics) : VCalendar{};
  }
};

// When the service takes the answer, the stored object changes only to record the service's own
// response word. It stays clean with its ETag, and nothing is queued or journaled, because there
// is nothing left to push.
TEST_F(RespondTest, MicrosoftTakesTheAnswerAndTheObjectIsStoredClean) {
  struct Case {
    PartStat answer;
    const char* value;
  };
  // The stored property uses the service's spelling, not the PARTSTAT one: Tentative becomes
  // "tentativelyAccepted", while the provider call further down carries the text of partstat_text.
  const Case cases[] = {{PartStat::Accepted, "accepted"},
                        {PartStat::Declined, "declined"},
                        {PartStat::Tentative, "tentativelyAccepted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Stored again at each pass so that every answer starts from the response `none` and not from
    // the one before.
    StoredObject o = stored("ms:1", "AAMk1", event_ics("m@x", "Junta", "20240301T090000Z",
                                                      std::string(kPeople) + "\nX-ZUMBREL-GRAPH-RESPONSE:none"),
                            "W/\"1\"");
    // True means that the service took the answer; false, in the next test, sends the engine on to
    // edit the event itself.
    microsoft_->script_respond(true);
    auto outcome = respond(obj_id(o), c.answer, std::nullopt, "voy tarde");
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_EQ(*outcome, (RespondOutcome{true, std::nullopt, std::nullopt, "Junta"}));
    EXPECT_EQ(microsoft_->calls().back(),
              (FakeCall{"respond", {"/remote/ms:1/", "AAMk1", std::string(model::partstat_text(c.answer)), "voy tarde"}}));

    auto after = object("ms:1", "AAMk1");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->dirty);
    EXPECT_EQ(after->etag, std::optional<std::string>("W/\"1\""));
    const VCalendar doc = parse(after->ics);
    const Event& e = doc.events.at(0);
    std::vector<std::string> responses;
    // Gathers every property of that name rather than the first, so an added second one would make
    // the comparison fail.
    for (const ical::Property& p : e.extra_properties)
      if (p.name == "X-ZUMBREL-GRAPH-RESPONSE") responses.push_back(p.value);
    EXPECT_EQ(responses, std::vector<std::string>{c.value});  // replaced, not added
    EXPECT_EQ(me_in(e)->partstat, PartStat::NeedsAction);     // the service holds the answer
  }
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(journal_rows(), 0);
}

// NEEDS-ACTION is already the user's PARTSTAT, so the answer alone would not show. The cleared
// RSVP and the new DTSTAMP prove that the event was rewritten, and the journal row and the queued
// put that it went through the ordinary commit.
TEST_F(RespondTest, AnAnswerMicrosoftDoesNotTakeIsCommittedInTheEvent) {
  StoredObject o = stored("ms:1", "AAMk2", event_ics("m2@x", "Junta", "20240301T090000Z", kPeople), "W/\"1\"");
  microsoft_->script_respond(false);
  auto outcome = respond(obj_id(o), PartStat::NeedsAction);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_TRUE(outcome->viaProvider);
  EXPECT_EQ(journal_rows(), 1);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].op, OutboxOp::put);
  // The queued put keeps the ETag the object had before the edit, the version on which the change
  // is based.
  EXPECT_EQ(outbox()[0].etag, std::optional<std::string>("W/\"1\""));
  const VCalendar doc = document("ms:1", "AAMk2");
  const Event& e = doc.events.at(0);
  EXPECT_FALSE(me_in(e)->rsvp);
  // The number is 2024-01-01T00:00:00Z in seconds.
  EXPECT_NE(e.dtstamp, std::optional<tz::Instant>(tz::Instant(std::chrono::seconds(1704067200))));
}

// An error is not the same as the service's "not taken": it must not fall back to a local commit,
// or the event would show an answer while the caller is told that answering failed.
TEST_F(RespondTest, AFailureOfTheServiceWritesNothing) {
  const std::string ics = event_ics("m3@x", "Junta", "20240301T090000Z", kPeople);
  StoredObject o = stored("ms:1", "AAMk3", ics, "W/\"1\"");
  microsoft_->script_respond(tl::unexpected(SyncError{SyncError::Kind::Offline, "sin red"}));
  auto outcome = respond(obj_id(o), PartStat::Accepted);
  ASSERT_FALSE(outcome);
  // The sync error may lie beneath others in the chain, so the test looks for the innermost one
  // instead of comparing the outer text.
  ASSERT_NE(outcome.error().innermost<SyncError>(), nullptr);
  EXPECT_EQ(outcome.error().innermost<SyncError>()->kind, SyncError::Kind::Offline);
  EXPECT_EQ(object("ms:1", "AAMk3")->ics, ics);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(journal_rows(), 0);
}

// Only a text that matches the RECURRENCE-ID of an existing override narrows the answer to it;
// otherwise master and override are both answered. 20240303T090000Z is a real occurrence of the
// series but has no override, and no new one is made for it: the document still has two events.
TEST_F(RespondTest, TheRecurrenceTextChoosesTheOverrideItNames) {
  struct Case {
    const char* name;
    const char* rid;
    bool master_answered;
    bool override_answered;
  };
  const Case cases[] = {
      {"the override's instant", "20240302T090000Z", false, true},
      {"no recurrence text", "", true, true},
      {"an instant no override has", "20240303T090000Z", true, true},
      {"an unreadable text", "mañana", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredObject o = stored("dav:1", "/remote/dav:1/s.ics", series("s@x"), "\"e1\"");
    auto outcome = respond(obj_id(o, c.rid), PartStat::Tentative);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    // The summary is the master's even when the override is answered, whose own is "Diaria
    // movida".
    EXPECT_EQ(outcome->summary, "Diaria");
    VCalendar doc = document("dav:1", "/remote/dav:1/s.ics");
    ASSERT_EQ(doc.events.size(), 2u);
    EXPECT_EQ(me_in(doc.events[0])->partstat == PartStat::Tentative, c.master_answered);
    EXPECT_EQ(me_in(doc.events[1])->partstat == PartStat::Tentative, c.override_answered);
    // RSVP goes together with the answer: it is cleared where the component was answered and stays
    // where it was not.
    EXPECT_EQ(me_in(doc.events[1])->rsvp, !c.override_answered);
    // The count stays at one through all four passes, though each commits a change to the same
    // object.
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].etag, std::optional<std::string>("\"e1\""));
  }
}

TEST_F(RespondTest, AGoogleSeriesIsAnsweredAcrossItsObjects) {
  add_account("g1", "google");
  add_calendar("g1:1", "g1");
  // Google keeps the master and its override as objects of their own.
  VCalendar whole = parse(series("g@x"));
  // The two-event document is split in two, each with a single event, and stored under separate
  // remote ids that share the UID.
  VCalendar master = VCalendar::from_event(whole.events[0]);
  VCalendar moved = VCalendar::from_event(whole.events[1]);
  StoredObject m = stored("g1:1", "gmaster", ical::write_vcalendar(master), "\"m1\"");
  stored("g1:1", "gmaster_20240302T090000Z", ical::write_vcalendar(moved), "\"o1\"");

  // The id names the master's row, but the recurrence text belongs to an event in another row. The
  // engine has to gather the series, change the override and write it back to the object it came
  // from, leaving the master's answer alone.
  ASSERT_TRUE(respond(obj_id(m, "20240302T090000Z"), PartStat::Declined));
  EXPECT_EQ(me_in(document("g1:1", "gmaster").events.at(0))->partstat, PartStat::NeedsAction);
  EXPECT_EQ(me_in(document("g1:1", "gmaster_20240302T090000Z").events.at(0))->partstat, PartStat::Declined);
  ASSERT_EQ(objects("g1:1").size(), 2u);
  bool override_pushed = false;
  // The size of the outbox is left open; what counts is that some entry puts the override with the
  // override's own ETag.
  for (const OutboxEntry& e : outbox())
    override_pushed |= e.remote_id == "gmaster_20240302T090000Z" && e.op == OutboxOp::put && e.etag == "\"o1\"";
  EXPECT_TRUE(override_pushed);
}

// Answering an event that does not list the user is no error. No attendee is touched or added, yet
// the event is still committed: new DTSTAMP, one journal row, one queued push.
TEST_F(RespondTest, AnEventWithoutTheUserOnlyGetsANewStamp) {
  const std::string ics = event_ics("x@x", "Ajena", "20240301T090000Z", "ATTENDEE:mailto:otra@example.org");
  StoredObject o = stored("dav:1", "/remote/dav:1/x.ics", ics, "\"e1\"");
  ASSERT_TRUE(respond(obj_id(o), PartStat::Accepted));
  VCalendar doc = document("dav:1", "/remote/dav:1/x.ics");
  const Event& e = doc.events.at(0);
  EXPECT_EQ(e.attendees.at(0).partstat, PartStat::NeedsAction);
  EXPECT_NE(e.dtstamp, parse(ics).events.at(0).dtstamp);
  EXPECT_EQ(journal_rows(), 1);
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(RespondTest, ObjectIdsThatNameNothingFail) {
  StoredObject o = stored("dav:1", "/remote/dav:1/gone.ics", series("gone@x"));
  // The id stays well formed while its row goes, which separates "not found" from "not valid"
  // below.
  ASSERT_TRUE(store().delete_object("dav:1", "/remote/dav:1/gone.ics"));
  auto gone = respond(obj_id(o), PartStat::Accepted);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().short_text(), "evento no encontrado");

  // The number may not be missing, hold letters, be followed by other characters before the colon,
  // or have two signs. The check rfind(text, 0) == 0 asks for the beginning of the message only,
  // since more may follow it.
  for (const char* id : {"obj:abc", "obj::", "obj:12x:", "obj:+-3"}) {
    SCOPED_TRACE(id);
    auto bad = respond(id, PartStat::Accepted);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().short_text().rfind("id de evento no válido", 0), 0u);
  }
  // A sign is allowed: the object id is a signed decimal.
  StoredObject kept = stored("dav:1", "/remote/dav:1/k.ics", series("k@x"));
  // This id also lacks the second colon, so the recurrence part may be left out entirely.
  EXPECT_TRUE(respond("obj:+" + std::to_string(kept.id), PartStat::Accepted));

  // Whatever does not begin with "obj:" is looked up as an invitation, with or without "inv:";
  // even "obj" without its colon ends there.
  for (const char* id : {"inv:nope", "nope", "obj"}) {
    SCOPED_TRACE(id);
    auto none = respond(id, PartStat::Accepted);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().short_text(), "invitación no encontrada");
  }
}

// Three ways lead to the same refusal: the object itself, an invitation whose event is stored in
// the read-only calendar, and a copy aimed at that calendar.
TEST_F(RespondTest, AReadOnlyCalendarAnswersReadonlyAndChangesNothing) {
  const std::string ics = series("ro@x");
  StoredObject o = stored("dav:ro", "/remote/dav:ro/ro.ics", ics, "\"e1\"");
  auto direct = respond(obj_id(o), PartStat::Accepted);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().full_text(), "readonly");
  EXPECT_EQ(object("dav:ro", "/remote/dav:ro/ro.ics")->ics, ics);

  // An invitation whose event lives in that calendar, and one copied into it.
  ASSERT_TRUE(engine().import_ics(invitation("ro@x"), "file"));
  // This id is built from the UID and the text of the event's start, the one that invitation()
  // writes.
  const std::string stored_id = invites::invite_id("ro@x", "20240301T090000Z");
  const std::string fresh_id = kept_invitation("fresh@x");
  // Without a target the place of the stored event decides; for the fresh invitation, which has no
  // stored event, the target does.
  for (const auto& [id, target] : {std::pair{stored_id, std::optional<std::string>()},
                                   std::pair{fresh_id, std::optional<std::string>("dav:ro")}}) {
    SCOPED_TRACE(id);
    auto answered = respond("inv:" + id, PartStat::Accepted, target);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().full_text(), "readonly");
    // A refused answer leaves the invitation pending, so it can still be answered with another
    // calendar.
    EXPECT_EQ(invite_row(id).state, "pending");
  }
  EXPECT_EQ(objects("dav:ro").size(), 1u);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(journal_rows(), 0);
}

// With no event stored for the UID, a decline produces only the reply for the organizer and the
// mark on the invitation.
TEST_F(RespondTest, DecliningAStoredInvitationAddsNothingAndGivesTheReply) {
  const std::string id = kept_invitation("d@x");
  auto outcome = respond(id, PartStat::Declined, std::nullopt, "  no puedo  ");
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_FALSE(outcome->viaProvider);
  EXPECT_EQ(outcome->organizer, std::optional<std::string>("boss@example.org"));
  EXPECT_EQ(outcome->summary, "Revisión");
  ASSERT_TRUE(outcome->replyIcs);
  VCalendar reply = parse(*outcome->replyIcs);
  EXPECT_EQ(reply.method, std::optional<std::string>("REPLY"));
  ASSERT_EQ(reply.events.size(), 1u);
  // The invitation lists two attendees, but the reply speaks for the user alone.
  ASSERT_EQ(reply.events[0].attendees.size(), 1u);
  EXPECT_EQ(reply.events[0].attendees[0].email, "Me@Example.org");  // the user's entry as written
  EXPECT_EQ(reply.events[0].attendees[0].partstat, PartStat::Declined);

  const Invite row = invite_row(id);
  EXPECT_EQ(row.state, "responded");
  EXPECT_EQ(row.responded, std::optional<std::string>("DECLINED"));
  // The search by UID covers every calendar, so a copy made anywhere would show.
  auto same_uid = store().objects_by_uid("d@x");
  ASSERT_TRUE(same_uid);
  EXPECT_TRUE(same_uid->empty());
  EXPECT_EQ(journal_rows(), 0);
}

// A given target wins over the default calendar, which is used only when no target is named.
// Unlike a decline, accepting leaves a copy that awaits its push, besides the reply.
TEST_F(RespondTest, AcceptingCopiesTheEventIntoTheChosenOrTheDefaultCalendar) {
  ASSERT_TRUE(store().set_setting("default_calendar", "dav:1"));
  struct Case {
    const char* uid;
    std::optional<std::string> target;
    const char* lands_in;
  };
  const Case cases[] = {{"t@x", "dav:2", "dav:2"}, {"u@x", std::nullopt, "dav:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    const std::string id = kept_invitation(c.uid);
    auto outcome = respond("inv:" + id, PartStat::Accepted, c.target);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_FALSE(outcome->viaProvider);
    EXPECT_TRUE(outcome->replyIcs);

    auto same_uid = store().objects_by_uid(c.uid);
    ASSERT_TRUE(same_uid);
    // Exactly one copy: with a target, none may land in the default calendar too.
    ASSERT_EQ(same_uid->size(), 1u);
    EXPECT_EQ((*same_uid)[0].calendar_id, c.lands_in);
    EXPECT_TRUE((*same_uid)[0].dirty);
    VCalendar copy = parse((*same_uid)[0].ics);
    EXPECT_EQ(copy.method, std::nullopt);  // a calendar object, not a message
    EXPECT_EQ(me_in(copy.events.at(0))->partstat, PartStat::Accepted);
    EXPECT_FALSE(me_in(copy.events.at(0))->rsvp);
    EXPECT_EQ(invite_row(id).responded, std::optional<std::string>("ACCEPTED"));
  }
  // Counted after the loop: one journal row for each of the two acceptances.
  EXPECT_EQ(journal_rows(), 2);
}

// The stored event takes the answer, so the target dav:2 is ignored and no second copy appears.
// The answer travels with the event's push, which is why there is neither a reply nor an organizer
// to send it to.
TEST_F(RespondTest, AnInvitationWhoseEventIsStoredIsAnsweredThere) {
  StoredObject o = stored("dav:1", "/remote/dav:1/here.ics", invitation("here@x"), "\"e1\"");
  const std::string id = kept_invitation("here@x");
  auto outcome = respond(id, PartStat::Accepted, "dav:2");
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_TRUE(outcome->viaProvider);
  EXPECT_EQ(outcome->replyIcs, std::nullopt);
  EXPECT_EQ(outcome->organizer, std::nullopt);
  EXPECT_EQ(me_in(document("dav:1", o.remote_id).events.at(0))->partstat, PartStat::Accepted);
  EXPECT_TRUE(objects("dav:2").empty());
  EXPECT_EQ(invite_row(id).responded, std::optional<std::string>("ACCEPTED"));
}

// A subscription that stored the UID first must not make every answer
// "readonly" while a calendar of the user's holds the event too.
TEST_F(RespondTest, AnInvitationIsAnsweredInAWritableCopy) {
  struct Case {
    const char* uid;
    std::optional<std::string> target;
    const char* answered_in;
  };
  // Read-only copies are passed over. Without a target the first writable copy, dav:1, is
  // answered; a target with a writable copy wins, as for w2@x; and a read-only target, as for
  // w3@x, counts as none.
  const Case cases[] = {{"w1@x", std::nullopt, "dav:1"}, {"w2@x", "dav:2", "dav:2"}, {"w3@x", "dav:ro", "dav:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    const std::string ics = invitation(c.uid);
    const std::string name = std::string(c.uid) + ".ics";
    stored("dav:ro", "/remote/dav:ro/" + name, ics, "\"e1\"");
    stored("dav:1", "/remote/dav:1/" + name, ics, "\"e1\"");
    stored("dav:2", "/remote/dav:2/" + name, ics, "\"e1\"");
    // Guards the premise: the read-only copy has to come first in the lookup, or the test would
    // pass without the engine having to skip it.
    ASSERT_EQ(store().objects_by_uid(c.uid)->front().calendar_id, "dav:ro");
    const std::string id = kept_invitation(c.uid);
    auto outcome = respond("inv:" + id, PartStat::Accepted, c.target);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    EXPECT_TRUE(outcome->viaProvider);
    EXPECT_EQ(invite_row(id).responded, std::optional<std::string>("ACCEPTED"));
    // Checks the untouched copies as well: one answer may change and mark dirty just one of the
    // three.
    for (const char* cal : {"dav:ro", "dav:1", "dav:2"}) {
      SCOPED_TRACE(cal);
      auto o = object(cal, std::string("/remote/") + cal + "/" + name);
      ASSERT_TRUE(o);
      const bool answered = std::string_view(cal) == c.answered_in;
      EXPECT_EQ(o->dirty, answered);
      EXPECT_EQ(me_in(parse(o->ics).events.at(0))->partstat, answered ? PartStat::Accepted : PartStat::NeedsAction);
    }
  }
}

TEST_F(RespondTest, AcceptingARevisedInvitationMovesTheCopy) {
  ASSERT_TRUE(store().set_setting("default_calendar", "dav:1"));
  // The first acceptance creates the copy in dav:1 that the revision then has to find by its UID.
  ASSERT_TRUE(respond(kept_invitation("rev@x"), PartStat::Accepted));
  // The same UID with a higher SEQUENCE, moved from 1 March 09:00 to 2 March 11:00. METHOD is
  // inserted by hand because invitation() fixes the summary and start.
  std::string revised = event_ics("rev@x", "Revisión movida", "20240302T110000Z", std::string(kPeople) + "\nSEQUENCE:1");
  revised.insert(revised.find("BEGIN:VEVENT"), "METHOD:REQUEST\r\n");
  auto preview = engine().import_ics(revised, "file");
  ASSERT_TRUE(preview && preview->inviteId);

  // The copy takes start, summary and sequence from the revised invitation together with the
  // answer; changing only PARTSTAT would leave the meeting at its old time.
  auto outcome = respond(*preview->inviteId, PartStat::Accepted);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  auto copies = *store().objects_by_uid("rev@x");
  ASSERT_EQ(copies.size(), 1u);
  VCalendar copy = parse(copies[0].ics);
  ASSERT_EQ(copy.events.size(), 1u);
  EXPECT_EQ(copy.events[0].start.ical_value(), "20240302T110000Z");
  EXPECT_EQ(copy.events[0].summary, "Revisión movida");
  EXPECT_EQ(copy.events[0].sequence, 1);
  EXPECT_EQ(me_in(copy.events[0])->partstat, PartStat::Accepted);
  EXPECT_EQ(copy.method, std::nullopt);
  EXPECT_TRUE(copies[0].dirty);
  EXPECT_EQ(invite_row(*preview->inviteId).responded, std::optional<std::string>("ACCEPTED"));
}

// The invitation may be marked only once the copy has succeeded. Marked earlier, it would count as
// answered with no event in any calendar.
TEST_F(RespondTest, AFailedCopyLeavesTheInvitationUnanswered) {
  const std::string id = kept_invitation("f@x");
  caldav_->fail_construction(CoreError::message("sin proveedor"));
  auto outcome = respond(id, PartStat::Accepted, "dav:1");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().full_text(), "sin proveedor");
  EXPECT_EQ(invite_row(id).state, "pending");
  EXPECT_TRUE(objects("dav:1").empty());

  // A target that does not exist fails with an error of its own and again leaves the invitation
  // open to another try.
  auto missing = respond(id, PartStat::Accepted, "dav:nada");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "calendario dav:nada no existe");
  EXPECT_EQ(invite_row(id).state, "pending");
}

}  // namespace
