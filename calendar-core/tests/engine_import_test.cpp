// Classifying imported iCalendar texts: invitations kept once, cancellations,
// replies, drafts for the preview; and every file of python3-icalendar's
// test data imported with nothing lost.
#include "engine/engine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine_fixture.h"
#include "engine/invites.h"

namespace {

using namespace engine_test;

constexpr const char* kMe = "me@example.org";

// A calendar with one VEVENT; `people` adds ORGANIZER/ATTENDEE lines.
std::string calendar(const std::string& method, const std::string& uid, const std::string& people,
                     const std::string& start = "20240301T090000Z") {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  if (!method.empty()) s += "METHOD:" + method + "\r\n";
  s += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:" + start +
       "\r\nDURATION:PT1H\r\nSUMMARY:Reunión\r\n" + people + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  return s;
}

const std::string kFromBoss = "ORGANIZER:mailto:boss@example.org\r\n";
const std::string kFromMe = "ORGANIZER:mailto:me@example.org\r\n";
std::string me_as(const char* partstat) {
  return std::string("ATTENDEE;PARTSTAT=") + partstat + ";RSVP=TRUE:mailto:Me@Example.org\r\n";
}

class ImportTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(store().set_setting("identities", kMe));
  }

  ImportPreview import(const std::string& text, const char* source = "file") {
    auto p = engine().import_ics(text, source);
    EXPECT_TRUE(p) << p.error().full_text();
    return p ? *p : ImportPreview{};
  }

  std::vector<Invite> invites() {
    auto rows = store().invites();
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<Invite>{};
  }
};

TEST(InviteId, IsTheContentHashInLowerCaseHexWithoutLeadingZeros) {
  // Vectors from CPython's SipHash-1-3 (PYTHONHASHSEED=0) over the bytes and 0xFF.
  EXPECT_EQ(invites::invite_id("inv-1@example.org", "20240301T090000Z"), "488554f255f86245");
  EXPECT_EQ(invites::invite_id("lead-15@example.org", "20240301T090000Z"), "5673f74d8f78007");
  EXPECT_EQ(invites::invite_id("", ""), "70c23b4da06952c2");
}

TEST_F(ImportTest, ClassifiesByMethodAndTheUsersPlace) {
  struct Case {
    const char* name;
    std::string text;
    const char* kind;
  };
  const Case cases[] = {
      {"a REQUEST", calendar("REQUEST", "a@x", kFromBoss + me_as("NEEDS-ACTION")), "invite"},
      {"a REQUEST the user organised", calendar("REQUEST", "b@x", kFromMe + me_as("ACCEPTED")), "invite"},
      {"a REQUEST in any letter case", calendar("request", "c@x", kFromBoss), "invite"},
      {"PUBLISH waiting for the user", calendar("PUBLISH", "d@x", kFromBoss + me_as("NEEDS-ACTION")), "invite"},
      {"no METHOD, waiting for the user", calendar("", "e@x", kFromBoss + me_as("NEEDS-ACTION")), "invite"},
      {"PUBLISH the user accepted", calendar("PUBLISH", "f@x", kFromBoss + me_as("ACCEPTED")), "events"},
      {"PUBLISH without the user", calendar("PUBLISH", "g@x", kFromBoss), "events"},
      {"PUBLISH the user organised", calendar("PUBLISH", "h@x", kFromMe + me_as("NEEDS-ACTION")), "events"},
      {"another method", calendar("ADD", "i@x", kFromBoss + me_as("NEEDS-ACTION")), "events"},
      {"a REPLY", calendar("REPLY", "j@x", kFromMe), "reply"},
      {"a CANCEL", calendar("CANCEL", "k@x", kFromBoss), "cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPreview p = import(c.text);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.inviteId.has_value(), p.kind == "invite");
    EXPECT_EQ(p.events.size(), p.kind == "events" ? 1u : 0u);
  }
  // Only the invitations were kept; replies and cancellations store nothing.
  EXPECT_EQ(invites().size(), 5u);
  EXPECT_TRUE(objects(std::string(kLocalCalendarId)).empty());
}

TEST_F(ImportTest, AnInvitationIsKeptOnceUnderTheHashOfUidAndStart) {
  const std::string text = calendar("REQUEST", "inv-1@example.org", kFromBoss + me_as("NEEDS-ACTION"));
  ImportPreview first = import(text, "file");
  ImportPreview again = import(text, "link");
  ASSERT_EQ(first.inviteId, std::optional<std::string>("488554f255f86245"));
  EXPECT_EQ(again.inviteId, first.inviteId);

  auto rows = invites();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "488554f255f86245");
  EXPECT_EQ(rows[0].uid, "inv-1@example.org");
  EXPECT_EQ(rows[0].state, "pending");
  EXPECT_EQ(rows[0].source, "link");  // the newer reception's
  EXPECT_EQ(rows[0].responded, std::nullopt);
  auto stored = ical::parse_calendar(rows[0].ics);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->method, std::optional<std::string>("REQUEST"));
  ASSERT_EQ(stored->events.size(), 1u);
  EXPECT_EQ(stored->events[0].summary, "Reunión");
}

TEST_F(ImportTest, ASecondReceptionKeepsWhatTheUserMadeOfIt) {
  const std::string text = calendar("REQUEST", "inv-2@example.org", kFromBoss + me_as("NEEDS-ACTION"));
  const std::string id = *import(text).inviteId;
  struct Case {
    const char* state;
    std::optional<std::string> answer;
  };
  const Case cases[] = {{"responded", "ACCEPTED"}, {"dismissed", std::nullopt}, {"cancelled", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(store().set_invite_state(id, c.state, c.answer));
    import(text);
    auto rows = invites();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, c.state);
    EXPECT_EQ(rows[0].responded, c.answer);  // an answered invitation stays answered, with its answer
  }
}

TEST_F(ImportTest, TheInvitationIdUsesTheMastersStart) {
  // The override comes first in the text; the master's DTSTART names the invitation.
  const std::string text =
      "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n"
      "BEGIN:VEVENT\r\nUID:s@x\r\nRECURRENCE-ID:20240302T090000Z\r\nDTSTART:20240302T100000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:s@x\r\nDTSTART;TZID=Europe/Madrid:20240301T100000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  EXPECT_EQ(import(text).inviteId, invites::invite_id("s@x", "20240301T100000"));
}

TEST_F(ImportTest, ACancellationMarksEveryInvitationOfItsUid) {
  const std::string a1 = calendar("REQUEST", "a@x", kFromBoss, "20240301T090000Z");
  const std::string a2 = calendar("REQUEST", "a@x", kFromBoss, "20240308T090000Z");
  const std::string b = calendar("REQUEST", "b@x", kFromBoss);
  for (const auto& t : {a1, a2, b}) import(t);

  std::string cancel = calendar("CANCEL", "a@x", kFromBoss);
  // Two VEVENTs in the cancellation: the count says so.
  cancel.insert(cancel.find("END:VCALENDAR"),
                "BEGIN:VEVENT\r\nUID:a@x\r\nRECURRENCE-ID:20240308T090000Z\r\nDTSTART:20240308T090000Z\r\nEND:VEVENT\r\n");
  ImportPreview p = import(cancel);
  EXPECT_EQ(p.kind, "cancel");
  EXPECT_EQ(p.count, 2u);

  std::map<std::string, std::string> states;
  for (const Invite& i : invites()) states[i.id] = i.uid + " " + i.state;
  EXPECT_EQ(states, (std::map<std::string, std::string>{
                        {invites::invite_id("a@x", "20240301T090000Z"), "a@x cancelled"},
                        {invites::invite_id("a@x", "20240308T090000Z"), "a@x cancelled"},
                        {invites::invite_id("b@x", "20240301T090000Z"), "b@x pending"},
                    }));
}

TEST_F(ImportTest, TextThatIsNotACalendarIsRefused) {
  for (const char* text : {"hola, esto no es un calendario", "", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"}) {
    SCOPED_TRACE(text);
    auto p = engine().import_ics(text, "file");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().short_text(), "el fichero no es un calendario");
    EXPECT_NE(p.error().innermost<ical::ParseError>(), nullptr);
  }
  EXPECT_TRUE(invites().empty());
}

// A file with a VEVENT whose END is missing and a stray END still imports
// what is complete, and the preview says what was skipped.
TEST_F(ImportTest, ADamagedFileGivesWhatIsCompleteAndSaysWhatWasSkipped) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
      "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240301T090000Z\r\nSUMMARY:uno\r\n"   // no END:VEVENT
      "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240302T090000Z\r\nSUMMARY:dos\r\nEND:VEVENT\r\n"
      "END:VTODO\r\n"
      "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20240303T090000Z\r\nSUMMARY:tres\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  ImportPreview p = import(text);
  EXPECT_EQ(p.kind, "events");
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[0].summary, "dos");
  EXPECT_EQ(p.events[1].summary, "tres");
  EXPECT_EQ(p.damaged, (std::vector<std::string>{"línea 3: BEGIN:VEVENT sin END (UID a); se omite",
                                                 "línea 12: END:VTODO sin BEGIN; se ignora"}));
  EXPECT_TRUE(import(calendar("", "sound", "")).damaged.empty());
}

// A text handed over (let go once its events are read) classifies as the
// same text lent: events with repairs, an invitation that keeps the whole
// text, a cancellation.
TEST_F(ImportTest, AHandedOverTextGivesTheSamePreviewAsALentOne) {
  const std::string damaged =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
      "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240301T090000Z\r\nSUMMARY:uno\r\n"
      "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240302T090000Z\r\nSUMMARY:dos\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  const std::string cases[] = {damaged, calendar("PUBLISH", "h@x", kFromBoss),
                               calendar("REQUEST", "inv-2@example.org", kFromBoss + me_as("NEEDS-ACTION")),
                               calendar("CANCEL", "inv-2@example.org", kFromBoss)};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto handed = engine().import_ics_owned(std::string(text), "file");
    ASSERT_TRUE(handed) << handed.error().full_text();
    const std::vector<Invite> after_handed = invites();
    ImportPreview lent = import(text);
    EXPECT_EQ(handed->kind, lent.kind);
    EXPECT_EQ(handed->count, lent.count);
    EXPECT_EQ(handed->inviteId, lent.inviteId);
    EXPECT_EQ(handed->events, lent.events);
    EXPECT_EQ(handed->sources, lent.sources);
    EXPECT_EQ(handed->damaged, lent.damaged);
    EXPECT_EQ(handed->setAside, lent.setAside);
    ASSERT_EQ(after_handed.size(), invites().size());
    for (std::size_t i = 0; i < after_handed.size(); ++i) EXPECT_EQ(after_handed[i].ics, invites()[i].ics);
  }
  EXPECT_EQ(invites().size(), 1u);
}

// Unrelated VEVENTs under one UID: one is kept (highest SEQUENCE, then the
// latest LAST-MODIFIED), and the preview counts the others.
TEST_F(ImportTest, EventsSharingAUidAreCountedWhenSetAside) {
  auto event = [](const char* summary, const char* extra) {
    return std::string("BEGIN:VEVENT\r\nUID:same\r\nDTSTART:20240301T090000Z\r\nSUMMARY:") + summary + "\r\n" +
           extra + "END:VEVENT\r\n";
  };
  const std::string text = "BEGIN:VCALENDAR\r\n" + event("viejo", "SEQUENCE:1\r\n") +
                           event("nuevo", "SEQUENCE:2\r\nLAST-MODIFIED:20240101T000000Z\r\n") +
                           event("tardío", "SEQUENCE:2\r\nLAST-MODIFIED:20240201T000000Z\r\n") +
                           event("otro", "SEQUENCE:0\r\n") + "END:VCALENDAR\r\n";
  ImportPreview p = import(text);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].summary, "tardío");
  EXPECT_EQ(p.setAside, 3u);
  EXPECT_TRUE(p.damaged.empty());
}

TEST_F(ImportTest, EventsBecomeDraftsForTheDefaultCalendar) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  ASSERT_TRUE(store().set_setting("default_calendar", "dav:1"));
  const std::string text =
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\nUID:allday@x\r\nDTSTART;VALUE=DATE:20240501\r\nDTEND;VALUE=DATE:20240503\r\n"
      "SUMMARY:Feria\r\nTRANSP:TRANSPARENT\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:zoned@x\r\nDTSTART;TZID=Europe/Madrid:20240701T100000\r\nDURATION:PT90M\r\n"
      "SUMMARY:Comida\r\nLOCATION:Casa\r\nDESCRIPTION:Con todos\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
      "ATTENDEE:mailto:ana@example.org\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=END:PT5M\r\nEND:VALARM\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:utc@x\r\nDTSTART:20240301T090000Z\r\nDTEND:20240301T093000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:floating@x\r\nDTSTART:20240301T090000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:unknown-zone@x\r\nDTSTART;TZID=Mars/Olympus:20240301T090000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:override-only@x\r\nRECURRENCE-ID:20240305T090000Z\r\nDTSTART:20240305T110000Z\r\n"
      "SUMMARY:Movida\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:zoned@x\r\nRECURRENCE-ID;TZID=Europe/Madrid:20240708T100000\r\n"
      "DTSTART;TZID=Europe/Madrid:20240708T120000\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  ImportPreview p = import(text);
  ASSERT_EQ(p.kind, "events");
  EXPECT_EQ(p.inviteId, std::nullopt);
  ASSERT_EQ(p.count, 6u);  // one draft per UID, in order of first appearance
  ASSERT_EQ(p.events.size(), 6u);
  for (const EventDraft& d : p.events) EXPECT_EQ(d.calendarId, "dav:1");

  using namespace date::literals;
  using date::May;
  using date::July;
  using date::March;
  auto wall = [](date::year_month_day day, int h, int m) {
    return tz::WallTime(date::local_days(day)) + std::chrono::hours(h) + std::chrono::minutes(m);
  };

  const EventDraft& allday = p.events[0];
  EXPECT_TRUE(allday.allDay);
  EXPECT_EQ(allday.start, wall(2024_y / May / 1, 0, 0));
  EXPECT_EQ(allday.end, wall(2024_y / May / 2, 0, 0));  // the last day, inclusive
  EXPECT_EQ(allday.tzid, std::nullopt);
  EXPECT_TRUE(allday.free);
  EXPECT_EQ(allday.summary, "Feria");

  const EventDraft& zoned = p.events[1];
  EXPECT_FALSE(zoned.allDay);
  EXPECT_EQ(zoned.start, wall(2024_y / July / 1, 10, 0));
  EXPECT_EQ(zoned.end, wall(2024_y / July / 1, 11, 30));
  EXPECT_EQ(zoned.tzid, std::optional<std::string>("Europe/Madrid"));
  EXPECT_EQ(zoned.rrule, std::optional<std::string>("FREQ=WEEKLY;COUNT=3"));
  EXPECT_EQ(zoned.alarms, (std::vector<std::int64_t>{15, 60}));  // the end-related one is not offered
  EXPECT_TRUE(zoned.attendees.empty());                           // the copy is the user's own event
  EXPECT_EQ(zoned.location, "Casa");
  EXPECT_EQ(zoned.description, "Con todos");
  EXPECT_FALSE(zoned.free);

  EXPECT_EQ(p.events[2].tzid, std::optional<std::string>("UTC"));
  EXPECT_EQ(p.events[2].end, wall(2024_y / March / 1, 9, 30));
  EXPECT_EQ(p.events[3].tzid, std::nullopt);  // floating
  EXPECT_EQ(p.events[3].end, p.events[3].start);
  // A zone that does not resolve is read in the default zone, and says so.
  EXPECT_EQ(p.events[4].tzid, std::optional<std::string>(engine().zone().name()));
  EXPECT_EQ(p.events[4].start, wall(2024_y / March / 1, 9, 0));
  EXPECT_EQ(p.events[5].summary, "Movida");  // an override alone still gives its draft

  EXPECT_TRUE(invites().empty());
  EXPECT_TRUE(objects("dav:1").empty());  // a preview writes nothing
}

// ---- real-world files ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The VEVENTs of a component tree whose DTSTART the reader can use, by UID:
// what an import must account for. Read from the raw tree, not the event
// model, so an event the model or the split dropped is noticed.
std::vector<std::string> usable_event_uids(const ical::Component& c) {
  std::vector<std::string> uids;
  for (const ical::Component& child : c.children) {
    if (child.name == "VEVENT") {
      const ical::Property* start = child.find("DTSTART");
      if (start && ical::property_when(*start)) uids.push_back(child.text("UID").value_or(""));
    }
    auto inner = usable_event_uids(child);
    uids.insert(uids.end(), inner.begin(), inner.end());
  }
  return uids;
}

// import_add writes many objects in one batch, from texts it worked out
// beside the writes: each row keeps the columns its own text gives, and the
// word index takes the rows in afterwards, in the background, also when an
// earlier process left them pending.
TEST_F(ImportTest, AddedObjectsKeepTheColumnsOfTheirTextsAndReachTheWordIndex) {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Hora de la isla\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:-0130\r\nTZOFFSETTO:-0130\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  auto vevent = [&](const std::string& lines) { text += "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; };
  vevent("UID:dia\r\nDTSTART;VALUE=DATE:20240510\r\nDTEND;VALUE=DATE:20240512\r\nSUMMARY:Día de campo\r\n");
  vevent("UID:suelta\r\nDTSTART:20240511T100000\r\nDTEND:20240511T110000\r\nSUMMARY:Hora suelta\r\n");
  vevent("UID:isla\r\nDTSTART;TZID=Hora de la isla:20240512T090000\r\nDURATION:PT90M\r\n"
         "SUMMARY:Café\\, en la isla\r\n");
  vevent("UID:serie\r\nDTSTART:20240506T080000Z\r\nDTEND:20240506T090000Z\r\n"
         "RRULE:FREQ=WEEKLY;UNTIL=20240603T080000Z\r\nSUMMARY:Semanal\r\n");
  vevent("UID:serie\r\nRECURRENCE-ID:20240520T080000Z\r\nDTSTART:20240521T080000Z\r\n"
         "DTEND:20240521T090000Z\r\nSUMMARY:Semanal movida\r\n");
  vevent("UID:fechas\r\nDTSTART:20240507T120000Z\r\nDTEND:20240507T130000Z\r\n"
         "RDATE:20240614T120000Z,20240715T120000Z\r\nSUMMARY:Sueltas\r\n");
  vevent("UID:siempre\r\nDTSTART:20240508T070000Z\r\nDTEND:20240508T071500Z\r\nRRULE:FREQ=DAILY\r\n"
         "SUMMARY:Cada día\r\n");
  vevent("DTSTART:20240509T070000Z\r\nSUMMARY:Sin UID uno\r\n");
  vevent("DTSTART:20240509T080000Z\r\nSUMMARY:Sin UID dos\r\n");
  // Enough plain events for several steps of the work and of the index.
  for (int i = 0; i < 900; ++i)
    vevent(fmt::format("UID:lote-{}\r\nDTSTART:202406{:02}T{:02}0000Z\r\nSUMMARY:Lote {}\r\n", i, 1 + i % 28,
                       i % 24, i));
  text += "END:VCALENDAR\r\n";

  ImportPreview preview = import(text);
  ASSERT_EQ(preview.kind, "events");
  ASSERT_EQ(preview.events.size(), 908u);
  Engine::ImportAdded added = engine().import_add(preview.events, preview.sources, "local:personal");
  ASSERT_FALSE(added.error) << added.error->full_text();
  EXPECT_EQ(added.created, 908u);

  // The same texts written one by one, each read by the store: the columns
  // must be those the batch wrote.
  add_calendar("copia", "local");
  using Columns = std::tuple<std::string, std::string, std::int64_t, std::optional<std::int64_t>, bool>;
  auto columns = [&](const std::string& calendar_id) {
    std::map<std::string, Columns> out;  // by text
    auto conn = sqlite::Connection::open((dir_.path() / "calendar.db").string());
    EXPECT_TRUE(conn);
    if (!conn) return out;
    auto st = conn->prepare(
        "SELECT ics, uid, summary, first_start, last_end, recurring FROM objects WHERE calendar_id=?");
    EXPECT_TRUE(st);
    st->bind(1, calendar_id);
    while (*st->step())
      out[st->column_text(0)] = {st->column_text(1), st->column_text(2), st->column_int64(3),
                                 st->column_optional_int64(4), st->column_bool(5)};
    return out;
  };
  const auto imported = columns("local:personal");
  ASSERT_EQ(imported.size(), 908u);
  int n = 0;
  for (const auto& [ics, cols] : imported)
    ASSERT_TRUE(store().put_object("copia", fmt::format("copia-{}", n++), std::nullopt, ics, Dirty::no));
  EXPECT_EQ(columns("copia"), imported);

  auto expect_search_as_scan = [&](const char* stage) {
    for (const char* q : {"campo", "isla", "café, en", "movida", "sueltas", "lote 77", "lote", "sin uid", "zzz"}) {
      SCOPED_TRACE(fmt::format("{}: [{}]", stage, q));
      auto found = store().search(q, -1);
      auto scanned = store().search(q, -1, Store::Lookup::scan);
      ASSERT_TRUE(found && scanned);
      EXPECT_EQ(found->size(), scanned->size());
      for (std::size_t i = 0; i < std::min(found->size(), scanned->size()); ++i)
        EXPECT_EQ((*found)[i].id, (*scanned)[i].id);
    }
  };
  expect_search_as_scan("imported");
  engine().wait_for_text_index();
  EXPECT_EQ(*store().unindexed_rows(), 0);
  expect_search_as_scan("taken in");

  // An index made again when the file is opened starts with every row
  // pending; the engine that opens it takes them in.
  engine_.reset();
  sql("DROP TRIGGER objects_text_update;");
  open_engine();
  engine().wait_for_text_index();
  EXPECT_EQ(*store().unindexed_rows(), 0);
  expect_search_as_scan("made again");
}

TEST_F(ImportTest, EveryFileOfPythonIcalendarsTestDataImportsWithNothingLost) {
  const std::filesystem::path folder = "/usr/lib/python3/dist-packages/icalendar/tests";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is absent (python3-icalendar)";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::string text = read_file(path);
    auto recovered = ical::parse_recovering(text);
    if (!recovered) {
      // A file nothing can be read from is refused whole and said so.
      auto refused = engine().import_ics(text, "file");
      ASSERT_FALSE(refused) << recovered.error().text();
      EXPECT_EQ(refused.error().short_text(), "el fichero no es un calendario");
      continue;
    }
    // A damaged file gives what is complete in it and says what it skipped.
    const bool damaged = !ical::parse(text);
    EXPECT_EQ(damaged, !recovered->damage.empty());
    const ical::Component* tree = &recovered->root;
    const std::vector<std::string> uids = usable_event_uids(*tree);
    // Events without a UID share nothing; each is a draft of its own.
    std::set<std::string> distinct;
    std::size_t expected_drafts = 0;
    for (const std::string& uid : uids) expected_drafts += uid.empty() || distinct.insert(uid).second ? 1 : 0;

    auto p = engine().import_ics(text, "file");
    ASSERT_TRUE(p) << p.error().full_text();
    EXPECT_EQ(p->damaged, recovered->damage);
    if (p->kind == "events") {
      EXPECT_EQ(p->events.size(), expected_drafts);
      // Every usable VEVENT is in a draft's object or counted as set aside.
      auto split = VCalendar::split_by_uid_counted(ical::read_calendar(*tree));
      std::size_t kept = 0;
      for (const VCalendar& part : split.parts) kept += part.events.size();
      EXPECT_EQ(kept + split.set_aside, uids.size());
      EXPECT_EQ(p->setAside, split.set_aside);
    } else if (p->kind == "invite") {
      ASSERT_FALSE(uids.empty());
      auto rows = invites();
      auto row = std::find_if(rows.begin(), rows.end(), [&](const Invite& i) { return i.id == *p->inviteId; });
      ASSERT_NE(row, rows.end());
      auto kept = ical::parse_calendar(row->ics);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->events.size(), uids.size());  // the whole text is kept, every event in it
    } else {
      EXPECT_EQ(p->count, uids.size()) << p->kind;
    }
  }
}

}  // namespace
