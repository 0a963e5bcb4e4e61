#include "transport/mod.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "temp_dir.h"
#include "transport/dbus.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A private bus, a link directory, and a stand-in for the notes application:
// a script that writes its arguments, one a line, into a FIFO the test reads,
// so the test learns of the start without watching a clock.
class ClientBusTest : public ::testing::Test {
 protected:
  ClientBusTest() {
    env_.set("OSTREL_LINK_DIR", dir_.path().string());
    fifo_ = dir_ / "started";
    if (::mkfifo(fifo_.c_str(), 0600) != 0) std::abort();
    script_ = dir_ / "note-app";
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo_.string() << "'\n";
    fs::permissions(script_, fs::perms::owner_all);
  }

  void install_note(std::vector<std::string> args = {}) const {
    ASSERT_TRUE(write_manifest(manifest_of("note", script_.string(), std::move(args), {"note.create", "note.pinned"})));
  }

  // The arguments the started program got; empty when none started within
  // the guard (30 s against a start that never comes, not a pace).
  std::vector<std::string> started_with() const {
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    pollfd watch{fd, POLLIN, 0};
    bool writer_seen = false;
    while (::poll(&watch, 1, 30'000) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        writer_seen = true;
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 && writer_seen) {
        break;  // the writer closed: all is read
      }
    }
    ::close(fd);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  static Message note_create() { return Message::create("calendar", "note.create", json{{"title", "Reunión"}}); }

  std::vector<fs::path> handoff_files() const {
    std::vector<fs::path> out;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(dir_ / "link", ignored)) out.push_back(e.path());
    return out;
  }

  EnvGuard env_;
  TempDir dir_;
  PrivateBus bus_;
  fs::path fifo_;
  fs::path script_;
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
  EXPECT_EQ(*reply, Reply::success(message.id, json{{"launched", true}}));

  const fs::path file = dir_ / "link" / (message.id + ".json");
  EXPECT_EQ(started_with(), (std::vector<std::string>{"--from-link", "--link", file.string()}));
  EXPECT_EQ(read_text(file), message.to_json());
}

TEST_F(ClientBusTest, AReadForATargetThatIsNotRunningStartsNothing) {
  install_note();
  const auto reply = send("note", Message::create("calendar", "note.pinned", json::object()));
  ASSERT_FALSE(reply);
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
  fs::remove(script_);
  reply = send("note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::not_installed("note"));
}

TEST_F(ClientBusTest, AMessageTheTargetWouldRefuseNeverLeaves) {
  install_note();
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
    std::scoped_lock lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), Error::transport("sin respuesta"));
  EXPECT_TRUE(handoff_files().empty());
}

TEST_F(ClientBusTest, NoSessionBusIsATransportFailureAndStartsNothing) {
  install_note();
  EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto reply = send("note", note_create());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ErrorKind::transport);
  EXPECT_NE(reply.error(), Error::transport("no está en marcha"));
  EXPECT_TRUE(handoff_files().empty());
}

}  // namespace
}  // namespace suite::link
