// The single-instance guard end to end: a first start of the program under
// Xvfb on a private session bus, then second starts from another folder,
// checking each second start's exit status and what the first did.
#include "window/single_instance.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include "desktop_test_support.h"
#include "app/lib.h"
#include "private_bus.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

struct FirstInstance : ::testing::Test {
  Xvfb x;
  PrivateBus bus;
  TempDir dir;  // the second start's working folder
  std::filesystem::path record = bus.dir() / "record.jsonl";
  ChildProcess first;

  void SetUp() override {
    auto env = bus.service_env();
    env["DISPLAY"] = x.display();
    env["NO_AT_BRIDGE"] = "1";
    first = ChildProcess({ZC_SINGLE_INSTANCE_APP, record.string()}, env);
    ASSERT_TRUE(bus.wait_for_name(single_instance::bus_name(lib::kAppId)));
  }

  // A second start in `dir` with `args`; its exit status. It ends only
  // after the first instance has handled the arguments.
  int second_start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"env", "-C", dir.path().string(), ZC_SINGLE_INSTANCE_APP, record.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {}, env).exit_code;
  }
};

TEST(SingleInstanceNames, PathFromTheName) {
  EXPECT_EQ(single_instance::bus_name("com.ostrelsystems.calendar"), "com.ostrelsystems.calendar.SingleInstance");
  EXPECT_EQ(single_instance::object_path("com.ostrelsystems.calendar"), "/com/ostrelsystems/calendar/SingleInstance");
  EXPECT_EQ(single_instance::object_path("org.my-app"), "/org/my_app/SingleInstance");
}

TEST_F(FirstInstance, SecondStartWithATokenHandsOverAndEnds) {
  std::ofstream(dir / "invite.ics") << "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                                       "END:VEVENT\r\nEND:VCALENDAR\r\n";
  EXPECT_EQ(second_start({"invite.ics", "zentcal:new", "ZENTCAL:upper", "notes.txt"},
                         {{"XDG_ACTIVATION_TOKEN", "tok-123"}}),
            0);

  // The second start is answered before the file is read: its import
  // comes after the link, once the reading aside is done.
  auto lines = json_lines(record);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       lines.size() < 5 && std::chrono::steady_clock::now() < until; lines = json_lines(record)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first's own arguments (as the front end's ui_ready would), then the hand-over.
  ASSERT_EQ(lines.size(), 5u) << nlohmann::json(lines).dump(1);
  EXPECT_EQ(lines[0]["link_args"].size(), 2u);
  EXPECT_EQ(lines[1], (nlohmann::json{{"present", "tok-123"}, {"visible", true}}));
  const auto& forwarded = lines[2]["link_args"];
  ASSERT_EQ(forwarded.size(), 7u);
  EXPECT_EQ(forwarded.back(), "--zent-activation-token=tok-123");
  EXPECT_EQ(lines[3], (nlohmann::json{{"open_link", "zentcal:new"}}));
  // The relative name found in the second start's folder, not the first's.
  EXPECT_EQ(lines[4].value("event", ""), "import") << lines[4].dump();
  EXPECT_EQ(lines[4].value("/payload/preview/count"_json_pointer, 0), 2) << lines[4].dump();
}

TEST_F(FirstInstance, SecondStartWithoutATokenGoesThroughTheGuard) {
  EXPECT_EQ(second_start({"zentcal:day/2024-05-01"}), 0);
  EXPECT_EQ(second_start({}, {{"XDG_ACTIVATION_TOKEN", ""}}), 0);
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 6u) << nlohmann::json(lines).dump(1);
  EXPECT_EQ(lines[1], (nlohmann::json{{"present", nullptr}, {"visible", true}}));
  EXPECT_EQ(lines[2]["link_args"].size(), 3u);  // no token argument added
  EXPECT_EQ(lines[3], (nlohmann::json{{"open_link", "zentcal:day/2024-05-01"}}));
  EXPECT_EQ(lines[4], (nlohmann::json{{"present", nullptr}, {"visible", true}}));
}

// An instance that holds the name but never answers: the second start
// gives up within its budget instead of waiting on it.
TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsGivenUp) {
  PrivateBus bus;
  // Released at the end, so that the next test's claim gets a connection
  // to its own bus, not this closed one.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  const std::string app_id = "org.example.stalled";
  GDBusConnection* stalled = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(stalled, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
      "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/></method>"
      "</interface></node>",
      nullptr);
  // Its calls would be served on this thread's main context, which nothing
  // runs while the claim waits: the call is never answered.
  static const GDBusInterfaceVTable vtable{[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, GVariant*, GDBusMethodInvocation*, gpointer) {},
                                           nullptr, nullptr, {}};
  ASSERT_NE(g_dbus_connection_register_object(stalled, single_instance::object_path(app_id).c_str(),
                                              node->interfaces[0], &vtable, nullptr, nullptr, nullptr),
            0u);
  g_dbus_node_info_unref(node);
  GVariant* owned = g_dbus_connection_call_sync(
      stalled, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", single_instance::bus_name(app_id).c_str(), 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  const std::vector<std::string> args{"p", "x.ics"};
  auto claimed = single_instance::claim(app_id, args, "/", std::chrono::milliseconds(300));
  ASSERT_TRUE(claimed) << claimed.error().full_text();
  const auto* unanswered = std::get_if<single_instance::Unanswered>(&*claimed);
  ASSERT_NE(unanswered, nullptr);
  EXPECT_FALSE(unanswered->reason.empty());
  g_object_unref(stalled);
  g_object_unref(shared);
}

TEST(SingleInstance, FirstStartReleasesTheNameWhenTheGuardGoes) {
  PrivateBus bus;
  g_dbus_connection_set_exit_on_close(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), FALSE);
  const std::vector<std::string> args{"p"};
  {
    auto claimed = single_instance::claim("org.example.test", args, "/");
    ASSERT_TRUE(claimed) << claimed.error().full_text();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<single_instance::Guard>>(*claimed));
  }
  auto again = single_instance::claim("org.example.test", args, "/");
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<single_instance::Guard>>(*again));
}

}  // namespace

namespace {

// The real program, twice: the first owns the guard and shows its window
// hidden until its page is ready; the second hands over and ends.
TEST(RealProgram, SecondStartHandsOverAndTheFirstRaisesItsWindow) {
  Xvfb x;
  PrivateBus bus;
  TempDir data, elsewhere;
  auto env = bus.service_env();
  env.insert({{"DISPLAY", x.display()}, {"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"},
              {"ZENTCAL_DATA_DIR", data.path().string()}, {"ZENTCAL_KEYRING", "off"}, {"ZENTCAL_NO_SYNC", "1"},
              {"ASAN_OPTIONS", "detect_leaks=0"}});
  ChildProcess first({ZC_PROGRAM}, env);
  ASSERT_TRUE(bus.wait_for_name(single_instance::bus_name(lib::kAppId)));

  std::ofstream(elsewhere / "invite.ics")
      << "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:handed-over@x\r\n"
         "DTSTART:20300101T100000Z\r\nDTEND:20300101T110000Z\r\nSUMMARY:Entregada\r\n"
         "ORGANIZER:mailto:org@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  env["XDG_ACTIVATION_TOKEN"] = "tok-9";
  const auto second = run_process({"env", "-C", elsewhere.path().string(), ZC_PROGRAM, "invite.ics"}, {}, env);
  EXPECT_EQ(second.exit_code, 0);

  // The hand-over is answered once the arguments are handled: the file was
  // found in the second start's folder and imported, so the invitation is
  // stored by the time the second start ends.
  const auto log = data / "zumbrelcalendar.log";
  const auto stored = run_process({"sqlite3", (data / "calendar.db").string(), "SELECT uid FROM invites;"});
  EXPECT_EQ(stored.out, "handed-over@x\n") << read_text(log);
  // The raise follows on the first's main loop.
  ASSERT_TRUE(loop_until([&] { return read_text(log).find("al frente: x11, token sí, KWin no") != std::string::npos; }));
}

}  // namespace
