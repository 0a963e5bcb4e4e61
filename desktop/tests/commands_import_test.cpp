// The import, export, calendar and invitation commands driven as the page
// drives them, over a real engine and store, with files in a temporary
// home folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "commands/import_commands.h"
#include "commands_fixture.h"
#include "commands/ics_file.h"

namespace {

using commands_test::CommandsTest;
using commands_test::kLocalChange;
using nlohmann::json;

// Drives each command by name and compares two things: what it answers and what it announced,
// which piles up in calls(). Events travel from an iCalendar text through preview(), whose drafts
// each carry a source, into import_add, and come back from the store through listed() or the
// instances command. Since calls() only grows, a test clears it just before the step whose
// announcements it compares. The invitation tests build on the import fixture and add the user's
// own address, by which an attendee is recognised as the user.
const std::string kImportChanged = R"(emit changed {"why":"import"})";

// The events are pasted in as they come, so each must already end in CRLF or END:VCALENDAR would
// join its last line. No METHOD is written, so kInvite below comes to be an invitation without
// one.
std::string calendar_of(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Otro//Otro//ES\r\n" + events + "END:VCALENDAR\r\n";
}

// The start goes in raw, so it has to be in iCalendar's compact form, such as 20260106T090000Z.
// The length comes from DURATION, not DTEND: that start gives an event from 09:00 to 10:00, which
// the window bounds of the last test count on.
std::string single(const std::string& uid, const std::string& summary, const std::string& start) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
         "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
}

// A daily series of five with the second occurrence excluded, an extra
// date, the third moved to the afternoon and the fourth cancelled; with an
// attendee's answer and a property no one here knows.
const std::string kSeries = calendar_of(
    "BEGIN:VEVENT\r\nUID:serie-1@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART:20260105T090000Z\r\nDTEND:20260105T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"
    "EXDATE:20260106T090000Z\r\nRDATE:20260110T090000Z\r\nSUMMARY:Serie\r\n"
    "ORGANIZER;CN=Org:mailto:org@example.org\r\nATTENDEE;PARTSTAT=ACCEPTED;CN=Bea:mailto:bea@example.org\r\n"
    "X-OTRO-PROPIEDAD:se conserva\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie-1@example.org\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20260107T090000Z\r\n"
    "DTSTART:20260107T150000Z\r\nDTEND:20260107T160000Z\r\nSUMMARY:Serie movida\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie-1@example.org\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID:20260108T090000Z\r\n"
    "DTSTART:20260108T090000Z\r\nDTEND:20260108T100000Z\r\nSTATUS:CANCELLED\r\nSUMMARY:Serie\r\nEND:VEVENT\r\n");

// Gives every test an engine of its own from CommandsTest, plus a home folder where exported files
// can land. InviteCommands derives from it, so whatever SetUp prepares here holds for the
// invitations too.
class ImportCommands : public CommandsTest {
 protected:
  // Both variables are needed: by the XDG convention a user-dirs.dirs under the configuration
  // folder may name another download folder, and the one of whoever runs the tests must not send
  // exports there. They last for the process, and each test's SetUp writes them again with its own
  // folder.
  void SetUp() override {
    CommandsTest::SetUp();
    // The download folder of export_event: Downloads in this home.
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
  }

  // Checks with EXPECT because gtest's ASSERT macros return nothing and so cannot stand in a
  // function that gives back a value. Each call also announces one import change, so a test that
  // compares calls() afterwards has to clear it first.
  json preview(const std::string& text) {
    auto out = call("import_ics_text", {{"text", text}, {"source", "file"}});
    EXPECT_TRUE(out.ok()) << out.error();
    return out.value();
  }
  // "start summary status" of each occurrence of the calendar in the week
  // from 2026-01-05.
  std::vector<std::string> listed(const std::string& calendar_id) {
    std::vector<std::string> out;
    // The bounds carry milliseconds, the form JavaScript's toISOString gives a date. The end is
    // exclusive, so the window covers the 5th to the 11th whole.
    const json list = call("instances", {{"from", "2026-01-05T00:00:00.000Z"}, {"to", "2026-01-12T00:00:00.000Z"}}).value();
    for (const json& i : list) {
      // instances answers for all the calendars together; without this, a reference calendar and
      // the one imported into would be mixed in one list.
      if (i["calendarId"] != calendar_id) continue;
      // A null status becomes "-", so one text compares time, title and status at once. The order
      // is the one of the answer, which means that the expected lists fix the order too.
      out.push_back(i["start"].get<std::string>() + " " + i["summary"].get<std::string>() + " " +
                    (i["status"].is_null() ? "-" : i["status"].get<std::string>()));
    }
    return out;
  }
  // The ASSERT ends only this helper, not the test that called it. The id serves as remote_id and
  // name as well, so a test needs to choose one text only.
  void add_calendar(const std::string& id, bool readonly = false) {
    Calendar c;
    c.id = id;
    c.account_id = "local";
    c.remote_id = id;
    c.name = id;
    c.readonly = readonly;
    ASSERT_TRUE(engine().store().put_calendar(c));
  }

  // gtest builds a new fixture object for each test, so each one has a TempDir of its own, already
  // built when SetUp reads its path.
  TempDir home_;
};

// A preview must only announce itself: the events wait outside the store until import_add names
// them, which is why the calendar is still empty after it.
TEST_F(ImportCommands, ImportTextClassifiesAndSaysImportOnly) {
  const json p = preview(calendar_of(single("a@x", "Uno", "20260106T090000Z") + single("b@x", "Dos", "20260107T090000Z")));
  EXPECT_EQ(p["kind"], "events");
  EXPECT_EQ(p["count"], 2);
  EXPECT_TRUE(p["inviteId"].is_null());
  EXPECT_EQ(p["setAside"], 0);
  EXPECT_EQ(p["damaged"], json::array());
  ASSERT_EQ(p["events"].size(), 2u);
  EXPECT_EQ(p["events"][0]["summary"], "Uno");
  EXPECT_EQ(p["events"][0]["calendarId"], "local:personal");
  EXPECT_TRUE(p["events"][0]["source"].is_string());
  // import_add goes by the source to find the event a draft was made from, so two drafts sharing
  // one could bring in the same event twice.
  EXPECT_NE(p["events"][0]["source"], p["events"][1]["source"]);
  EXPECT_EQ(calls(), std::vector<std::string>{kImportChanged});  // no agenda refresh, no wake-up
  EXPECT_EQ(listed("local:personal"), std::vector<std::string>{});  // nothing stored yet
  // The preview is a generic record, its keys sorted; its drafts keep their own order.
  const auto sent =
      call("import_ics_text", {{"text", calendar_of(single("a@x", "Uno", "20260106T090000Z"))}, {"source", "file"}})
          .sent();
  EXPECT_EQ(commands_test::keys(sent),
            (std::vector<std::string>{"count", "damaged", "events", "inviteId", "kind", "setAside"}));
  EXPECT_EQ(commands_test::keys(sent["events"][0]),
            (std::vector<std::string>{"calendarId", "summary", "location", "description", "allDay", "start", "end",
                                      "tzid", "rrule", "alarms", "attendees", "free", "source"}));

  // Two previews have announced by now; the refusal after this has to add nothing to an empty
  // list.
  calls().clear();
  auto bad = call("import_ics_text", {{"text", "hola"}, {"source", "file"}});
  // rfind from position 0 can match only at the very start, so a result of 0 means "begins with".
  // What the parser says after the colon is left open.
  EXPECT_EQ(bad.error().rfind("el fichero no es un calendario: ", 0), 0u) << bad.error();
  EXPECT_TRUE(calls().empty());
}

TEST_F(ImportCommands, ImportFileLimitsDecodingAndErrors) {
  // Makes a file of an exact size without writing its content: resize_file extends the empty file
  // with zero bytes. The stream is closed first so that the file exists by then.
  const auto sized = [&](const char* name, std::uintmax_t size) {
    const auto path = home_.path() / name;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
    return path.string();
  };
  // One byte over the limit is refused unread; at the limit the file is read
  // (and, being all zeros, is no calendar).
  EXPECT_EQ(call("import_ics_file", {{"path", sized("big.ics", ics_file::kMaxBytes + 1)}}).error(),
            "too_big");
  EXPECT_EQ(call("import_ics_file", {{"path", sized("edge.ics", ics_file::kMaxBytes)}})
                .error()
                .rfind("el fichero no es un calendario", 0),
            0u);
  // The text is the system's own for a missing file, handed on with no words added.
  EXPECT_EQ(call("import_ics_file", {{"path", (home_.path() / "no.ics").string()}}).error(),
            "No such file or directory");
  // Three refusals, three different causes, and none may announce a change.
  EXPECT_TRUE(calls().empty());

  const auto latin1 = home_.path() / "latin1.ics";
  // The byte E9 is é in Latin-1 but stands for no complete character in UTF-8. The file must be
  // accepted all the same, with that byte turned into one U+FFFD, rather than refused for a single
  // bad letter. Binary mode keeps the CRLFs as written.
  std::ofstream(latin1, std::ios::binary) << calendar_of(single("l@x", "Caf\xE9", "20260106T090000Z"));
  auto out = call("import_ics_file", {{"path", latin1.string()}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["events"][0]["summary"], "Caf\uFFFD");
  EXPECT_EQ(calls(), std::vector<std::string>{kImportChanged});
}

// What the import creates for an untouched draft is the object the file
// gave: its occurrences, overrides and properties, not just the master's
// times and rule.
TEST_F(ImportCommands, AnUntouchedDraftBringsTheWholeSeries) {
  // The same text stored directly, as the reference to compare with.
  add_calendar("local:ref");
  ASSERT_TRUE(engine().store().put_object("local:ref", "ref", std::nullopt, kSeries, Dirty::no));
  // The 6th excluded, the 7th moved, the 8th cancelled (not shown), the 10th added.
  const std::vector<std::string> source = {"2026-01-05T09:00:00Z Serie -", "2026-01-07T15:00:00Z Serie movida -",
                                           "2026-01-09T09:00:00Z Serie -", "2026-01-10T09:00:00Z Serie -"};
  // Proves the reference before the import is measured against it. COUNT=5 counts the excluded 6th
  // as well, so the rule ends on the 9th and does not run on to make up for it; five less two plus
  // the extra date leaves four.
  ASSERT_EQ(listed("local:ref"), source);

  const json p = preview(kSeries);
  // The three VEVENTs share a UID, so the master and its two overrides make one draft, not three.
  ASSERT_EQ(p["events"].size(), 1u);
  calls().clear();
  auto added = call("import_add", {{"drafts", p["events"]}, {"calendarId", "local:personal"}});
  ASSERT_TRUE(added.ok()) << added.error();
  // The answer counts drafts brought in, so a series of several occurrences is 1.
  EXPECT_EQ(added.value(), 1);
  // Here the store does change, so the full set of local announcements is due, where the preview
  // gave only its own.
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(listed("local:personal"), source);

  // Exported, the file holds what was imported.
  const json one = call("instances", {{"from", "2026-01-05T00:00:00Z"}, {"to", "2026-01-06T00:00:00Z"}}).value();
  // The reference calendar holds the same occurrence on the 5th, so taking the first one found
  // could export the object that was never imported.
  const auto personal = std::find_if(one.begin(), one.end(), [](const json& i) { return i["calendarId"] == "local:personal"; });
  ASSERT_NE(personal, one.end());
  auto exported = call("export_event", {{"objectId", (*personal)["objectId"]}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported.value(), (home_.path() / "Downloads" / "serie-1exampleorg.ics").string());
  std::ifstream in(exported.value().get<std::string>(), std::ios::binary);
  // The parentheses around the first iterator keep the line from being read as the declaration of
  // a function. The stream is binary so that the text arrives with its line ends untouched.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Except for the attendee's answer, a draft has no field for these, so finding them shows that
  // the file's own object was stored and not one rebuilt from the draft.
  for (const char* kept : {"UID:serie-1@example.org", "EXDATE:20260106T090000Z", "RDATE:20260110T090000Z",
                           "RECURRENCE-ID:20260107T090000Z", "STATUS:CANCELLED", "PARTSTAT=ACCEPTED",
                           "X-OTRO-PROPIEDAD:se conserva"}) {
    EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
  }
  // A METHOD would turn the file into a scheduling message, such as a request or a reply; an
  // exported event is plain calendar data.
  EXPECT_EQ(written.find("METHOD"), std::string::npos);

  // Imported again into the same calendar: a copy of its own, with a UID of its own.
  ASSERT_TRUE(call("import_add", {{"drafts", preview(kSeries)["events"]}, {"calendarId", "local:personal"}}).ok());
  // Twice four is eight: had the second import replaced the first, four would be listed.
  EXPECT_EQ(listed("local:personal").size(), 2 * source.size());
}

// The draft is compared with the event kept under its source, and only the fields that differ are
// written. Here these are the title and the alarms; the exclusion, the extra date and the
// overrides have to come through as the file had them.
TEST_F(ImportCommands, AChangedDraftAppliesOnlyWhatChanged) {
  json draft = preview(kSeries)["events"][0];
  draft["summary"] = "Serie renombrada";
  draft["alarms"] = json::array({15});
  ASSERT_TRUE(call("import_add", {{"drafts", {draft}}, {"calendarId", "local:personal"}}).ok());
  // The occurrence moved to the 7th has a SUMMARY of its own, so it keeps "Serie movida" while
  // those that take their title from the master are renamed. The 6th and the 8th stay out.
  EXPECT_EQ(listed("local:personal"),
            (std::vector<std::string>{"2026-01-05T09:00:00Z Serie renombrada -", "2026-01-07T15:00:00Z Serie movida -",
                                      "2026-01-09T09:00:00Z Serie renombrada -", "2026-01-10T09:00:00Z Serie renombrada -"}));
  // Only one calendar holds events here, so the first instance of the 5th is the imported one.
  const json first = call("instances", {{"from", "2026-01-05T00:00:00Z"}, {"to", "2026-01-06T00:00:00Z"}}).value()[0];
  EXPECT_TRUE(first["hasAlarm"].get<bool>());
  EXPECT_EQ(first["attendees"], 1);  // the file's attendee stays, answer and all
  EXPECT_EQ(first["accepted"], 1);
}

TEST_F(ImportCommands, ADraftWithoutAKeptSourceIsCreatedFromTheDraft) {
  json draft = preview(kSeries)["events"][0];
  // The draft still has its good source at this point, so the unknown calendar is the one reason
  // for the refusal.
  EXPECT_EQ(call("import_add", {{"drafts", {draft}}, {"calendarId", "local:nadie"}}).error(),
            "calendario local:nadie no existe");
  draft["source"] = "123";  // names nothing this process kept
  ASSERT_TRUE(call("import_add", {{"drafts", {draft}}, {"calendarId", "local:personal"}}).ok());
  // The rule alone: five at 09:00, none excluded, moved or cancelled.
  EXPECT_EQ(listed("local:personal").size(), 5u);
  // The 6th is back, though the file excluded it: a draft carries the rule but not the exclusions,
  // so without the source they are lost.
  EXPECT_EQ(listed("local:personal")[1], "2026-01-06T09:00:00Z Serie -");
}

// Drafts are created one after another and stay created when a later one fails. The caller
// therefore needs the count of those already in, or trying again would store them twice.
TEST_F(ImportCommands, ImportAddStoppedPartWayAnnouncesWhatItCreatedAndSaysHowMany) {
  const json p = preview(calendar_of(single("a@x", "Uno", "20260106T090000Z") + single("b@x", "Dos", "20260107T090000Z") +
                                     single("c@x", "Tres", "20260108T090000Z")));
  json drafts = p["events"];
  // The break would put a second property into the stored text, so the value has to be refused
  // rather than written as it is. Being the second of three, it leaves one draft before it and one
  // after it that must not be reached.
  drafts[1]["rrule"] = "FREQ=DAILY\r\nX-INYECTADA:1";  // refused: a raw field with a line break
  calls().clear();
  auto out = call("import_add", {{"drafts", drafts}, {"calendarId", "local:personal"}});
  ASSERT_FALSE(out.ok());
  // The first draft is in, shown and pushed; the answer names how many of
  // the list's first drafts are, ahead of the failure's text.
  EXPECT_EQ(out.error().rfind("1|", 0), 0u) << out.error();
  // "1|" is two characters long, so a longer answer means that the reason of the failure follows
  // the count.
  EXPECT_GT(out.error().size(), 2u);
  // The command failed, yet the store changed, so the announcements are those of a success.
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(listed("local:personal"), std::vector<std::string>{"2026-01-06T09:00:00Z Uno -"});

  // The preview sends only what is not in yet: nothing is stored twice.
  calls().clear();
  // With the first draft gone, "Dos" moves to index 0, and the next line takes the refused rule
  // away from that same draft. What remains is "Dos" and "Tres", neither of which was stored.
  drafts.erase(drafts.begin());
  drafts[0]["rrule"] = nullptr;
  ASSERT_TRUE(call("import_add", {{"drafts", drafts}, {"calendarId", "local:personal"}}).ok());
  EXPECT_EQ(listed("local:personal"),
            (std::vector<std::string>{"2026-01-06T09:00:00Z Uno -", "2026-01-07T09:00:00Z Dos -",
                                      "2026-01-08T09:00:00Z Tres -"}));

  // A failure before anything was created is the bare text, announced nowhere.
  calls().clear();
  add_calendar("local:ro", true);
  // These are the drafts as the preview gave them, without the bad rule, so only the read-only
  // calendar can be the cause.
  EXPECT_EQ(call("import_add", {{"drafts", p["events"]}, {"calendarId", "local:ro"}}).error(), "readonly");
  EXPECT_TRUE(calls().empty());
  drafts[0]["rrule"] = "FREQ=DAILY\r\nX-INYECTADA:1";
  // Now the bad draft is the first one. Nothing was created before it, and the answer must not say
  // "0|" but leave the count out.
  EXPECT_EQ(call("import_add", {{"drafts", drafts}, {"calendarId", "local:personal"}}).error().find('|'),
            std::string::npos);
  EXPECT_TRUE(calls().empty());

  // An empty list is no error: it answers 0 and still announces a change, though nothing was
  // stored.
  auto none = call("import_add", {{"drafts", json::array()}, {"calendarId", "local:personal"}});
  EXPECT_EQ(none.value(), 0);
  EXPECT_EQ(calls(), kLocalChange);
}

// Characters other than ASCII letters, digits and hyphens are dropped, not replaced: "Año-2026_x"
// loses the ñ and the underscore and gives "Ao-2026x". When nothing is left the name is "evento",
// and sixty letters are cut to forty, the extension not counted.
TEST(ExportFileName, KeepsLettersDigitsAndHyphens) {
  struct Case {
    std::string uid, name;
  };
  const Case cases[] = {
      {"ab@cd.", "abcd.ics"},
      {"@@.__", "evento.ics"},
      {"", "evento.ics"},
      {"Año-2026_x", "Ao-2026x.ics"},
      {std::string(60, 'z'), std::string(40, 'z') + ".ics"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::transfer::export_file_name(c.uid), c.name) << c.uid;
}

// The UID e@x gives ex.ics, so a file of that name is put in place before the export. The object
// comes from a real import because export_event reads it from the store by its id.
TEST_F(ImportCommands, ExportReplacesTheEarlierFileAndRefusesAMissingObject) {
  ASSERT_TRUE(call("import_add", {{"drafts", preview(calendar_of(single("e@x", "Exp", "20260106T090000Z")))["events"]},
                                  {"calendarId", "local:personal"}})
                  .ok());
  const json i = call("instances", {{"from", "2026-01-05T00:00:00Z"}, {"to", "2026-01-12T00:00:00Z"}}).value()[0];
  const auto path = home_.path() / "Downloads" / "ex.ics";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "viejo";
  auto out = call("export_event", {{"objectId", i["objectId"]}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), path.string());
  std::ifstream in(path);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared, so nothing of "viejo" may remain, and the export must be what the
  // store holds, byte for byte.
  EXPECT_EQ(written, engine().store().object_by_id(i["objectId"].get<std::int64_t>()).value()->ics);
  EXPECT_EQ(call("export_event", {{"objectId", 99999}}).error(), "no existe");
}

// An unknown ink refuses the whole patch, while a value of the wrong type or a blank name is
// passed over and the rest accepted. Either way the calendar is never left half changed.
TEST_F(ImportCommands, CalendarUpdateTakesOnlyPaletteInksAndSavesWhole) {
  add_calendar("local:cal");
  // Reads the row again at each use, so the checks see what was saved and not an earlier copy.
  const auto stored = [&] { return *engine().store().calendar("local:cal").value(); };
  struct Case {
    const char* name;
    json patch;
    std::string error;  // empty: accepted
    std::string ink, title;
    bool enabled;
  };
  // The cases run in order on one calendar, and each expects what the one before it left:
  // "disabled" turns enabled to false, and so it stays in the rows after it. Moving a row means
  // working out the expected values again. In the row with the bad ink, "Otro" is a good name, yet
  // "Trabajo" has to remain.
  const Case cases[] = {
      {"ink and name", {{"ink", "rojo"}, {"name", "  Trabajo "}}, "", "rojo", "Trabajo", true},
      {"blank name", {{"name", "   "}}, "", "rojo", "Trabajo", true},
      {"enabled as text", {{"enabled", "no"}}, "", "rojo", "Trabajo", true},
      {"disabled", {{"enabled", false}}, "", "rojo", "Trabajo", false},
      {"not an object", json::array({1}), "", "rojo", "Trabajo", false},
      {"ink outside the palette",
       {{"ink", "x;--a:url(x)"}, {"name", "Otro"}},
       "tinta desconocida: x;--a:url(x)",
       "rojo",
       "Trabajo",
       false},
      {"palette word in upper case", {{"ink", "ROJO"}}, "tinta desconocida: ROJO", "rojo", "Trabajo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls().clear();
    auto out = call("calendar_update", {{"id", "local:cal"}, {"patch", c.patch}});
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok()) << out.error();
      // Holds also for the accepted patches that change nothing, such as the blank name.
      EXPECT_EQ(calls(), kLocalChange);
    } else {
      EXPECT_EQ(out.error(), c.error);
      EXPECT_TRUE(calls().empty());
    }
    EXPECT_EQ(stored().ink, c.ink);
    EXPECT_EQ(stored().name, c.title);
    EXPECT_EQ(stored().enabled, c.enabled);
  }
  // An empty patch would be accepted for a calendar that exists, so the refusal comes from the id
  // alone.
  EXPECT_EQ(call("calendar_update", {{"id", "nadie"}, {"patch", json::object()}}).error(), "no existe");
}

TEST_F(ImportCommands, AddLocalCalendarTakesFreeInksAndFreeIds) {
  std::vector<std::string> ids;
  // The first name has spaces around it to be trimmed; the other two are the same hundred letters,
  // to be cut, and show that equal names still get ids of their own.
  for (int i = 0; i < 3; ++i) {
    auto out = call("add_local_calendar", {{"name", i == 0 ? "  Casa  " : std::string(100, 'n')}});
    ASSERT_TRUE(out.ok()) << out.error();
    ids.push_back(out.value());
    // regex_match has to cover the whole text, so a longer or shorter id fails as well as one with
    // other characters.
    EXPECT_TRUE(std::regex_match(ids.back(), std::regex("local:[0-9a-f]{12}"))) << ids.back();
  }
  // The list is not cleared between the calls, so it holds one full set of announcements for each
  // calendar added.
  EXPECT_EQ(calls().size(), 3 * kLocalChange.size());
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  const auto row = [&](const std::string& id) { return *engine().store().calendar(id).value(); };
  // From the palette's third entry on, passing over the inks in use: the
  // built-in calendar shows "verde", so the first added does not.
  ASSERT_EQ(row("local:personal").ink, "verde");
  EXPECT_EQ(row(ids[0]).ink, "ambar");
  EXPECT_EQ(row(ids[1]).ink, "rojo");
  EXPECT_EQ(row(ids[2]).ink, "magenta");
  EXPECT_EQ(row(ids[0]).name, "Casa");
  // A hundred letters come back as eighty: a name too long is cut, not refused.
  EXPECT_EQ(row(ids[1]).name, std::string(80, 'n'));
  EXPECT_EQ(row(ids[0]).position, 1);
  // No server has named a local calendar, so its remote_id repeats its id.
  EXPECT_EQ(row(ids[0]).remote_id, ids[0]);
  EXPECT_FALSE(row(ids[0]).is_default);
}

// ---- invitations ----

const std::string kInvite = calendar_of(
    "BEGIN:VEVENT\r\nUID:inv-1@example.org\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20300107T100000Z\r\n"
    "DTEND:20300107T110000Z\r\nSUMMARY:Comité\r\nORGANIZER;CN=Org:mailto:org@example.org\r\n"
    "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:yo@example.org\r\nEND:VEVENT\r\n");

// The address set here is the one of kInvite's attendee, and through it the commands know which
// answer is the user's. It is stored before any test previews the text, because the kind is
// decided then.
class InviteCommands : public ImportCommands {
 protected:
  void SetUp() override {
    ImportCommands::SetUp();
    ::setenv("OSTREL_LINK_DIR", (home_.path() / "link").c_str(), 1);  // no suite applications
    ASSERT_TRUE(engine().store().set_setting("identities", "yo@example.org"));
  }
  // The environment belongs to the process, so without this the tests that run later would keep
  // looking in this test's folder.
  void TearDown() override { ::unsetenv("OSTREL_LINK_DIR"); }
};

// Follows one invitation all the way: previewed, listed as pending, answered, found in the
// calendar, and answered again from there. Each step takes its id from the one before.
TEST_F(InviteCommands, AStoredInvitationIsListedAnsweredAndCopied) {
  const json p = preview(kInvite);
  ASSERT_EQ(p["kind"], "invite");
  const std::string id = p["inviteId"];
  auto listed_now = call("invitations", {{"includeAnswered", false}});
  ASSERT_TRUE(listed_now.ok()) << listed_now.error();
  ASSERT_EQ(listed_now.value().size(), 1u);
  const json v = listed_now.value()[0];
  // The preview gives the bare id and the list puts "inv:" in front of it. respond is called below
  // with the bare one.
  EXPECT_EQ(v["id"], "inv:" + id);
  EXPECT_EQ(v["state"], "pending");
  EXPECT_EQ(v["myPartstat"], "needs-action");
  EXPECT_EQ(v["organizer"], (json{{"email", "org@example.org"}, {"name", "Org"}}));
  EXPECT_TRUE(v["calendarId"].is_null());
  // Pins the number of keys, so a field added to the record or lost from it is noticed here even
  // if no line above names it.
  EXPECT_EQ(v.size(), 14u);

  calls().clear();
  auto answered = call("respond", {{"inviteId", id}, {"partstat", "accepted"}, {"comment", " Allí estaré "}, {"addTo", nullptr}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  const json outcome = answered.value()["outcome"];
  // False means that no provider carries the answer to the organizer, so the reply's text comes
  // back along with the address it is for.
  EXPECT_EQ(outcome["viaProvider"], false);
  EXPECT_EQ(outcome["organizer"], "org@example.org");
  EXPECT_EQ(outcome["summary"], "Comité");
  const std::string reply = outcome["replyIcs"];
  EXPECT_NE(reply.find("METHOD:REPLY"), std::string::npos);
  EXPECT_NE(reply.find("PARTSTAT=ACCEPTED"), std::string::npos);
  // The comment was sent with a space at each end; one left in front would come between the colon
  // and the text, and this would not match.
  EXPECT_NE(reply.find("COMMENT:Allí estaré"), std::string::npos);
  // The link folder named in SetUp was never filled, so no mail application is found in it.
  EXPECT_EQ(answered.value()["mailInstalled"], false);
  EXPECT_EQ(calls(), kLocalChange);

  // An answered invitation leaves the pending list but is kept, as the next call shows by asking
  // for the answered ones too.
  EXPECT_EQ(call("invitations", {{"includeAnswered", false}}).value(), json::array());
  const json all = call("invitations", {{"includeAnswered", true}}).value();
  ASSERT_FALSE(all.empty());
  const json copy = call("instances", {{"from", "2030-01-07T00:00:00Z"}, {"to", "2030-01-08T00:00:00Z"}}).value();
  // addTo was null, and still the event is in a calendar, carrying the answer just given.
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0]["myPartstat"], "accepted");

  // Answering the stored event itself, as the popover does.
  calls().clear();
  auto again = call("respond_event", {{"objectId", copy[0]["objectId"]}, {"rid", nullptr}, {"partstat", "tentative"}});
  ASSERT_TRUE(again.ok()) << again.error();
  // Unlike the first answer, this one brings no reply for the page to send: viaProvider is true,
  // and both the organizer and the text are null.
  EXPECT_EQ(again.value(), (json{{"organizer", nullptr}, {"replyIcs", nullptr}, {"summary", "Comité"}, {"viaProvider", true}}));
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(call("instances", {{"from", "2030-01-07T00:00:00Z"}, {"to", "2030-01-08T00:00:00Z"}}).value()[0]["myPartstat"],
            "tentative");
}

// The refusals come from different depths: a missing key or a bad value is caught while the
// arguments are read, an unknown id when it is looked up. None of them may announce anything.
TEST_F(InviteCommands, ErrorsOfTheAnswersAndDismissal) {
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::string error;
  };
  // An empty error means that the command must fail but its wording is not fixed. The upper-case
  // answer and the flag sent as text are there to show that values are not bent into shape.
  const Case cases[] = {
      {"unknown invitation", "respond", {{"inviteId", "inv:nope"}, {"partstat", "accepted"}, {"comment", ""}},
       "invitación no encontrada"},
      {"comment missing", "respond", {{"inviteId", "inv:nope"}, {"partstat", "accepted"}},
       "command respond missing required key comment"},
      {"upper-case answer", "respond", {{"inviteId", "x"}, {"partstat", "ACCEPTED"}, {"comment", ""}}, ""},
      {"unknown object", "respond_event", {{"objectId", 4242}, {"partstat", "declined"}}, "evento no encontrado"},
      {"flag as text", "invitations", {{"includeAnswered", "sí"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = call(c.command, c.args);
    EXPECT_FALSE(out.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(out.error(), c.error);
    }
  }
  EXPECT_TRUE(calls().empty());

  // Dismissing what is not kept changes nothing, and still says so.
  auto dismissed = call("dismiss_invite", {{"inviteId", "obj:1:"}});
  ASSERT_TRUE(dismissed.ok()) << dismissed.error();
  EXPECT_EQ(calls(), kLocalChange);

  const json p = preview(kInvite);
  calls().clear();
  // Here the id goes with its "inv:" prefix, the form the list gives it in.
  ASSERT_TRUE(call("dismiss_invite", {{"inviteId", "inv:" + p["inviteId"].get<std::string>()}}).ok());
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(call("invitations", {{"includeAnswered", false}}).value(), json::array());
  // Dismissing hides the invitation from the pending list without deleting it, so asking for the
  // answered ones still finds it.
  EXPECT_EQ(call("invitations", {{"includeAnswered", true}}).value().size(), 1u);
}

// ---- windows with fractions of a second ----

TEST_F(ImportCommands, InstancesKeepsSubSecondBoundsExact) {
  // The event runs from 09:00 to 10:00. It is in a window when it starts before the window's end
  // and ends after the window's start, both strictly.
  ASSERT_TRUE(call("import_add", {{"drafts", preview(calendar_of(single("f@x", "Nueve", "20260106T090000Z")))["events"]},
                                  {"calendarId", "local:personal"}})
                  .ok());
  struct Case {
    const char *from, *to;
    std::size_t found;
  };
  // The fractions decide the results: cut to whole seconds, an end of 09:00:00.500 would equal the
  // event's start and lose it, and a start of 09:59:59.999 rounded up to 10:00 would lose it as
  // well.
  const Case cases[] = {
      {"2026-01-06T08:00:00.000Z", "2026-01-06T09:00:00.500Z", 1},  // starts within the last half second
      {"2026-01-06T08:00:00.000Z", "2026-01-06T09:00:00.000Z", 0},  // the end is not in the window
      {"2026-01-06T08:00:00Z", "2026-01-06T09:00:00.000001Z", 1},
      {"2026-01-06T09:59:59.999Z", "2026-01-06T11:00:00Z", 1},      // ends after the window's start
      {"2026-01-06T10:00:00.000Z", "2026-01-06T11:00:00Z", 0},
      {"2026-01-06T10:00:00.250Z", "2026-01-06T11:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    auto out = call("instances", {{"from", c.from}, {"to", c.to}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value().size(), c.found);
  }
}

}  // namespace
