// The dispatcher driven as the page drives it: command names and JSON
// arguments in, one answer out, over a real engine and store.
#include "commands/dispatcher.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "ical/document.h"

namespace {

using commands::Args;
using commands_test::CommandsTest;
using commands_test::kLocalChange;
using nlohmann::json;

// Tests the command layer from the inside out: the table of names, the decoding of JSON arguments,
// the dispatcher, and then the event commands against a real engine. Decoders are called on
// hand-built Args, while the later tests mostly go through call(), which returns the answer the
// page would get. The fixture's calls() collects announcements in order, so a test can show that a
// change is announced and that a read or a failure is not. Events are seeded through the engine or
// the store when the command under test should be the only source of announcements.
TEST(CommandTable, FortySevenNamesTwelveOfThemAsynchronous) {
  const auto table = commands::command_table();
  std::set<std::string_view> names, async;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.run == commands::Run::async) async.insert(c.name);
  }
  EXPECT_EQ(table.size(), 47u);
  EXPECT_EQ(names.size(), 47u);  // no name twice
  EXPECT_EQ(async, (std::set<std::string_view>{"update_check", "update_install", "pick_paths", "suggest_send",
                                               "add_caldav", "add_ics", "oauth_start", "set_password", "sync_now",
                                               "vault_retry", "respond", "respond_event"}));
}

// Reduces a decoded value of whatever type to text, so that one table can compare them all. The
// value itself is dropped: "ok" says only that decoding succeeded.
template <class T>
std::string outcome(const commands::Decoded<T>& d) {
  return d ? "ok" : d.error();
}

// The error text up to its first colon: where the reader's own message begins.
std::string head(const std::string& text) { return text.substr(0, text.find(':') + 1); }

// For optional values: "none", "some" or the error.
template <class T>
std::string given(const commands::Decoded<std::optional<T>>& d) {
  // Two levels are unwrapped: the outer one says whether decoding worked, the inner one whether a
  // value was given. An absent optional argument is a success that holds nothing.
  return d ? (*d ? "some" : "none") : d.error();
}

// Error texts are compared in full where the command layer words them, and only up to the first
// colon where a reader's own message follows.
TEST(ArgumentDecoding, EachTypeByItsRule) {
  const json when = {{"kind", "zoned"}, {"local", "2026-01-05T09:00:00"}, {"tzid", "Europe/Madrid"}};
  // These four keys are enough for a draft to decode.
  const json draft = {{"calendarId", "c"}, {"summary", "s"}, {"start", "2026-01-05T09:00:00"},
                      {"end", "2026-01-05T10:00:00"}};
  struct Case {
    const char* name;
    const char* command;
    json payload;
    // Returns text for each type. Cases that expect success may dereference the result directly,
    // while those that expect an error go through outcome() or given().
    std::function<std::string(const Args&)> decode;
    std::string expected;
  };
  // An absent required key and a null one give different errors, while optional arguments take
  // both as "none". Numbers are not converted: 1.0 is refused as an id although it is whole, and
  // so is "12" in quotes. An instant must carry a zone: 10:00 at +01:00 is 09:00Z, which is
  // 1767603600 seconds, and a bare date is refused. Names such as "accepted" match in lower case
  // only. A bytes payload has no keys at all, so even an optional argument fails on it.
  const Case cases[] = {
      {"text", "search", {{"q", "ab"}}, [](const Args& a) { return outcome(a.text("q")); }, "ok"},
      {"missing text", "respond", json::object(), [](const Args& a) { return outcome(a.text("comment")); },
       "command respond missing required key comment"},
      {"null text", "search", {{"q", nullptr}}, [](const Args& a) { return outcome(a.text("q")); },
       "invalid args `q` for command `search`: invalid type: null null, expected a string"},
      {"optional text absent", "sync_now", json::object(),
       [](const Args& a) { return given(a.optional_text("accountId")); },
       "none"},
      {"optional text null", "sync_now", {{"accountId", nullptr}},
       [](const Args& a) { return given(a.optional_text("accountId")); },
       "none"},
      {"optional text number", "sync_now", {{"accountId", 3}},
       [](const Args& a) { return outcome(a.optional_text("accountId")); },
       "invalid args `accountId` for command `sync_now`: invalid type: an integer 3, expected a string or null"},
      {"id", "undo", {{"journal", 12}}, [](const Args& a) { return std::to_string(*a.id("journal")); }, "12"},
      {"id as text", "undo", {{"journal", "12"}}, [](const Args& a) { return outcome(a.id("journal")); },
       "invalid args `journal` for command `undo`: invalid type: a string \"12\", expected a 64-bit signed integer"},
      {"id as float", "undo", {{"journal", 1.0}}, [](const Args& a) { return outcome(a.id("journal")); },
       "invalid args `journal` for command `undo`: invalid type: a floating-point number 1.0, expected a 64-bit "
       "signed integer"},
      {"flag", "invitations", {{"includeAnswered", 1}}, [](const Args& a) { return outcome(a.flag("includeAnswered")); },
       "invalid args `includeAnswered` for command `invitations`: invalid type: an integer 1, expected a boolean"},
      {"instant with offset", "instances", {{"from", "2026-01-05T10:00:00+01:00"}},
       [](const Args& a) { return std::to_string(a.instant("from")->time_since_epoch().count()); }, "1767603600"},
      {"bare date", "instances", {{"from", "2026-01-05"}}, [](const Args& a) { return outcome(a.instant("from")); },
       "invalid args `from` for command `instances`: no es una fecha y hora RFC 3339 con zona: 2026-01-05"},
      {"rid absent", "detail", json::object(),
       [](const Args& a) { return given(a.occurrence("rid")); }, "none"},
      {"rid null", "detail", {{"rid", nullptr}},
       [](const Args& a) { return given(a.occurrence("rid")); }, "none"},
      {"rid zoned", "detail", {{"rid", when}},
       [](const Args& a) { return (*a.occurrence("rid"))->as<When::Zoned>()->tzid; }, "Europe/Madrid"},
      {"rid unknown kind", "detail", {{"rid", {{"kind", "weekly"}}}},
       [](const Args& a) { return head(outcome(a.occurrence("rid"))); },
       "invalid args `rid` for command `detail`:"},
      {"partstat", "respond", {{"partstat", "accepted"}},
       [](const Args& a) { return std::to_string(int(*a.partstat("partstat"))); }, "1"},
      {"partstat upper case", "respond", {{"partstat", "ACCEPTED"}},
       [](const Args& a) { return head(outcome(a.partstat("partstat"))); },
       "invalid args `partstat` for command `respond`:"},
      {"scope", "event_delete", {{"scope", "following"}},
       [](const Args& a) { return std::string(scope_name(*a.scope("scope"))); }, "following"},
      {"scope unknown", "event_delete", {{"scope", "series"}},
       [](const Args& a) { return head(outcome(a.scope("scope"))); },
       "invalid args `scope` for command `event_delete`:"},
      {"draft", "event_create", {{"draft", draft}}, [](const Args& a) { return a.draft("draft")->summary; }, "s"},
      {"draft missing", "event_create", json::object(), [](const Args& a) { return outcome(a.draft("draft")); },
       "command event_create missing required key draft"},
      {"draft list", "import_add", {{"drafts", {draft, draft}}},
       [](const Args& a) { return std::to_string(a.drafts("drafts")->size()); }, "2"},
      {"draft list with a bad draft", "import_add", {{"drafts", {draft, 1}}},
       [](const Args& a) { return head(outcome(a.drafts("drafts"))); },
       "invalid args `drafts` for command `import_add`:"},
      {"patch of any value", "settings_set", {{"patch", 5}}, [](const Args& a) { return a.patch("patch")->dump(); },
       "5"},
      {"text pair", "oauth_start", {{"texts", {"a", "b"}}}, [](const Args& a) { return (*a.text_pair("texts"))[1]; },
       "b"},
      {"text pair of one", "oauth_start", {{"texts", {"a"}}},
       [](const Args& a) { return head(outcome(a.text_pair("texts"))); },
       "invalid args `texts` for command `oauth_start`:"},
      {"text pair of three", "oauth_start", {{"texts", {"a", "b", "c"}}},
       [](const Args& a) { return head(outcome(a.text_pair("texts"))); },
       "invalid args `texts` for command `oauth_start`:"},
      {"value list", "mail_attendees", {{"to", {1, "a"}}},
       [](const Args& a) { return std::to_string(a.values("to")->size()); }, "2"},
      {"bytes payload", "search", json::binary({1, 2, 3}), [](const Args& a) { return outcome(a.text("q")); },
       "command search expected a value for key q but the IPC call used a bytes payload"},
      {"bytes payload, optional key", "detail", json::binary({1}),
       [](const Args& a) { return outcome(a.occurrence("rid")); },
       "command detail expected a value for key rid but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Args args(c.command, c.payload);
    // The comparison is on the exact text, since the wording of an error is part of what the page
    // receives.
    EXPECT_EQ(c.decode(args), c.expected);
  }
}

TEST(ArgumentDecoding, FirstFailureInArgumentOrder) {
  const json none = json::object();
  const Args args("instances", none);
  // Both arguments are decoded before decode_all sees them, in an order that C++ leaves open. The
  // reported error must therefore be picked by position: with both keys missing, it names "from".
  auto both = commands::decode_all(args.instant("from"), args.instant("to"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "command instances missing required key from");
  // With "from" valid, the failure moves on to "to". The key "extra" is not asked for and causes
  // no error.
  const json only_from = {{"from", "2026-01-05T00:00:00Z"}, {"extra", true}};
  const Args partial("instances", only_from);
  auto second = commands::decode_all(partial.instant("from"), partial.instant("to"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "command instances missing required key to");
}

// ---- dispatch ----

TEST_F(CommandsTest, UnknownAndNotYetServedNamesAreDeclined) {
  // Near misses of real names: one letter too many, twice, and a capital initial. The lookup must
  // be exact and case-sensitive.
  for (const char* name : {"event_created", "update_installs", "Instances"}) {
    SCOPED_TRACE(name);
    auto out = call(name);
    // A declined command is marked as not handled but still carries an error text that can be
    // shown.
    EXPECT_FALSE(out.handled);
    EXPECT_EQ(out.error(), fmt::format("Command {} not found", name));
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(CommandsTest, UiReadyShowsFlushesAndHandlesTheArgumentsEachTime) {
  auto first = call("ui_ready");
  ASSERT_TRUE(first.handled);
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(first.value().is_null());
  call("ui_ready");  // a reloaded page: everything again
  // The order matters as well as the repetition: the window is shown, then the flush, then the
  // launch arguments, and no memory of the first call suppresses the second.
  EXPECT_EQ(calls(), (std::vector<std::string>{"show", "flush", "launch", "show", "flush", "launch"}));
}

// An asynchronous command with a body that reads one key, over a runtime
// whose tasks the test runs itself.
commands::Answer echo_body(const commands::Context&, const Args& args) {
  auto q = args.text("q");
  // The decoding error becomes the answer's error unchanged, which is the text the test below
  // expects.
  if (!q) return tl::unexpected(q.error());
  return json(*q);
}
// A table of its own lets the test run an asynchronous command without involving the body of a
// real one.
const commands::Command kAsyncTable[] = {{"echo_async", commands::Run::async, echo_body}};

TEST_F(CommandsTest, AsynchronousCommandsDecodeInsideTheirTask) {
  std::deque<std::function<void()>> tasks;
  // Tasks are queued instead of run, so the test decides when a body executes and can look at the
  // state before that.
  ctx_.app.spawn = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };

  // Starts as a null JSON value, so is_null() later means that no answer has arrived yet.
  auto answer = std::make_shared<json>();
  auto good = commands_test::invocation("echo_async", {{"q", "hola"}}, answer);
  EXPECT_TRUE(commands::dispatch(kAsyncTable, ctx_, good));
  auto bad_answer = std::make_shared<json>();
  auto bad = commands_test::invocation("echo_async", {{"q", 1}}, bad_answer);
  EXPECT_TRUE(commands::dispatch(kAsyncTable, ctx_, bad));  // taken before decoding
  // Draining here gives a premature reply the chance to show up. Only then do the two null checks
  // prove that nothing was answered, not even the call with the bad argument.
  commands_test::drain_main_context();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(bad_answer->is_null());
  ASSERT_EQ(tasks.size(), 2u);

  // The bodies run here, and decoding happens inside them. The second drain lets replies posted to
  // the main context arrive before they are compared.
  for (auto& task : tasks) task();
  commands_test::drain_main_context();
  EXPECT_EQ(*answer, (json{{"ok", true}, {"value", "hola"}}));
  EXPECT_EQ(*bad_answer, (json{{"ok", false},
                               {"error", "invalid args `q` for command `echo_async`: invalid type: an integer 1, "
                                         "expected a string"}}));
}

// ---- event commands over the engine ----

class EventCommands : public CommandsTest {
 protected:
  // Records a new event in the local calendar as an edit would; gives the journal id.
  std::int64_t create(const std::string& uid, const std::string& summary, const std::string& start) {
    // The commit below needs both the calendar and its account, and this lookup returns them
    // together.
    auto target = engine().calendar(kLocalCalendarId);
    EXPECT_TRUE(target);
    auto doc = ical::parse_calendar(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" +
        start + "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_TRUE(doc);
    // Goes straight to the engine, not through the dispatcher, so the seeding leaves calls() empty
    // and tests need not clear it afterwards.
    auto journal = engine().commit(target->calendar, target->account, {}, *doc, "create");
    // The streamed text is evaluated only when the check fails, so error() is not touched on a
    // successful result.
    EXPECT_TRUE(journal) << journal.error().full_text();
    // A failed commit gives 0 and a recorded test failure. The fatal ASSERT macros cannot be used
    // here because the function returns a value.
    return journal ? *journal : 0;
  }
  // The week from Monday 5 to Monday 12 January 2026, written with milliseconds as JavaScript's
  // toISOString does.
  json window() { return {{"from", "2026-01-05T00:00:00.000Z"}, {"to", "2026-01-12T00:00:00.000Z"}}; }
};

TEST_F(EventCommands, InstancesListsTheWindowAndRefusesBadTimes) {
  create("u-dentista", "Dentista", "20260106T090000Z");
  // In March, outside the window. The single result below shows that the range filters.
  create("u-otro-mes", "Lejos", "20260301T090000Z");
  auto out = call("instances", window());
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out.value().size(), 1u);
  const json i = out.value()[0];
  EXPECT_EQ(i["uid"], "u-dentista");
  EXPECT_EQ(i["start"], "2026-01-06T09:00:00Z");
  EXPECT_EQ(i["calendarId"], "local:personal");
  EXPECT_TRUE(i["objectId"].is_number_integer());

  auto offset = call("instances", {{"from", "2026-01-06T10:30:00+02:00"}, {"to", "2026-01-06T12:00:00+02:00"}});
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(offset.value().size(), 1u);  // 08:30Z-10:00Z overlaps 09:00Z

  // The same refusal as in the decoding table, this time through the whole dispatcher: the second
  // argument is valid, so the error must name "from".
  auto bare = call("instances", {{"from", "2026-01-05"}, {"to", "2026-01-12T00:00:00Z"}});
  EXPECT_FALSE(bare.ok());
  // rfind with position 0 finds the text only at the start, which makes this a prefix test.
  EXPECT_EQ(bare.error().rfind("invalid args `from` for command `instances`", 0), 0u) << bare.error();
  EXPECT_TRUE(calls().empty());  // reads announce nothing
}

// The query is trimmed first and its bytes are counted afterwards: "  d  " has five characters but
// leaves one byte, so the answer is an empty list.
TEST_F(EventCommands, SearchNeedsMoreThanOneByte) {
  create("u-dentista", "Dentista", "20260106T090000Z");
  // Without an engine at all: a one-byte query must not reach it.
  commands::Context no_engine = ctx_;
  no_engine.st = std::make_shared<AppState>();
  for (const char* q : {"", "  d  ", "\t"}) {
    SCOPED_TRACE(q);
    auto out = commands_test::call(commands::command_table(), no_engine, "search", {{"q", q}});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value(), json::array());
  }
  // Trimmed to "de", which is two bytes and therefore enough. It finds "Dentista", so the search
  // ignores case.
  auto two = call("search", {{"q", " de "}});
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two.value().size(), 1u);
  EXPECT_EQ(two.value()[0]["summary"], "Dentista");
  auto accented = call("search", {{"q", "é"}});  // two bytes: reaches the engine
  ASSERT_TRUE(accented.ok());
  // Here the empty list is the engine's own result, since no event contains the letter. Above, it
  // came without an engine.
  EXPECT_EQ(accented.value(), json::array());
}

TEST_F(EventCommands, UndoAnnouncesOnceAndRefusesTheSameRowTwice) {
  // Keeps the journal id, which is what undo takes as its argument.
  const auto journal = create("u1", "Cena", "20260106T200000Z");
  auto first = call("undo", {{"journal", journal}});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first.value().is_null());
  EXPECT_EQ(calls(), kLocalChange);
  // Undoing a creation removes the event, so the window is empty again.
  EXPECT_EQ(call("instances", window()).value(), json::array());

  // A journal row can be undone once. The second attempt answers with an error and leaves the
  // recorded calls as they were.
  auto again = call("undo", {{"journal", journal}});
  EXPECT_EQ(again.error(), "nada que deshacer");
  EXPECT_EQ(calls(), kLocalChange);  // a failure announces nothing
}

TEST_F(EventCommands, TrashListAndRestore) {
  auto empty = call("trash_list");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), json::array());

  // Puts the row in the trash directly, without an event that was first created and then deleted.
  // No announcement is recorded before the restore.
  auto id = engine().store().put_trash(
      kLocalCalendarId,
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u-trash\r\nDTSTAMP:20260101T000000Z\r\n"
      "DTSTART:20260107T100000Z\r\nDURATION:PT1H\r\nSUMMARY:Recuperada\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      TrashReason::deleted);
  ASSERT_TRUE(id) << id.error().full_text();
  auto listed = call("trash_list");
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["id"], *id);
  // The summary is not passed separately: it has to be read from the stored calendar text.
  EXPECT_EQ(listed.value()[0]["summary"], "Recuperada");
  EXPECT_EQ(listed.value()[0]["reason"], "deleted");

  auto restored = call("trash_restore", {{"id", *id}});
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(calls(), kLocalChange);
  // The restored event is back in its calendar with the UID it had in the trash.
  auto back = call("instances", window());
  ASSERT_EQ(back.value().size(), 1u);
  EXPECT_EQ(back.value()[0]["uid"], "u-trash");
  EXPECT_EQ(call("trash_list").value(), json::array());

  // Restoring also removes the row from the trash, so the same id is unknown the second time, and
  // the failure adds no announcement.
  EXPECT_EQ(call("trash_restore", {{"id", *id}}).error(), "no está en la papelera");
  EXPECT_EQ(calls(), kLocalChange);
}

// The "rrule" key is always sent, as null for a single event. Start and end carry no zone.
json draft(const std::string& calendar, const std::string& summary, const char* start, const char* end,
           json rrule = nullptr) {
  return {{"calendarId", calendar}, {"summary", summary}, {"start", start}, {"end", end}, {"rrule", rrule}};
}

TEST_F(EventCommands, CreateAnnouncesAndAnswersTheJournalAndObject) {
  auto out = call("event_create", {{"draft", draft("local:personal", "Dentista", "2026-01-06T09:00:00",
                                                   "2026-01-06T10:00:00")}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out.value()["journal"].is_number_integer());
  // The answer holds two ids: the journal for undoing the creation, and the object for asking for
  // its detail.
  EXPECT_GT(out.value()["objectId"].get<std::int64_t>(), 0);
  EXPECT_EQ(calls(), kLocalChange);

  const auto id = out.value()["objectId"];
  // An occurrence id left out and one given as null must lead to the same detail, that of the
  // event itself.
  for (const json& args : {json{{"objectId", id}}, json{{"objectId", id}, {"rid", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    auto shown = call("detail", args);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(shown.value()["draft"]["summary"], "Dentista");
    // The draft said 09:00 without a zone, and the answer gives the same hour in UTC.
    EXPECT_EQ(shown.value()["start"], "2026-01-06T09:00:00Z");
    EXPECT_TRUE(shown.value()["recurrenceId"].is_null());
    // Fixes the number of members. The test of the key order below lists the same 17 by name.
    EXPECT_EQ(shown.value().size(), 17u);
  }
  // An object id that does not exist is an error with a text of its own, not an empty detail.
  EXPECT_EQ(call("detail", {{"objectId", 9999}}).error(), "evento no encontrado");
  EXPECT_EQ(calls(), kLocalChange);  // reads announce nothing
}

TEST_F(EventCommands, TheDetailKeepsItsKeyOrderToThePageWhileListsStaySorted) {
  const std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u-orden\r\n"
      "DTSTART;TZID=Europe/Madrid:20260105T090000\r\nDTEND;TZID=Europe/Madrid:20260105T100000\r\n"
      "RRULE:FREQ=DAILY;COUNT=3\r\nSUMMARY:Reunión\r\nORGANIZER;CN=Ana:mailto:ana@example.org\r\n"
      "ATTENDEE;CN=Luis;PARTSTAT=ACCEPTED:mailto:luis@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Written to the store as ready-made text, because the test needs an organizer, an attendee with
  // a status and a time zone.
  ASSERT_TRUE(engine().store().put_object("local:personal", "u-orden", std::nullopt, ics, Dirty::no));
  const auto listed = call("instances", window());
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 3u);
  // value() is a plain json, whose objects sort their keys, so it cannot reveal the order. sent()
  // keeps the order in which the page receives them.
  const auto instance_keys = commands_test::keys(listed.sent()[1]);
  EXPECT_TRUE(std::is_sorted(instance_keys.begin(), instance_keys.end()));  // a generic record

  // The second of three daily occurrences, 6 January. Its recurrence id goes back to the
  // dispatcher exactly as the list gave it.
  const json second = listed.value()[1];
  const auto shown = call("detail", {{"objectId", second["objectId"]}, {"rid", second["recurrenceId"]}});
  ASSERT_TRUE(shown.ok()) << shown.error();
  const nlohmann::ordered_json detail = shown.sent();
  using Keys = std::vector<std::string>;
  // The attendee order is checked twice, in the detail's own list and inside the draft, and must
  // agree in both.
  const Keys attendee = {"email", "name", "partstat", "role", "rsvp"};
  EXPECT_EQ(commands_test::keys(detail), (Keys{"objectId", "calendarId", "uid", "recurrenceId", "recurring", "draft",
                                               "organizer", "attendees", "myPartstat", "organizerIsMe", "joinLink",
                                               "webLink", "readonly", "provider", "seriesLimited", "start", "end"}));
  // A zoned recurrence id has these three keys. The order also holds inside nested objects, not
  // just at the top level.
  EXPECT_EQ(commands_test::keys(detail["recurrenceId"]), (Keys{"kind", "local", "tzid"}));
  EXPECT_EQ(commands_test::keys(detail["organizer"]), (Keys{"email", "name"}));
  ASSERT_EQ(detail["attendees"].size(), 1u);
  EXPECT_EQ(commands_test::keys(detail["attendees"][0]), attendee);
  EXPECT_EQ(commands_test::keys(detail["draft"]),
            (Keys{"calendarId", "summary", "location", "description", "allDay", "start", "end", "tzid", "rrule",
                  "alarms", "attendees", "free"}));
  ASSERT_EQ(detail["draft"]["attendees"].size(), 1u);
  EXPECT_EQ(commands_test::keys(detail["draft"]["attendees"][0]), attendee);
  // The values are those of the generic form: only the order differs.
  EXPECT_EQ(json(detail), shown.value());
  // The draft is moved to the requested occurrence: the series starts on the 5th, but this one
  // shows the 6th.
  EXPECT_EQ(shown.value()["draft"]["start"], "2026-01-06T09:00:00");
}

TEST_F(EventCommands, AReadOnlyCalendarAnswersExactlyReadonlyAndAnnouncesNothing) {
  Calendar ro;
  ro.id = "local:ro";
  ro.account_id = "local";
  ro.remote_id = "ro";
  ro.name = "Festivos";
  ro.readonly = true;
  // Stored directly, since the test needs a calendar that already refuses changes.
  ASSERT_TRUE(engine().store().put_calendar(ro));
  auto out = call("event_create", {{"draft", draft("local:ro", "No", "2026-01-06T09:00:00", "2026-01-06T10:00:00")}});
  // The whole answer is compared, so the error must be the bare word "readonly", with no prefix
  // and no further keys.
  EXPECT_EQ(out.answer, (json{{"ok", false}, {"error", "readonly"}}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(EventCommands, UpdateEachScopeOfASeries) {
  // Five daily events from Monday 5 to Friday 9 January, all inside the window, so each edit below
  // can be read off a list of five titles.
  auto created = call("event_create", {{"draft", draft("local:personal", "Diario", "2026-01-05T08:00:00",
                                                       "2026-01-05T08:30:00", "FREQ=DAILY;COUNT=5")}});
  ASSERT_TRUE(created.ok()) << created.error();
  const auto id = created.value()["objectId"];
  // Runs the query again at each use, so the titles reflect the latest edit.
  const auto occurrences = [&] { return call("instances", window()).value(); };
  ASSERT_EQ(occurrences().size(), 5u);

  // An occurrence without an override shows the master moved to it.
  const json third = occurrences()[2];
  ASSERT_TRUE(third["recurrenceId"].is_object());
  auto shown = call("detail", {{"objectId", id}, {"rid", third["recurrenceId"]}});
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(shown.value()["recurrenceId"], third["recurrenceId"]);
  EXPECT_EQ(shown.value()["draft"]["start"], "2026-01-07T08:00:00");
  EXPECT_EQ(shown.value()["draft"]["summary"], "Diario");

  // Drops the announcement of the creation, so that the next comparison covers the update alone.
  calls().clear();
  // Follows the way of an edit on the page: take the draft from the detail, change one field and
  // send all of it back.
  auto edited = shown.value()["draft"];
  edited["summary"] = "Solo el miércoles";
  auto one = call("event_update", {{"objectId", id}, {"rid", third["recurrenceId"]}, {"scope", "this"}, {"draft", edited}});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_TRUE(one.value().is_number_integer());
  EXPECT_EQ(calls(), kLocalChange);
  std::vector<std::string> titles;
  for (const auto& i : occurrences()) titles.push_back(i["summary"]);
  // With the scope "this", only the third title changes and its neighbours keep theirs.
  EXPECT_EQ(titles, (std::vector<std::string>{"Diario", "Diario", "Solo el miércoles", "Diario", "Diario"}));

  const json fourth = occurrences()[3];
  // The object id comes from the occurrence itself, paired with its own recurrence id, and not
  // from the id kept at creation.
  auto following = call("detail", {{"objectId", fourth["objectId"]}, {"rid", fourth["recurrenceId"]}}).value()["draft"];
  following["summary"] = "Desde el jueves";
  auto cut = call("event_update",
                  {{"objectId", fourth["objectId"]}, {"rid", fourth["recurrenceId"]}, {"scope", "following"}, {"draft", following}});
  ASSERT_TRUE(cut.ok()) << cut.error();
  titles.clear();
  for (const auto& i : occurrences()) titles.push_back(i["summary"]);
  // The cut falls at Thursday: the fourth and fifth events take the new title, while the earlier
  // edit of Wednesday survives.
  EXPECT_EQ(titles, (std::vector<std::string>{"Diario", "Diario", "Solo el miércoles", "Desde el jueves",
                                              "Desde el jueves"}));

  // Without an occurrence id the detail gives the draft of the series itself, which is what the
  // scope "all" edits. The id from the creation still leads to its first part after the cut.
  auto whole = call("detail", {{"objectId", id}}).value()["draft"];
  whole["summary"] = "Serie";
  auto all = call("event_update", {{"objectId", id}, {"scope", "all"}, {"draft", whole}});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(occurrences()[0]["summary"], "Serie");

  // The undo of the last change restores the series as it was before it.
  ASSERT_TRUE(call("undo", {{"journal", all.value()}}).ok());
  EXPECT_EQ(occurrences()[0]["summary"], "Diario");

  // The scope name is case-sensitive, so "ALL" is refused while decoding.
  auto bad_scope = call("event_update", {{"objectId", id}, {"scope", "ALL"}, {"draft", whole}});
  EXPECT_EQ(head(bad_scope.error()), "invalid args `scope` for command `event_update`:");
}

TEST_F(EventCommands, DeleteEachScopeThroughTheTrashAndBack) {
  auto created = call("event_create", {{"draft", draft("local:personal", "Diario", "2026-01-05T08:00:00",
                                                       "2026-01-05T08:30:00", "FREQ=DAILY;COUNT=5")}});
  ASSERT_TRUE(created.ok()) << created.error();
  const auto id = created.value()["objectId"];
  // Gives the day of the month of each remaining occurrence: characters 8 and 9 of
  // "2026-01-05T08:00:00Z" are "05".
  const auto starts = [&] {
    std::vector<std::string> out;
    for (const auto& i : call("instances", window()).value()) out.push_back(i["start"].get<std::string>().substr(8, 2));
    return out;
  };
  calls().clear();

  // The occurrence of the 6th, which is missing from the list after this deletion.
  const json second = call("instances", window()).value()[1];
  auto one = call("event_delete", {{"objectId", id}, {"rid", second["recurrenceId"]}, {"scope", "this"}});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_TRUE(one.value().is_number_integer());
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(starts(), (std::vector<std::string>{"05", "07", "08", "09"}));

  // The fourth of the original series, the 8th, now stands at index 2 because the 6th is gone.
  // Deleting from there on removes the 8th and the 9th.
  const json fourth = call("instances", window()).value()[2];
  ASSERT_TRUE(call("event_delete", {{"objectId", id}, {"rid", fourth["recurrenceId"]}, {"scope", "following"}}).ok());
  EXPECT_EQ(starts(), (std::vector<std::string>{"05", "07"}));

  ASSERT_TRUE(call("event_delete", {{"objectId", id}, {"scope", "all"}}).ok());  // rid absent
  EXPECT_TRUE(starts().empty());
  const json trash = call("trash_list").value();
  // Three deletions, but one row: removing single occurrences or the tail of a series puts nothing
  // in the trash, only removing the whole event does.
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["summary"], "Diario");
  ASSERT_TRUE(call("trash_restore", {{"id", trash[0]["id"]}}).ok());
  // The series comes back as it was when it was deleted, with two occurrences and not the original
  // five.
  EXPECT_EQ(starts(), (std::vector<std::string>{"05", "07"}));

  EXPECT_EQ(call("event_delete", {{"objectId", 9999}, {"rid", nullptr}, {"scope", "all"}}).error(),
            "evento no encontrado");
  // Comparing the count also shows that the failed deletion just above announced nothing.
  EXPECT_EQ(calls().size(), 4 * kLocalChange.size());  // three deletions and the restore
}

}  // namespace
