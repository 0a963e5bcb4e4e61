#include "transport/mod.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps.h"
#include "env_guard.h"
#include "manifest_fixture.h"
#include "private_bus.h"
#include "stand_in_program.h"
#include "temp_dir.h"
#include "transport/dbus.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A private bus, a link directory, and a stand-in for the notes application.
class ClientBusTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so dir_ already exists when its path goes into
  // the environment.
  ClientBusTest() { env_.set("OSTREL_LINK_DIR", dir_.path().string()); }

  void install_note(std::vector<std::string> args = {}) const {
    // A failed ASSERT here returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(write_manifest(
        manifest_of("note", program_.path().string(), std::move(args), {"note.create", "note.pinned"})));
  }

  std::vector<std::string> started_with() const { return program_.started_with(); }

  static Message note_create() { return Message::create("calendar", "note.create", json{{"title", "Reunión"}}); }

  std::vector<fs::path> handoff_files() const {
    std::vector<fs::path> out;
    // The folder may not exist when nothing was handed off; with an error code the iterator is
    // then simply empty instead of throwing.
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir_ / "link", ignored)) out.push_back(e.path());
    return out;
  }

  // Destruction runs in reverse: the bus and the directory go before the environment is restored.
  // program_ is built from dir_'s path and so must stay declared after it.
  EnvGuard env_;
  TempDir dir_;
  PrivateBus bus_;
  StandInProgram program_{dir_.path()};
};

TEST_F(ClientBusTest, ARunningTargetsReplyIsReturnedAsItCame) {
  install_note();
  auto server = dbus::serve(*app_by_id("note"), [](Message, Caller) {
    return Reply::failure("someone-else", Error::disabled());
  });
  ASSERT_TRUE(server);
  // The server mends `re`; what arrives is returned unchanged all the same.
  const Message message = note_create();
  const auto reply = send("note", message);
  ASSERT_TRUE(reply) << reply.error().fmt();
  // A refusal by the target is still a delivered reply: send succeeds and the failure is inside
  // it. An error from send itself means no reply was obtained.
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->re, message.id);
  ASSERT_TRUE(reply->error);
  EXPECT_EQ(reply->error->code, "disabled");
  EXPECT_EQ(reply->error->msg, "apagado en la app");
  EXPECT_TRUE(handoff_files().empty());
}

TEST_F(ClientBusTest, ATargetThatIsNotRunningIsStartedWithAHandoffFile) {
  install_note({"--from-link"});
  const Message message = note_create();
  const auto reply = send("note", message);
  ASSERT_TRUE(reply) << reply.error().fmt();
  // No server runs here, so this reply is made on the sending side. It says that the program was
  // launched, not that the note was created.
  EXPECT_EQ(*reply, Reply::success(message.id, json{{"launched", true}}));

  const fs::path file = dir_ / "link" / (message.id + ".json");
  EXPECT_EQ(started_with(), (std::vector<std::string>{"--from-link", "--link", file.string()}));
  EXPECT_EQ(read_text(file), message.to_json());
}

TEST_F(ClientBusTest, AReadForATargetThatIsNotRunningStartsNothing) {
  install_note();
  const auto reply = send("note", Message::create("calendar", "note.pinned", json::object()));
  ASSERT_FALSE(reply);
  // Only the kind of action differs from the launch case: a read needs an answer, and a hand-off
  // file cannot bring one back.
  EXPECT_EQ(reply.error(), Error::transport("no está en marcha"));
  EXPECT_TRUE(handoff_files().empty());
}

TEST_F(ClientBusTest, WithoutAnInstalledManifestNothingIsSent) {
  // Running, but not installed: no bus traffic reaches it.
  bool called = false;
  auto server = dbus::serve(*app_by_id("note"), [&](Message m, Caller) {
    called = true;
    return Reply::success(m.id, json::object());
  });
  ASSERT_TRUE(server);
  auto reply = send("note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::not_installed("note"));
  EXPECT_FALSE(called);

  // Installed, but its program is gone: the same.
  install_note();
  fs::remove(program_.path());
  reply = send("note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::not_installed("note"));
}

TEST_F(ClientBusTest, AMessageTheTargetWouldRefuseNeverLeaves) {
  install_note();
  // Three separate refusals follow: a title of one space, an application whose row serves no
  // action, and a target given by its app id. That last form is accepted for a sender but not as a
  // target.
  auto reply = send("note", Message::create("calendar", "note.create", json{{"title", " "}}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ErrorKind::bad_payload);
  reply = send("files", Message::create("calendar", "app.open", json::object()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::not_served("app.open"));
  reply = send("com.ostrelsystems.note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ErrorKind::unknown_app);
  EXPECT_TRUE(handoff_files().empty());
}

TEST_F(ClientBusTest, ATargetThatNeverAnswersCostsTheBoundAndIsNotStarted) {
  install_note();
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  auto server = dbus::serve(*app_by_id("note"), [&](Message m, Caller) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    return Reply::success(m.id, json::object());
  });
  ASSERT_TRUE(server);
  const auto reply = send("note", note_create(), 200ms);
  {
    // The handler waits on locals of this test, so it is let go before an ASSERT can return and
    // end their lifetime.
    std::scoped_lock lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::transport("sin respuesta"));
  // note.create would start a target that is not running. Here the target holds its name and is
  // merely silent, so a timeout must not lead to a launch.
  EXPECT_TRUE(handoff_files().empty());
}

TEST_F(ClientBusTest, NoSessionBusIsATransportFailureAndStartsNothing) {
  install_note();
  // A second guard, local to the test, puts the private bus address back before the fixture is
  // torn down.
  EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto reply = send("note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ErrorKind::transport);
  // "Not running" is an answer only a reachable bus can give, and for this action it would lead to
  // a launch; an unreachable bus must stay distinct from it.
  EXPECT_NE(reply.error(), Error::transport("no está en marcha"));
  EXPECT_TRUE(handoff_files().empty());
}

}  // namespace
}  // namespace suite::link
