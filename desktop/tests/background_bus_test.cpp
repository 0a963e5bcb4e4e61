// The background work that talks to the session bus, on a private bus: the
// reminders thread in real time against a fake notification service, and
// the agenda refresh's `Changed` signal as a sibling application hears it.
#include <gio/gio.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "background/agenda_file.h"
#include "background/reminders.h"
#include "background_support.h"
#include "base/gio_ptr.h"
#include "apps.h"
#include "link/service.h"
#include "private_bus.h"
#include "subprocess.h"

namespace {

using namespace background_test;
using nlohmann::json;
using namespace std::chrono_literals;

std::vector<json> json_lines(const std::filesystem::path& path) {
  std::vector<json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class BusTest : public BackgroundTest {
 protected:
  PrivateBus bus_;
};

TEST_F(BusTest, RemindersThreadShowsADueAlarmOnceInRealTime) {
  const auto shown_log = bus_.dir() / "notifications.log";
  ChildProcess service({"/usr/bin/python3", ZC_DESKTOP_TEST_DIR "/fake_notifications.py", shown_log.string()},
                       bus_.service_env());
  ASSERT_TRUE(bus_.wait_for_name("org.freedesktop.Notifications"));

  // The alarm falls due two seconds from now, ten minutes before the start.
  const auto start = now_seconds() + 2s + 10min;
  put_local("rt", event_text("rt", "Reunión", "DTSTART:" + utc_text(start), "LOCATION:Sala\r\n" + alarm("-PT10M")));

  Recorder log;
  std::atomic<int> looks = 0;
  reminders::Options options;
  options.period = 100ms;  // the real clock, a short period
  options.clock = [&] {
    ++looks;
    return reminders::system_clock();
  };
  const auto desktop = reminders::desktop_notify();
  options.notify = [&](const std::string& title, const std::string& body) {
    desktop(title, body);
    log.add("notify");
  };
  auto worker = lib::reminder_loop(st_, log.text_emitter(), options);
  ASSERT_TRUE(worker) << worker.error().full_text();
  ASSERT_TRUE(log.wait_for("notify", 1));
  // Later ticks look at later intervals and show nothing more.
  const int after = looks;
  while (looks < after + 5) std::this_thread::yield();
  worker->reset();

  EXPECT_EQ(log.named("reminder").size(), 1u);
  const auto shown = json_lines(shown_log);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["app_name"], "Zumbrel Calendar");
  EXPECT_EQ(shown[0]["summary"], "Reunión");
  EXPECT_EQ(shown[0]["body"], date::format("%H:%M", start) + " · Sala");  // the engine's zone is UTC here
}

// Listens for the link's `Changed` signals as a sibling application would.
class ChangedListener {
 public:
  explicit ChangedListener(const PrivateBus& bus) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
    gio::ErrorOut error;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.ptr()));
    EXPECT_TRUE(connection_) << error.message();
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, suite::link::dbus::kInterface, "Changed", suite::link::dbus::kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
          const gchar* topic = nullptr;
          g_variant_get(parameters, "(&s)", &topic);
          static_cast<ChangedListener*>(self)->topics_.emplace_back(topic);
        },
        this, nullptr);
    // The subscription is in place once the bus has answered a round trip.
    g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                nullptr, nullptr);
  }
  ~ChangedListener() {
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    connection_.reset();
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  // Runs the listener's context until `count` signals came, or 20 seconds passed.
  std::vector<std::string> wait_for(std::size_t count) {
    gio::SourcePtr guard(g_timeout_source_new_seconds(20));
    bool expired = false;
    g_source_set_callback(
        guard.get(),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard.get(), context_.get());
    while (topics_.size() < count && !expired) g_main_context_iteration(context_.get(), TRUE);
    return topics_;
  }

 private:
  gio::ContextPtr context_;
  gio::ObjectPtr<GDBusConnection> connection_;
  guint subscription_ = 0;
  std::vector<std::string> topics_;
};

TEST_F(BusTest, EveryAgendaRefreshSendsChangedFromTheLinkServer) {
  ChangedListener sibling(bus_);
  suite::link::CalendarLink link;
  auto started = link.start_server();
  ASSERT_TRUE(started) << started.error().fmt();
  // Synchronous here so that nothing outlives the bus; the application's
  // default sends the same signal from a detached thread.
  const lib::AnnounceAgenda announce = [&link] { link.agenda_signal(); };
  lib::write_agenda_file(*st_, announce);  // dockShare on: written
  ASSERT_TRUE(std::filesystem::exists(dir_ / "agenda.ics"));
  set_setting({{"dockShare", false}});
  lib::write_agenda_file(*st_, announce);  // off: deleted, and signalled all the same
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agenda.ics"));
  EXPECT_EQ(sibling.wait_for(2), (std::vector<std::string>{"calendar.agenda", "calendar.agenda"}));
}

TEST_F(BusTest, WithoutAServerNoSignalGoesOut) {
  ChangedListener sibling(bus_);
  suite::link::CalendarLink silent;  // never started
  lib::write_agenda_file(*st_, [&silent] { silent.agenda_signal(); });
  // A marker sent after it, by another server: a signal of the silent
  // link's would have left first, and been heard first.
  auto marker = suite::link::dbus::serve(*suite::link::app_by_id("note"),
                                         [](suite::link::Message m, suite::link::Caller) {
                                           return suite::link::Reply::success(m.id, nullptr);
                                         });
  ASSERT_TRUE(marker) << marker.error().fmt();
  ASSERT_TRUE(suite::link::dbus::emit_changed(*marker, "marker"));
  EXPECT_EQ(sibling.wait_for(1), std::vector<std::string>{"marker"});
}

}  // namespace
