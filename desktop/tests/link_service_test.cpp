// The calendar's link service over a real engine in a temporary folder:
// the answers to the calendar's actions, what they queue and emit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "background_support.h"
#include "handoff.h"
#include "link/agenda_reply.h"
#include "link/apps_list.h"
#include "link/service.h"

namespace {

using background_test::BackgroundTest;
using nlohmann::json;

// Two items are enough for the optional parts of the form: one has a join address and needs a
// response, the other is an all-day event with almost everything empty. The expected text also
// holds `"days":7`, which the test never sets, so the span comes from the link code itself.
TEST(LinkAgendaJson, WritesTheReplyForm) {
  ::LinkAgenda agenda;
  agenda.generated = background_test::utc("2024-05-01T08:00:00");
  agenda.pending_invites = 2;
  agenda.items.push_back({.title = "Reunión",
                          .start = background_test::utc("2024-05-01T09:30:00"),
                          .end = background_test::utc("2024-05-01T10:30:00"),
                          .all_day = false,
                          .calendar = "Personal",
                          .ink = "#3366ff",
                          .location = "",
                          .join = "https://meet.example/x",
                          .link = "zentcal://event/a%40b",
                          .needs_response = true});
  // An absent `join` and an empty text are treated differently. The nullopt leaves the `join` key
  // out of this item, while calendar, ink and location are still written as "". The all-day event
  // keeps full instants, from midnight of 2 May to midnight of 3 May, instead of bare dates.
  agenda.items.push_back({.title = "Fiesta",
                          .start = background_test::utc("2024-05-02T00:00:00"),
                          .end = background_test::utc("2024-05-03T00:00:00"),
                          .all_day = true,
                          .calendar = "",
                          .ink = "",
                          .location = "",
                          .join = std::nullopt,
                          .link = "zentcal://event/f",
                          .needs_response = false});
  // The whole text is compared, not the parsed values, so a renamed, added or missing key fails
  // here. nlohmann's default object sorts its keys, which is why `all_day` comes first and `title`
  // last whatever order the code sets them in.
  EXPECT_EQ(suite::link::link_agenda_json(agenda).dump(),
            R"({"days":7,"generated":"2024-05-01T08:00:00+00:00","items":[)"
            R"({"all_day":false,"calendar":"Personal","end":"2024-05-01T10:30:00+00:00","ink":"#3366ff",)"
            R"("join":"https://meet.example/x","link":"zentcal://event/a%40b","location":"","needs_response":true,)"
            R"("start":"2024-05-01T09:30:00+00:00","title":"Reunión"},)"
            R"({"all_day":true,"calendar":"","end":"2024-05-03T00:00:00+00:00","ink":"","link":"zentcal://event/f",)"
            R"("location":"","needs_response":false,"start":"2024-05-02T00:00:00+00:00","title":"Fiesta"}],)"
            R"("pending_invites":2})");
}

// A real engine behind the test's own link state, whose handle records
// the events and raises; the link directory is a folder of the test's.
class LinkServiceTest : public BackgroundTest {
 protected:
  // The final 1 makes setenv replace a value inherited from the shell, so the tests never work in
  // a link folder that is really in use. The folder is only named here, not created; the test of
  // the missing link directory depends on that.
  void SetUp() override {
    BackgroundTest::SetUp();
    ::setenv("OSTREL_LINK_DIR", (dir_.path() / "ostrelsys").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable is removed to keep this test's
  // temporary folder from reaching the next test.
  void TearDown() override { ::unsetenv("OSTREL_LINK_DIR"); }

  // Plays the moment when the application has started. Until a test calls this, `link_` has no
  // engine state, no way to emit and no window to raise, and the tests of the starting application
  // leave it out for that reason. The callbacks write into the fixture, so they are valid only
  // while it lives.
  void keep_handle() {
    link_.keep_app({.st = st_,
                    .emit = [this](std::string_view name, const json& payload) { events_.emplace_back(name, payload); },
                    .present_main_window = [this] { ++raised_; }});
  }

  // Messages built with the defaults share the id req-0001. That suits a test with one request or
  // one that repeats a request; a test that wants two separate queue entries has to pass its own
  // id.
  static suite::link::Message message(std::string action, json payload, std::string from = "mail",
                                      std::string id = "req-0001") {
    return {.v = 1, .id = std::move(id), .from = std::move(from), .action = std::move(action), .payload = std::move(payload)};
  }
  static suite::link::Caller caller(std::optional<std::string> app, suite::link::Channel channel) {
    suite::link::Caller c;
    c.app = std::move(app);
    c.channel = channel;
    return c;
  }
  static suite::link::Caller unidentified() { return caller(std::nullopt, suite::link::Channel::bus); }
  static suite::link::Caller identified(const char* app) { return caller(app, suite::link::Channel::bus); }
  // Carries no application name, just like the unidentified bus caller. The channel alone makes
  // the difference: a hand-off file counts as verified, a nameless caller on the bus does not.
  static suite::link::Caller handoff() { return caller(std::nullopt, suite::link::Channel::handoff_file); }

  suite::link::Reply handle(const suite::link::Message& m, const suite::link::Caller& c) {
    return link_.handle_action(m, c);
  }
  // Names in the order of emission, so a comparison checks both the sequence and the number of
  // events. Payloads are looked up in `events_` where a test needs them.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) out.push_back(name);
    return out;
  }
  // Expects a refusal with `code` and `msg`, and that nothing was queued,
  // raised or emitted for it.
  void expect_refused(const suite::link::Reply& reply, const char* code, const char* msg) {
    EXPECT_FALSE(reply.ok);
    // An ASSERT leaves only this helper, not the calling test. It is here because the next two
    // lines dereference the error.
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, code);
    EXPECT_EQ(reply.error->msg, msg);
    // These three checks look at everything since the test began, not just at the refused request.
    // A test that had a request accepted before must first empty the queue, the events and the
    // counter, or the refusal seems to have left traces.
    EXPECT_TRUE(link_.pending_list().empty());
    EXPECT_EQ(raised_, 0);
    EXPECT_TRUE(events_.empty());
  }

  // GoogleTest builds a new fixture for each test, so the queue, the events and the counter start
  // empty and no test depends on another's requests.
  suite::link::CalendarLink link_;
  std::vector<std::pair<std::string, json>> events_;
  int raised_ = 0;
};

// The result shared by create, import and app.open: it says the request was put before the user,
// not that an event was saved.
const json kShown = {{"shown", true}};

// A minimal invitation with the CRLF line ends that iCalendar prescribes. METHOD:REQUEST is what
// makes it an invitation and not a plain event. Only the UID varies, so two calls with different
// UIDs give two separate invites in the store.
std::string invitation(const char* uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
         "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240301T090000Z\r\nDURATION:PT1H\r\nSUMMARY:Reunión\r\n"
         "ORGANIZER:mailto:boss@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// An unknown sender is not turned away when it asks to create an event. The request is queued,
// raised and announced like the others, and only the `verified` flag in the queue entry tells them
// apart.
TEST_F(LinkServiceTest, CreateIsQueuedWithWhetherTheSenderIsKnown) {
  keep_handle();
  struct Case {
    const char* name;
    suite::link::Caller caller;
    bool verified;
  };
  const Case cases[] = {
      {"unidentified bus caller", unidentified(), false},
      {"identified bus caller", identified("mail"), true},
      {"hand-off file", handoff(), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives req-0001, req-0002 and req-0003, so each reply can be matched with its own request
    // through `re`.
    const std::string id = "req-000" + std::to_string(++n);
    auto reply = handle(message("calendar.create", {{"title", "Café"}, {"start", "2024-05-01"}, {"all_day", true}},
                                "mail", id),
                        c.caller);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.re, id);
    EXPECT_EQ(reply.result, kShown);
    // Taking the entry also removes it from the queue, so each case starts with an empty one.
    auto entry = link_.take_pending(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["verified"], c.verified);
  }
  EXPECT_EQ(raised_, 3);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"link", "link", "link"}));
  // The event carries only the action and the id. Whoever receives it has to fetch the title and
  // the rest from the queue by that id.
  EXPECT_EQ(events_[0].second, (json{{"action", "calendar.create"}, {"id", "req-0001"}}));
}

TEST_F(LinkServiceTest, CreateWritesThePayloadBackWithoutEmptyDefaults) {
  keep_handle();
  // The two attendees are sent in different shapes: Ana as an object with an `email` key, Bob as a
  // two-element array of address and name. The title has blanks around it and `all_day` is missing
  // on purpose.
  const json payload = {{"title", "  Cena "},
                        {"start", "2024-05-01T20:00:00+02:00"},
                        {"tzid", "Europe/Madrid"},
                        {"location", ""},
                        {"description", "Traer vino"},
                        {"attendees", {{{"email", "ana@example.org"}}, {"bob@example.org", "Bob"}}},
                        {"source", {{"kind", "email"}, {"label", "Correo de Ana"}}}};
  ASSERT_TRUE(handle(message("calendar.create", payload), identified("mail")).ok);
  // Both attendee shapes come out as objects, with `name` only where one was given. The empty
  // location is dropped and the missing `all_day` is filled in as false. Title blanks and the
  // +02:00 offset stay exactly as sent: the text is neither trimmed nor converted to UTC.
  EXPECT_EQ(json(link_.pending_list()).dump(),
            R"([{"fromApp":"mail","id":"req-0001","kind":"create","payload":{"all_day":false,)"
            R"("attendees":[{"email":"ana@example.org"},{"email":"bob@example.org","name":"Bob"}],)"
            R"("description":"Traer vino","source":{"kind":"email","label":"Correo de Ana"},)"
            R"("start":"2024-05-01T20:00:00+02:00","title":"  Cena ","tzid":"Europe/Madrid"},"verified":true}])");
}

// The id is the key of the queue. A repeated request adds no second entry, but it raises the
// window and emits again, so a sender that retries still brings the request to the user's
// attention.
TEST_F(LinkServiceTest, SameIdTwiceIsQueuedOnceAndAnsweredTwice) {
  keep_handle();
  const auto m = message("calendar.create", {{"title", "Café"}, {"start", "2024-05-01T09:00:00Z"}});
  EXPECT_TRUE(handle(m, identified("mail")).ok);
  EXPECT_TRUE(handle(m, identified("mail")).ok);
  EXPECT_EQ(link_.pending_list().size(), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"link", "link"}));
  EXPECT_EQ(raised_, 2);
}

TEST_F(LinkServiceTest, CreateBeforeSetupIsQueuedWithoutRaisingOrEmitting) {
  auto reply = handle(message("calendar.create", {{"title", "Café"}, {"start", "2024-05-01T09:00:00Z"}}), handoff());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(link_.pending_list().size(), 1u);
  // Keeping the handle late does not replay what was missed: no event and no raise follow for the
  // entry already waiting. It has to be found through `pending_list`.
  keep_handle();
  EXPECT_EQ(raised_, 0);
  EXPECT_TRUE(events_.empty());
}

// Stricter than create, because an import writes the invite to the store while it is being
// handled, before the user has seen anything. The store is therefore checked as well as the queue.
TEST_F(LinkServiceTest, ImportFromAnUnidentifiedCallerIsDeniedAndStoresNothing) {
  keep_handle();
  expect_refused(handle(message("calendar.import_ics", {{"ics", invitation("inv@x")}}), unidentified()), "denied",
                 "denegado: remitente sin identificar");
  auto invites = store().invites();
  ASSERT_TRUE(invites);
  EXPECT_TRUE(invites->empty());
}

TEST_F(LinkServiceTest, ImportQueuesThePreviewAndNamesTheSourceBySender) {
  keep_handle();
  const json source = {{"kind", "email"}, {"link", "zentmail:msg/1"}};
  auto reply = handle(message("calendar.import_ics", {{"ics", invitation("a@x")}, {"source", source}}, "mail"),
                      identified("mail"));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.result, kShown);
  ASSERT_TRUE(handle(message("calendar.import_ics", {{"ics", invitation("b@x")}}, "note", "req-0002"),
                     identified("note"))
                  .ok);
  auto invites = store().invites();
  ASSERT_TRUE(invites);
  ASSERT_EQ(invites->size(), 2u);
  // The stored invite gets one word as its source, "mail" for the first import and "link" for the
  // one from note. Matching by uid keeps the check independent of the order in which the store
  // lists them.
  for (const auto& invite : *invites) EXPECT_EQ(invite.source, invite.uid == "a@x" ? "mail" : "link");

  const auto pending = link_.pending_list();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["kind"], "import");
  EXPECT_EQ(pending[0]["preview"]["kind"], "invite");
  // The queue entry keeps the sender's own source object unchanged, apart from the word in the
  // store.
  EXPECT_EQ(pending[0]["source"], source);
  // The key has to be present with a null value, not left out: `pending` is const, and reading a
  // missing key of a const nlohmann object is not allowed.
  EXPECT_EQ(pending[1]["source"], nullptr);
  // Each import emits twice: "link" announces the queue entry, then "changed" reports that the
  // store has new content.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"link", "changed", "link", "changed"}));
  EXPECT_EQ(events_[1].second, (json{{"why", "import"}}));
}

TEST_F(LinkServiceTest, ImportReadsItsAttachmentFromTheHandoffFolderOnly) {
  keep_handle();
  auto path = suite::link::write_attachment("req-0001", "invite.ics", invitation("file@x"));
  ASSERT_TRUE(path) << path.error().fmt();
  const json file = {{"name", "invite.ics"}, {"mime", "text/calendar"}, {"path", path->string()}};
  EXPECT_TRUE(handle(message("calendar.import_ics", {{"file", file}}), handoff()).ok);
  EXPECT_TRUE(std::filesystem::exists(*path));  // attachments stay for the sweep

  // The accepted import left an entry, two events and a raise behind. All are cleared so that
  // `expect_refused` sees only what the next requests do.
  events_.clear();
  raised_ = 0;
  link_.take_pending("req-0001");
  // The file exists and holds a valid invitation, so its place outside the hand-off folder is the
  // only ground for refusing it. The stream is a temporary that closes at the end of its
  // statement, so the text is on disk before the request is handled.
  const std::filesystem::path outside = dir_.path() / "outside.ics";
  std::ofstream(outside) << invitation("out@x");
  json elsewhere = file;
  elsewhere["path"] = outside.string();
  expect_refused(handle(message("calendar.import_ics", {{"file", elsewhere}}), handoff()),
                 "denied", "denegado: el adjunto no está en la carpeta de paso");
  // A file described by a `uri` without a `path` is a malformed payload, not a denied one.
  expect_refused(handle(message("calendar.import_ics",
                                {{"file", {{"name", "a.ics"}, {"mime", "text/calendar"}, {"uri", "content://x/1"}}}}),
                        handoff()),
                 "bad_payload", "payload no válido: sin path");
}

TEST_F(LinkServiceTest, ImportThatTheEngineRefusesIsABadPayload) {
  keep_handle();
  // The calendar is never closed, so parsing fails. Only the error code is compared, which leaves
  // the engine free to word its message.
  auto reply = handle(message("calendar.import_ics", {{"ics", "BEGIN:VCALENDAR\r\nBROKEN"}}), handoff());
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->code, "bad_payload");
  EXPECT_TRUE(link_.pending_list().empty());
}

// Without `keep_handle` there is no engine to store an invite or to read an agenda from. Create
// can wait in the queue; these two need the engine for their answer, so they fail with "io".
TEST_F(LinkServiceTest, StartingApplicationAnswersArrancando) {
  expect_refused(handle(message("calendar.import_ics", {{"ics", invitation("a@x")}}), handoff()), "io",
                 "E/S: arrancando");
  expect_refused(handle(message("calendar.agenda", json::object(), "dock"), unidentified()), "io", "E/S: arrancando");
}

TEST_F(LinkServiceTest, AgendaIsRefusedWhileDockShareIsOff) {
  keep_handle();
  EXPECT_TRUE(handle(message("calendar.agenda", json::object(), "dock"), unidentified()).ok);
  // The refusal follows without a second `keep_handle`, so the setting is read for each request
  // and a change takes effect at once. Until it is turned off, even an unidentified caller gets
  // the agenda.
  set_setting({{"dockShare", false}});
  expect_refused(handle(message("calendar.agenda", json::object(), "dock"), unidentified()), "disabled",
                 "apagado en la app");
}

TEST_F(LinkServiceTest, RespondIsNotServed) {
  keep_handle();
  // An identified sender and a running application make no difference, since calendar.respond is
  // not among the four actions that the calendar's own entry lists.
  expect_refused(handle(message("calendar.respond", json::object()), identified("mail")), "not_served",
                 "la app no atiende calendar.respond");
}

TEST_F(LinkServiceTest, AppOpenRaisesAndForwardsOnlyCalendarLinks) {
  keep_handle();
  link_.flush_open_links();  // the front end is ready
  // No link, a link of another scheme and a link that is not a text: each still raises the window
  // and answers as shown, but the front end receives nothing to open.
  for (const json& payload : {json::object(), json{{"link", "https://example.org/x"}}, json{{"link", 7}}}) {
    auto reply = handle(message("app.open", payload), unidentified());
    EXPECT_EQ(reply.result, kShown);
  }
  EXPECT_EQ(raised_, 3);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(handle(message("app.open", {{"link", "zentcal://day/2024-05-01"}}), unidentified()).ok);
  ASSERT_EQ(event_names(), (std::vector<std::string>{"open-link"}));
  // The day is taken out of the link and sent beside it, so the receiver need not parse the
  // address again.
  EXPECT_EQ(events_[0].second, (json{{"day", "2024-05-01"}, {"link", "zentcal://day/2024-05-01"}}));
}

TEST_F(LinkServiceTest, AgendaReplyHoldsTheComingDaysAtMostForty) {
  // `agenda_reply` is given only the engine state and no time, so the events have to be placed
  // relative to the real clock.
  const tz::Instant now = background_test::now_seconds();
  // The 45 events start one minute apart, from one hour ahead to 1 h 44 min ahead. All lie well
  // inside the seven days, so only the limit of forty can shorten the list.
  for (int i = 0; i < 45; ++i) {
    const std::string uid = "ev" + std::to_string(i);
    put_local(uid, background_test::event_text(
                       uid, "Cita " + std::to_string(i),
                       "DTSTART:" + background_test::utc_text(now + std::chrono::hours(1) + std::chrono::minutes(i))));
  }
  put_local("later", background_test::event_text("later", "Lejos",
                                                 "DTSTART:" + background_test::utc_text(now + date::days(9))));
  auto reply = suite::link::agenda_reply(*st_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["days"], 7);
  EXPECT_EQ((*reply)["pending_invites"], 0);
  ASSERT_EQ((*reply)["items"].size(), 40u);
  // The earliest event comes first, so the limit cuts the last five, Cita 40 to Cita 44.
  EXPECT_EQ((*reply)["items"][0]["title"], "Cita 0");
  EXPECT_EQ((*reply)["items"][0]["link"], "zentcal://event/ev0");
  EXPECT_FALSE((*reply)["items"][0].contains("join"));
}

}  // namespace

namespace {

// Arguments are read from left to right and the first option that yields a value wins. A separate
// `--link` takes the next argument whatever it is; at the very end it has none and yields nothing.
// `--link=` does yield a value, the empty text, which counts as given and is not the same as no
// option.
TEST(LinkArgValue, FirstLinkOptionDecides) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"none", {"p", "x.ics"}, std::nullopt},
      {"next argument", {"p", "--link", "/h/a.json"}, "/h/a.json"},
      {"next argument whatever it looks like", {"p", "--link", "--link=/x"}, "--link=/x"},
      {"joined", {"p", "--link=/h/b.json", "--link", "/h/c.json"}, "/h/b.json"},
      {"joined and empty", {"p", "--link="}, ""},
      {"last is passed over", {"p", "--link=/h/b.json", "--link"}, "/h/b.json"},
      {"only last", {"p", "--link"}, std::nullopt},
      {"a longer option is no link", {"p", "--links", "/h/a.json"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suite::link::link_arg_value(c.args), c.value);
  }
}

class LinkArgTest : public LinkServiceTest {
 protected:
  // A hand-off file as a sibling application writes it for a calendar that
  // is not running.
  std::filesystem::path handoff_file(const suite::link::Message& m) {
    auto path = suite::link::write_handoff(m);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. On
    // failure an empty path goes back to the test.
    EXPECT_TRUE(path) << path.error().fmt();
    return path ? *path : std::filesystem::path();
  }
};

// `fromApp` comes from the message itself, while `verified` comes from the way it arrived.
// Deleting the file after reading keeps a later start from handling the same request again.
TEST_F(LinkArgTest, HandoffFileIsReadDeletedAndHandledAsVerified) {
  keep_handle();
  const auto m = message("calendar.create", {{"title", "Café"}, {"start", "2024-05-01"}, {"all_day", true}}, "note");
  const auto path = handoff_file(m);
  const std::vector<std::string> args{"zumbrelcalendar", "--link", path.string()};
  link_.handle_link_arg(args);
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto pending = link_.pending_list();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["verified"], true);
  EXPECT_EQ(pending[0]["fromApp"], "note");
  EXPECT_EQ(event_names(), std::vector<std::string>{"link"});
}

TEST_F(LinkArgTest, RelativePathNamesAFileOfTheStartersFolder) {
  keep_handle();
  const auto path = handoff_file(message("app.open", json::object(), "note"));
  const std::vector<std::string> args{"p", "--link=" + path.filename().string()};
  // The second argument is the folder against which a relative path is resolved, so the same
  // arguments fail here and succeed with the right folder below. The single raise at the end shows
  // that the first attempt reached no handler.
  link_.handle_link_arg(args, "/nonexistent");  // not there: refused, the file stays
  EXPECT_TRUE(std::filesystem::exists(path));
  link_.handle_link_arg(args, path.parent_path());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(raised_, 1);
}

TEST_F(LinkArgTest, RefusedHandoffsReachNoHandler) {
  keep_handle();
  // Outside the hand-off folder, empty, and an action the calendar does not serve.
  const std::filesystem::path outside = dir_.path() / "m.json";
  std::ofstream(outside) << message("calendar.create", {{"title", "x"}, {"start", "2024-05-01"}, {"all_day", true}}).to_json();
  // This file does lie in the hand-off folder, so it passes the check of its place and is refused
  // only for its action, once it has been read.
  const auto not_served = handoff_file(message("note.create", {{"title", "x"}}, "mail", "req-0009"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"p", "--link", outside.string()}, std::vector<std::string>{"p", "--link="},
        std::vector<std::string>{"p", "--link", not_served.string()}}) {
    link_.handle_link_arg(args);
  }
  EXPECT_TRUE(std::filesystem::exists(outside));  // left alone
  EXPECT_FALSE(std::filesystem::exists(not_served));  // read and deleted, then refused
  EXPECT_TRUE(link_.pending_list().empty());
  EXPECT_TRUE(events_.empty());

  // The result has two layers: the outer one tells whether a `--link` was given at all, the inner
  // one holds the message or the error. Here the option is present and its value refused.
  auto parsed = suite::link::parse_link_arg(std::vector<std::string>{"p", "--link", outside.string()});
  ASSERT_TRUE(parsed && !*parsed);
  EXPECT_EQ(parsed->error().fmt(), "denegado: --link fuera de la carpeta de paso");
}

// Installed manifests written by the test, their programs files of its own.
class LinkAppsTest : public LinkServiceTest {
 protected:
  // Writes one manifest per application, named after it, and the program it points to. The program
  // is a plain file without the execute bit, so its existence is all these tests offer. With
  // `exe_exists` false the manifest names a program that is not there.
  void install(const std::string& app, std::vector<std::string> actions, bool exe_exists = true) {
    const auto apps = dir_.path() / "ostrelsys" / "apps";
    std::filesystem::create_directories(apps);
    const auto exe = dir_.path() / ("bin-" + app);
    if (exe_exists) std::ofstream(exe) << "#!/bin/sh\n";
    std::ofstream(apps / (app + ".json"))
        << json{{"v", 1}, {"app", app}, {"version", "1.0"}, {"actions", actions}, {"exe", exe.string()}}.dump();
  }
};

TEST_F(LinkAppsTest, NoLinkDirectoryGivesTheOwnEntry) {
  EXPECT_EQ(suite::link::list_apps(), std::vector<json>{suite::link::own_app_entry()});
}

// The manifests are written in a different order from the expected one, so the list cannot simply
// follow installation. Four are installed but five come back, because the calendar adds its own
// entry in second place. The display names are not in the manifests either.
TEST_F(LinkAppsTest, InstalledApplicationsInTheInterfaceOrder) {
  install("terminal", {});
  install("dock", {});
  install("note", {"note.create", "app.open"});
  install("mail", {"mail.compose"});
  const auto apps = suite::link::list_apps();
  ASSERT_EQ(apps.size(), 5u);
  EXPECT_EQ(json(apps).dump(),
            R"([{"actions":["mail.compose"],"app":"mail","name":"Zumbrel Mail"},)"
            R"({"actions":["calendar.create","calendar.import_ics","calendar.agenda","app.open"],)"
            R"("app":"calendar","name":"Zumbrel Calendar"},)"
            R"({"actions":["note.create","app.open"],"app":"note","name":"Zumbrel Note"},)"
            R"({"actions":[],"app":"dock","name":"Zumbrel Dock"},)"
            R"({"actions":[],"app":"terminal","name":"Zumbrel Terminal"}])");
}

TEST_F(LinkAppsTest, CalendarManifestWithoutItsProgramGivesWayToTheOwnEntry) {
  install("calendar", {"app.open"}, /*exe_exists=*/false);
  install("note", {"note.create"});
  const auto apps = suite::link::list_apps();
  ASSERT_EQ(apps.size(), 2u);
  // The manifest offers only app.open, so equality with the own entry shows that nothing of it was
  // used.
  EXPECT_EQ(apps[0], suite::link::own_app_entry());
  EXPECT_EQ(apps[1]["app"], "note");
}

}  // namespace
