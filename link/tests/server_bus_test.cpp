/*
 * Exercises the server that dbus::serve starts by calling it over a real bus from clients in the
 * same process. Most tests follow one path: start the server with a handler, send a request as
 * JSON text, then look at the JSON reply and at what the handler recorded. Who the caller is
 * depends on the manifests in the test's link directory, so a test that needs an identified caller
 * installs this executable there before it sends anything. The other tests cover bodies of the
 * wrong shape, handlers that throw or overlap, ownership of the bus name, the change signal and a
 * bus that cannot be reached.
 */
#include "transport/dbus.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps.h"
#include "bus_client.h"
#include "env_guard.h"
#include "manifest_fixture.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace suite::link {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kCalendarName = "com.ostrelsystems.Calendar1";

// Doubled braces are how fmt writes a literal brace, so the payload comes out as {}. The arguments
// go in unescaped and must not contain quotes or backslashes.
std::string request(const std::string& from, const std::string& action, const std::string& id = "req-0001") {
  return fmt::format(R"({{"v":1,"id":"{}","from":"{}","action":"{}","payload":{{}}}})", id, from, action);
}

// What the handler was given, for the test to look at afterwards.
struct Seen {
  // Held while a call is appended, since handlers may overlap. Tests read the list after the reply
  // has arrived, when the handler has already added its entry.
  std::mutex mutex;
  std::vector<std::pair<Message, Caller>> calls;
};

// A private bus, a link directory of the test's own, and a calendar server
// on them whose handler records its calls and answers {"shown":true} under
// a wrong `re`, which the server must mend.
class ServerBusTest : public ::testing::Test {
 protected:
  ServerBusTest() {
    // The body runs after all members are built, so the directory exists by now, and both steps
    // are done before a test starts its server.
    env_.set("OSTREL_LINK_DIR", dir_.path().string());
    fs::create_directories(dir_ / "apps");
  }

  const SiblingApp& calendar() const { return *app_by_id("calendar"); }

  Handler recording_handler() {
    // The handler keeps a pointer into the fixture. That holds because each server is a local of
    // its test and is gone before the fixture's members are.
    return [seen = &seen_](Message message, Caller caller) {
      std::scoped_lock lock(seen->mutex);
      seen->calls.emplace_back(message, caller);
      return Reply::success("not-the-request", json{{"shown", true}});
    };
  }

  // This test process, installed as `app`: its bus calls then come from it.
  void install_self_as(const std::string& app) const {
    // A failed ASSERT here marks the test as failed but returns only from this helper.
    ASSERT_TRUE(write_manifest(manifest_of(app, fs::read_symlink("/proc/self/exe").string())));
  }

  EnvGuard env_;
  TempDir dir_;
  PrivateBus bus_;
  Seen seen_;
};

TEST_F(ServerBusTest, AnIdentifiedCallerReachesTheHandlerAndTheReplyCarriesItsId) {
  install_self_as("note");
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server) << server.error().fmt();
  BusClient client(bus_.address());

  const auto reply = json::parse(client.handle(kCalendarName, request("note", "app.open")));
  // The handler answered under not-the-request, so req-0001 can only have come from the request
  // itself.
  EXPECT_EQ(reply, json::parse(R"({"v":1,"re":"req-0001","ok":true,"result":{"shown":true}})"));
  ASSERT_EQ(seen_.calls.size(), 1u);
  const auto& [message, caller] = seen_.calls[0];
  EXPECT_EQ(message.from, "note");
  EXPECT_EQ(message.action, "app.open");
  EXPECT_EQ(caller.app, "note");
  // Client and server share this process, so the caller's pid and executable are the test's own.
  EXPECT_EQ(caller.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(caller.exe, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(caller.channel, Channel::bus);
}

TEST_F(ServerBusTest, RefusalsAreRepliesAndTheHandlerIsNotCalled) {
  install_self_as("note");
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server);
  BusClient client(bus_.address());
  // In these rows re repeats the raw id whenever it can be read as a string, even one that breaks
  // the id rules such as x_y. A numeric id, broken JSON or an oversized text leaves it empty.
  const struct {
    const char* name;
    std::string text;
    std::string re;
    std::string code;
    std::string msg;
  } cases[] = {
      {"claims to be another app", request("mail", "app.open"), "req-0001", "denied",
       "denegado: dice venir de mail pero es note"},
      {"an action the calendar does not serve", request("note", "note.pinned"), "req-0001", "not_served",
       "la app no atiende note.pinned"},
      {"the raw id of an invalid message", R"({"v":1,"id":"x_y","from":"note","action":"app.open"})", "x_y",
       "bad_id", "id no válido"},
      {"an id that is no string", R"({"v":1,"id":7,"from":"note","action":"app.open"})", "", "bad_json", ""},
      {"not JSON", "hola", "", "bad_json", ""},
      {"one byte over the limit", std::string(262'145, ' '), "", "too_big",
       "mensaje demasiado grande (262145 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = json::parse(client.handle(kCalendarName, c.text));
    EXPECT_EQ(reply["re"], c.re);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"]["code"], c.code);
    // An empty msg means the wording is not compared, only the code.
    if (!c.msg.empty()) {
      EXPECT_EQ(reply["error"]["msg"], c.msg);
    }
  }
  EXPECT_TRUE(seen_.calls.empty());
}

TEST_F(ServerBusTest, AnUnidentifiedCallerMayReadButNotUpdate) {
  // Nothing was installed, so this process matches no manifest and stays unidentified.
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server);
  BusClient client(bus_.address());

  auto reply = json::parse(client.handle(kCalendarName, request("mail", "calendar.respond")));
  EXPECT_EQ(reply["error"]["code"], "denied");
  EXPECT_TRUE(seen_.calls.empty());

  reply = json::parse(client.handle(kCalendarName, request("mail", "calendar.agenda")));
  EXPECT_EQ(reply["ok"], true);
  ASSERT_EQ(seen_.calls.size(), 1u);
  // The request says it is from mail, but that claim does not become the caller's identity.
  EXPECT_EQ(seen_.calls[0].second.app, std::nullopt);
  EXPECT_FALSE(seen_.calls[0].second.verified());
}

TEST_F(ServerBusTest, ABodyOfAnotherShapeIsADbusError) {
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server);
  BusClient client(bus_.address());
  // The client returns a D-Bus error as text with a prefix, which sets it apart from a refusal
  // sent as a JSON reply.
  EXPECT_EQ(client.call(kCalendarName, g_variant_new("(i)", 7)), "dbus-error:org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(client.call(kCalendarName, g_variant_new("(ss)", "a", "b")),
            "dbus-error:org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(ServerBusTest, AHandlerThatThrowsCostsOnlyItsRequest) {
  // Declared before the server, so that it outlives the handler that refers to it, and atomic
  // because handlers may run on other threads.
  std::atomic<int> calls = 0;
  auto server = dbus::serve(calendar(), [&calls](Message message, Caller) -> Reply {
    if (calls++ == 0) throw std::runtime_error("se rompió");
    return Reply::success(message.id, json::object());
  });
  ASSERT_TRUE(server);
  BusClient client(bus_.address());
  auto reply = json::parse(client.handle(kCalendarName, request("mail", "app.open")));
  // The request had a valid id, yet the reply to a thrown exception carries none, so a client
  // cannot match it by re.
  EXPECT_EQ(reply["re"], "");
  EXPECT_EQ(reply["error"]["code"], "transport");
  reply = json::parse(client.handle(kCalendarName, request("mail", "app.open")));
  EXPECT_EQ(reply["ok"], true);
}

TEST_F(ServerBusTest, RequestsAreHandledSeveralAtATime) {
  // Each handler waits for the other: served one after the other, both
  // would give up and answer ok false.
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  auto server = dbus::serve(calendar(), [&](Message message, Caller) {
    std::unique_lock lock(mutex);
    // The count never goes down, so the handler that came first still sees 2 after the other has
    // left.
    ++inside;
    arrived.notify_all();
    // Waiting releases the mutex, which lets the second handler in; that one finds the condition
    // true and does not wait. The time limit turns a server that works one by one into a failure
    // instead of a hang.
    const bool both = arrived.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 2; });
    return both ? Reply::success(message.id, json::object()) : Reply::failure(message.id, Error::transport("solo"));
  });
  ASSERT_TRUE(server);
  // Sized beforehand, so each thread writes its own element and needs no lock.
  std::vector<std::string> replies(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      BusClient client(bus_.address());
      replies[i] = client.handle(kCalendarName, request("mail", "app.open", fmt::format("req-000{}", i)));
    });
  for (auto& t : threads) t.join();
  for (const auto& r : replies) EXPECT_EQ(json::parse(r)["ok"], true) << r;
}

TEST_F(ServerBusTest, TheNameIsTakenOverOnlyWhenItsOwnerAllowsIt) {
  auto first = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(first);
  std::atomic<int> second_calls = 0;
  auto second = dbus::serve(calendar(), [&](Message message, Caller) {
    ++second_calls;
    return Reply::success(message.id, json::object());
  });
  ASSERT_TRUE(second) << second.error().fmt();
  BusClient client(bus_.address());
  // Both servers are still alive, so the counters tell which of them holds the name: the second
  // gets the call and the first gets none.
  EXPECT_EQ(json::parse(client.handle(kCalendarName, request("mail", "app.open")))["ok"], true);
  EXPECT_EQ(second_calls, 1);
  EXPECT_TRUE(seen_.calls.empty());

  BusClient holder(bus_.address());
  // An owner that does not allow replacement makes serve fail at once instead of waiting for the
  // name.
  ASSERT_TRUE(holder.own_without_replacement("com.ostrelsystems.Mail1"));
  const auto refused = dbus::serve(*app_by_id("mail"), recording_handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::transport);
}

// A newer instance may take the name over; once it lets the name go (or
// ends), the server claims it again rather than stay out of reach.
TEST_F(ServerBusTest, TheNameIsClaimedAgainOnceItIsFree) {
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server);
  // The unique name belongs to one connection, so finding it again later proves that this same
  // server is back.
  const std::string ours = g_dbus_connection_get_unique_name(server->connection());
  BusClient client(bus_.address());
  for (const bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the other instance ends" : "the other instance releases the name");
    {
      BusClient other(bus_.address());
      ASSERT_TRUE(other.take_over(kCalendarName));
      // Confirms the takeover took place; otherwise the wait below could succeed without the name
      // ever having moved.
      EXPECT_EQ(client.owner_of(kCalendarName), other.unique_name());
      if (!ends) other.release(kCalendarName);
    }  // closing the connection frees the name too
    // The name is claimed again in the background, so the test has to wait before it calls.
    ASSERT_TRUE(client.wait_for_owner(kCalendarName, ours));
    EXPECT_EQ(json::parse(client.handle(kCalendarName, request("mail", "app.open")))["ok"], true);
  }
  EXPECT_EQ(seen_.calls.size(), 2u);
}

TEST_F(ServerBusTest, ChangedIsBroadcastFromTheServersConnection) {
  auto server = dbus::serve(calendar(), recording_handler());
  ASSERT_TRUE(server);
  BusClient listener(bus_.address());
  // Must come before the emission, since a signal is not kept for those who subscribe later.
  listener.listen();
  ASSERT_TRUE(dbus::emit_changed(*server, "calendar.agenda"));
  const auto [topic, sender] = listener.next_changed();
  EXPECT_EQ(topic, "calendar.agenda");
  EXPECT_EQ(sender, g_dbus_connection_get_unique_name(server->connection()));

  // Moving the connection out leaves *server empty, and emitting through it has to report failure.
  const dbus::ServerConnection moved = std::move(*server);
  EXPECT_FALSE(dbus::emit_changed(*server, "calendar.agenda"));  // NOLINT: the emptied one has no object
}

// Stays outside the fixture so that no private bus is running; the address names a socket that
// does not exist, and serve must return an error value.
TEST(ServerWithoutBus, FailsWithTransport) {
  EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto server = dbus::serve(*app_by_id("calendar"), [](Message m, Caller) { return Reply::success(m.id, {}); });
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().kind(), ErrorKind::transport);
}

}  // namespace
}  // namespace suite::link
