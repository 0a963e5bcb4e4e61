#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gio/gio.h>

#include "subprocess.h"
#include "temp_dir.h"

#ifndef ZC_TEST_SOURCE_DIR
#error "ZC_TEST_SOURCE_DIR must name calendar-core/tests"
#endif

PrivateBus::PrivateBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zc-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "services");
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  // Only our own services can be activated: none of the system's.
  std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" << (dir_ / "services").string() << R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  // dbus-daemon prints its address on descriptor 3 and keeps running.
  daemon_ = ChildProcess({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--print-address=3",
                          "--nofork", "--nopidfile"},
                         service_env(), {}, out[1]);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) std::abort();
  address_ = line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  daemon_.kill();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::map<std::string, std::string> PrivateBus::service_env() const {
  std::map<std::string, std::string> env{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
      {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
      {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
      {"XDG_CACHE_HOME", (dir_ / "home/.cache").string()},
  };
  if (!address_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  return env;
}

void PrivateBus::add_activatable(const std::string& name, const std::vector<std::string>& argv) const {
  std::string exec;
  for (const auto& a : argv) exec += (exec.empty() ? "" : " ") + a;
  std::ofstream(dir_ / "services" / (name + ".service")) << "[D-BUS Service]\nName=" << name << "\nExec=" << exec
                                                          << "\n";
  // The bus reads its service folder again on request.
  run_process({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "--type=method_call", "--print-reply",
               "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"});
}

namespace {

struct NameWait {
  std::string name;
  bool owned = false;
  bool gave_up = false;
};

}  // namespace

bool PrivateBus::wait_for_name(const std::string& name) const {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  NameWait wait{name};
  if (connection != nullptr) {
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The watch reports the current owner at once, or the new one when it comes.
    const guint watch = g_bus_watch_name_on_connection(
        connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<NameWait*>(data)->owned = true; },
        nullptr, &wait, nullptr);
    GSource* guard = g_timeout_source_new_seconds(30);
    g_source_set_callback(
        guard, [](gpointer data) -> gboolean {
          static_cast<NameWait*>(data)->gave_up = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(guard, context);
    while (!wait.owned && !wait.gave_up) g_main_context_iteration(context, TRUE);
    g_source_destroy(guard);
    g_source_unref(guard);
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  } else {
    g_error_free(error);
  }
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return wait.owned;
}

GnomeKeyring::GnomeKeyring(const PrivateBus& bus)
    : bus_(bus),
      process_({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, bus.service_env(),
               "\n") {
  if (!bus.wait_for_name("org.freedesktop.secrets")) std::abort();
}

bool GnomeKeyring::store(const std::string& service, const std::string& user, const std::string& secret) const {
  auto env = bus_.service_env();
  return run_process({"secret-tool", "store", "--label=test", "service", service, "username", user}, secret, env)
             .exit_code == 0;
}

std::string GnomeKeyring::lookup(const std::string& service, const std::string& user) const {
  return run_process({"secret-tool", "lookup", "service", service, "username", user}, {}, bus_.service_env()).out;
}

std::vector<std::string> FakeSecretService::command(const PrivateBus& bus, const std::string& config_json,
                                                    const std::string& tag) {
  const auto config = bus.dir() / (tag + ".json");
  std::ofstream(config) << config_json;
  return {"/usr/bin/python3", std::string(ZC_TEST_SOURCE_DIR) + "/fake_secret_service.py", config.string(),
          (bus.dir() / (tag + ".calls")).string()};
}

std::string FakeSecretService::calls(const PrivateBus& bus, const std::string& tag) {
  return read_text(bus.dir() / (tag + ".calls"));
}

FakeSecretService::FakeSecretService(const PrivateBus& bus, const std::string& config_json,
                                     const std::string& first_name)
    : process_(command(bus, config_json, "fake"), bus.service_env()) {
  if (!bus.wait_for_name(first_name)) std::abort();
}
