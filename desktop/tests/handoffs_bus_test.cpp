// The calendar's hand-offs to sibling applications, driven through the
// front end's commands as the page calls them: on a private session bus
// with a stand-in sibling served in this process (the link server answering
// Handle), and with a stand-in sibling program that is started when its
// application is not running.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps.h"
#include "commands_fixture.h"
#include "env_guard.h"
#include "link/handoffs.h"
#include "manifest.h"
#include "message.h"
#include "private_bus.h"
#include "stand_in_program.h"
#include "temp_dir.h"
#include "transport/dbus.h"

namespace {

namespace fs = std::filesystem;
namespace link = suite::link;
using nlohmann::json;

// Binary mode keeps the carriage returns of a calendar text, so contents can be compared byte for
// byte. A file that cannot be opened gives an empty string, not a failure.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A sibling application running on the bus: what it was sent, and what it
// answers (a success with `result`, or the refusal `refusal`).
class RunningSibling {
 public:
  // The handler holds `this` and its own copies of `result` and `refusal`, so the object must stay
  // in place while the server lives; the mutex member already rules out copying or moving it. A
  // message is recorded before it is answered, so a refused one counts as received too.
  RunningSibling(std::string_view app, json result, std::optional<link::Error> refusal = std::nullopt)
      : server_(link::dbus::serve(*link::app_by_id(app), [this, result, refusal](link::Message m, link::Caller) {
          std::scoped_lock lock(mutex_);
          received_.push_back(m);
          return refusal ? link::Reply::failure(m.id, *refusal) : link::Reply::success(m.id, result);
        })) {}

  // A server that could not start is kept as an error in `server_`, so tests assert this first: an
  // empty `received()` would otherwise prove nothing.
  bool serving() const { return server_.has_value(); }
  // Returns a copy taken under the lock, so the caller can read it even if the handler is still
  // adding messages.
  std::vector<link::Message> received() const {
    std::scoped_lock lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<link::Message> received_;
  // Declared last so that it is built after the mutex and the list its handler uses, and destroyed
  // before them.
  link::Result<link::dbus::ServerConnection> server_;
};

// A private bus and link directory, and a stand-in sibling program.
class Handoffs : public ::testing::Test {
 protected:
  Handoffs() { env_.set("OSTREL_LINK_DIR", dir_.path().string()); }

  void install(const std::string& app, std::vector<std::string> actions, std::string exe = {}) const {
    link::Manifest m;
    m.app = app;
    m.version = "1";
    m.exe = exe.empty() ? program_.path().string() : exe;
    m.actions = std::move(actions);
    ASSERT_TRUE(link::write_manifest(m));
  }

  commands_test::Outcome call(const std::string& name, json args) {
    return commands_test::call(commands::command_table(), ctx_, name, std::move(args));
  }

  // What the hand-off folder holds, names only.
  std::vector<std::string> handoff_entries() const {
    std::vector<std::string> names;
    // With an error code the iterator does not throw when the folder is missing. An empty list
    // therefore means either no folder or nothing in it.
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir_ / "link", ignored)) names.push_back(e.path().filename());
    return names;
  }

  EnvGuard env_;
  TempDir dir_;
  PrivateBus bus_;
  commands::Context ctx_;
  // Takes its folder from `dir_`, so it must stay declared below it.
  StandInProgram program_{dir_.path()};
};

TEST_F(Handoffs, ARunningSiblingGetsThePayloadAndItsResultIsDropped) {
  const json guests = json::array({{{"email", "ana@example.org"}, {"name", "Ana"}},
                                   {{"email", "luis@example.org"}, {"name", "Luis"}}});
  struct Case {
    std::string command;
    json args;
    std::string app, action;
    json payload;
  };
  // The page's keys are not the sibling's: `bodyMd` becomes `body_md`, and `link` and `label` move
  // into `source` beside the kind "event". mail_attendees has no label, so its source has none
  // either, and link_open sends an empty object.
  const Case cases[] = {
      {"send_to_note",
       {{"title", "Revisión"}, {"bodyMd", "**Sala 2**"}, {"link", "zentcal://event/a%40b"}, {"label", "Revisión"}},
       "note",
       "note.create",
       {{"title", "Revisión"},
        {"body_md", "**Sala 2**"},
        {"source", {{"kind", "event"}, {"link", "zentcal://event/a%40b"}, {"label", "Revisión"}}}}},
      {"mail_attendees",
       {{"to", guests}, {"subject", "Revisión"}, {"link", "zentcal://event/a%40b"}},
       "mail",
       "mail.compose",
       {{"to", guests}, {"subject", "Revisión"}, {"source", {{"kind", "event"}, {"link", "zentcal://event/a%40b"}}}}},
      {"link_open", {{"app", "desk"}}, "desk", "app.open", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    install(c.app, {c.action});
    // Lives for one turn of the loop, so the count of received messages starts from zero for each
    // command.
    RunningSibling sibling(c.app, json{{"id", "n-1"}});
    ASSERT_TRUE(sibling.serving());
    const auto out = call(c.command, c.args);
    ASSERT_TRUE(out.handled);
    // The sibling answered with the id "n-1", yet the page gets null. The extra parentheses keep
    // the macro from splitting the braces at their commas.
    EXPECT_EQ(out.answer, (json{{"ok", true}, {"value", nullptr}}));
    const auto received = sibling.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].from, "calendar");
    EXPECT_EQ(received[0].action, c.action);
    EXPECT_EQ(received[0].payload, c.payload);
  }
  // Delivery over the bus leaves nothing on disk; the folder is for requests to a program that
  // must be started and for attachments.
  EXPECT_TRUE(handoff_entries().empty());
}

TEST_F(Handoffs, ASiblingThatIsNotRunningIsStartedWithTheRequestInAFile) {
  // Only the manifest is written and no RunningSibling is created, so the request has to travel
  // through the program's arguments.
  install("note", {"note.create"});
  const auto out = call("send_to_note", {{"title", "Revisión"}, {"bodyMd", ""}, {"link", "zentcal://event/x"},
                                         {"label", "Revisión"}});
  EXPECT_EQ(out.answer, (json{{"ok", true}, {"value", nullptr}}));

  const auto args = program_.started_with();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--link");
  const fs::path file = args[1];
  EXPECT_EQ(file.parent_path(), dir_ / "link");
  const auto message = link::Message::parse(read_text(file));
  ASSERT_TRUE(message) << message.error().fmt();
  EXPECT_EQ(message->from, "calendar");
  EXPECT_EQ(message->action, "note.create");
  EXPECT_EQ(message->payload["title"], "Revisión");
  // The file is named after the id inside it: a message with id "abc" would be in "abc.json".
  EXPECT_EQ(file.filename(), message->id + ".json");
}

TEST_F(Handoffs, WhatTheSiblingWouldRefuseNeverLeaves) {
  install("note", {"note.create"});
  install("mail", {"mail.compose"});
  // Both siblings are running and would record whatever reached them, so the empty lists at the
  // end show that the refusal came before sending.
  RunningSibling note("note", json::object());
  RunningSibling mail("mail", json::object());
  ASSERT_TRUE(note.serving() && mail.serving());
  struct Case {
    std::string command;
    json args;
    std::string error_starts;
  };
  // The first two cases have well-formed arguments but a payload that is refused: a blank title
  // with an empty label, and an address without an at sign. The empty `bodyMd` is not the reason,
  // since the test that starts the program sends one and succeeds. The last case gives `to` as a
  // string where a list is expected.
  const Case cases[] = {
      {"send_to_note", {{"title", "  "}, {"bodyMd", ""}, {"link", "zentcal://event/x"}, {"label", ""}},
       "bad_payload: payload no válido: "},
      {"mail_attendees", {{"to", {{{"email", "sin arroba"}, {"name", "Ana"}}}}, {"subject", "Hola"},
                          {"link", "zentcal://event/x"}},
       "bad_payload: payload no válido: "},
      // A key missing is refused before anything is built.
      {"send_to_note", {{"title", "Revisión"}, {"bodyMd", ""}, {"link", "zentcal://event/x"}},
       "command send_to_note missing required key label"},
      {"mail_attendees", {{"to", "ana@example.org"}, {"subject", "Hola"}, {"link", "zentcal://event/x"}},
       "invalid args `to` for command `mail_attendees`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto out = call(c.command, c.args);
    // A refusal is still an answer from a known command, so `handled` stays true while `ok()` is
    // false.
    ASSERT_TRUE(out.handled);
    EXPECT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with(c.error_starts)) << out.error();
  }
  EXPECT_TRUE(note.received().empty());
  EXPECT_TRUE(mail.received().empty());
  EXPECT_TRUE(handoff_entries().empty());
}

TEST_F(Handoffs, TheInvitationAnswerIsWrittenFirstAndStaysWhenTheMailAppRefuses) {
  install("mail", {"mail.compose"});
  RunningSibling mail("mail", json::object(), link::Error::disabled());
  ASSERT_TRUE(mail.serving());
  const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nEND:VCALENDAR\r\n";
  const auto out = call("reply_via_mail", {{"organizer", "jefa@example.org"}, {"subject", "Aceptada: Revisión"},
                                           {"body", "Allí estaré."}, {"ics", ics}});
  // The refusal is the mail application's own code and message.
  EXPECT_EQ(out.answer, (json{{"ok", false}, {"error", "disabled: apagado en la app"}}));

  const auto received = mail.received();
  ASSERT_EQ(received.size(), 1u);
  const auto& m = received[0];
  // The attachment's folder is named after the message id, so the path can be worked out only once
  // the sibling has received the message.
  const fs::path file = dir_ / "link" / m.id / "respuesta.ics";
  // `body` arrives as `body_text`, and the calendar text travels as a path and a size, not as
  // content. The size is in bytes, line endings included: 17 + 14 + 15 = 46 here.
  EXPECT_EQ(m.payload, (json{{"to", json::array({{{"email", "jefa@example.org"}}})},
                             {"subject", "Aceptada: Revisión"},
                             {"body_text", "Allí estaré."},
                             {"source", {{"kind", "event"}}},
                             {"attachments", json::array({{{"name", "respuesta.ics"},
                                                           {"mime", "text/calendar; method=REPLY"},
                                                           {"path", file.string()},
                                                           {"size", ics.size()}}})}}));
  // Read after the refusal, so this also shows that a failed send does not remove the file.
  EXPECT_EQ(read_text(file), ics);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Handoffs, OpeningAnApplicationThatCannotBeOpened) {
  install("pass", {"app.open"});
  fs::remove(program_.path());
  // Neither "files" nor "docs" has a manifest here, yet their errors differ: whether an
  // application serves app.open is settled before whether it is installed.
  const std::pair<std::string, std::string> cases[] = {
      // Its row lists no actions at all: nothing is started.
      {"files", "not_served: la app no atiende app.open"},
      {"docs", "not_installed: no instalada: docs"},
      // Installed once, but its program has gone.
      {"pass", "not_installed: no instalada: pass"},
      {"nadie", "unknown_app: app desconocida: nadie"},
  };
  for (const auto& [app, error] : cases) {
    SCOPED_TRACE(app);
    EXPECT_EQ(call("link_open", {{"app", app}}).answer, (json{{"ok", false}, {"error", error}}));
  }
  EXPECT_TRUE(handoff_entries().empty());
}

TEST_F(Handoffs, OnlyAnInstalledProgramDeclaringTheActionCanTakeIt) {
  EXPECT_FALSE(link::can_deliver("mail", "mail.compose")) << "no manifest";
  // The path exists but is a directory, so existence alone is not enough to count as a program.
  install("mail", {"mail.compose"}, dir_.path().string());
  EXPECT_FALSE(link::can_deliver("mail", "mail.compose")) << "its program is a folder";
  install("mail", {"mail.unread", "app.open"});
  EXPECT_FALSE(link::can_deliver("mail", "mail.compose")) << "the action is not declared";
  // The manifest's list decides, not the shared table's.
  install("mail", {"mail.compose", "mail.archive"});
  EXPECT_TRUE(link::can_deliver("mail", "mail.compose"));
  EXPECT_TRUE(link::can_deliver("mail", "mail.archive"));
  // Action names are compared with their case: "mail.Compose" does not match the declared
  // "mail.compose".
  EXPECT_FALSE(link::can_deliver("mail", "mail.Compose"));
  // The manifest stays and still declares the action, so the answer depends on the program being
  // there at the time of each call.
  fs::remove(program_.path());
  EXPECT_FALSE(link::can_deliver("mail", "mail.compose")) << "its program has gone";
}

}  // namespace

namespace {

TEST_F(Handoffs, AnAttachmentThatCannotBeWrittenStopsTheSend) {
  install("mail", {"mail.compose"});
  RunningSibling mail("mail", json::object());
  ASSERT_TRUE(mail.serving());
  const json payload = {{"to", json::array({{{"email", "ana@example.org"}}})}, {"subject", "Hola"}};
  const link::OutgoingAttachment good{"a.ics", "text/calendar", "x"};
  // Joined to the request's folder, this name would climb out of it, so it is refused as a name
  // and not as a failed write.
  const link::OutgoingAttachment bad_name{"../fuera.ics", "text/calendar", "x"};
  // The first file is written, the second refused: the first stays.
  auto sent = link::send_to_app("mail", "mail.compose", payload, {good, bad_name});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "bad_payload: payload no válido: nombre no válido");
  // Only an object has a member for the list.
  sent = link::send_to_app("mail", "mail.compose", json::array(), {good});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("bad_payload: payload no válido: ")) << sent.error();
  EXPECT_TRUE(mail.received().empty());
  const auto entries = handoff_entries();
  // Two sends were tried but there is one entry, the folder of the first; the send with an array
  // as payload left nothing behind.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "link" / entries[0] / "a.ics"));
}

TEST_F(Handoffs, WithoutALinkDirectoryNothingCanBeHandedOver) {
  // Undoes what the fixture's constructor set. The other two variables go as well, so that no data
  // folder can be derived from them.
  env_.set("OSTREL_LINK_DIR", std::nullopt);
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  const auto sent = link::send_to_app("mail", "mail.compose", json::object(), {{"a.ics", "text/calendar", "x"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "io: E/S: sin carpeta de datos");
  // The missing folder, an error for send_to_app, is a plain false here.
  EXPECT_FALSE(link::can_deliver("mail", "mail.compose"));
}

}  // namespace
