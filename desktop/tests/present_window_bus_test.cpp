// Window raising against the real X server (Xvfb) and a private session
// bus with our fakes of KWin scripting and of the tray host. The urgency
// hint is read back through a connection of our own to the X server.
#include "window/present_window.h"

#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "desktop_test_support.h"
#include "private_bus.h"
#include "shell/shell.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "x11_probe.h"
#include "xvfb.h"

namespace {

// Keeps every log line; read from the test thread while others write.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the sink's lock, so callers can walk it while other threads go on
  // logging.
  std::vector<std::string> lines() {
    std::scoped_lock lock(mutex_);
    return lines_;
  }
  // Takes no lock itself: lines() does, and mutex_ is not recursive, so locking here as well would
  // deadlock.
  bool has(const std::string& line) {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 protected:
  // spdlog calls this with mutex_ already held. The bare payload is stored, without time or level,
  // so tests can compare whole lines; it is copied because the message only refers to its text.
  void sink_it_(const spdlog::details::log_msg& msg) override { lines_.emplace_back(msg.payload.data(), msg.payload.size()); }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// A plain GTK window standing for the shell's, which needs a web view.
class PlainWindow final : public shell::Window {
 public:
  // GTK must be initialised before this runs, so tests create the window in their body, after
  // SetUp. It stays hidden until show().
  explicit PlainWindow(const char* title) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_title(GTK_WINDOW(window_), title);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 200);
  }
  // GTK keeps its own reference to a toplevel window, so it has to be destroyed explicitly or it
  // would stay on the display.
  ~PlainWindow() override { gtk_widget_destroy(window_); }
  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show_all(window_); }
  void minimize() override {}
  void maximize() override {}
  void unmaximize() override {}
  void request_close() override {}
  bool begin_move_drag() override { return false; }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_maximized() const override { return false; }
  bool is_decorated() const override { return true; }
  std::optional<shell::Point> outer_position() const override { return std::nullopt; }
  std::optional<shell::Size> inner_size() const override { return std::nullopt; }
  double scale_factor() const override { return 1; }
  shell::Rgba background() const override { return {}; }
  std::string title() const override { return gtk_window_get_title(GTK_WINDOW(window_)); }
  std::string uri() const override { return {}; }
  void* native() const override { return window_; }

 private:
  std::string label_ = "main";
  GtkWidget* window_;
};

// Asks the bus daemon itself, so the answer does not depend on the service being responsive. A
// failed call counts as no owner.
bool name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// Members are destroyed in reverse order, so the KWin process handle goes before the bus it is
// connected to, and the X server goes last.
struct Desktop : ::testing::Test {
  Xvfb x;
  PrivateBus bus;
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  std::filesystem::path kwin_calls = bus.dir() / "kwin.jsonl";
  ChildProcess kwin;

  // The environment is set first, while the test has a single thread.
  virtual void environment() { ::unsetenv("ZENT_FRONT_SIN_KWIN"); }

  void SetUp() override {
    // Called from SetUp and not from a constructor, where the derived fixture's override would not
    // be chosen yet.
    environment();
    // A runtime folder of our own, empty at the start. Tests check that it is empty again to prove
    // that script files were removed.
    std::filesystem::create_directories(bus.dir() / "run");
    ::setenv("XDG_RUNTIME_DIR", (bus.dir() / "run").c_str(), 1);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // By default GLib ends the process when its session bus connection closes, which would take
    // the test program down together with the private bus.
    g_dbus_connection_set_exit_on_close(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), FALSE);
  }

  void start_kwin() {
    // The last argument is the number the fake returns from loadScript; the same 7 comes back in
    // the later run call.
    kwin = ChildProcess({"/usr/bin/python3", ZC_DESKTOP_TEST_DIR "/fake_kwin.py", kwin_calls.string(), "7"},
                        bus.service_env());
    ASSERT_TRUE(bus.wait_for_name("org.kde.KWin"));
  }
};

// Set, even empty, the variable turns the KWin route off.
struct DesktopWithoutKwinRoute : Desktop {
  void environment() override { ::setenv("ZENT_FRONT_SIN_KWIN", "", 1); }
};

TEST_F(DesktopWithoutKwinRoute, InactiveWindowAsksForAttention) {
  start_kwin();
  PlainWindow w("Zumbrel Calendar");
  front::present_window(w, std::nullopt);
  // The raise finishes while the main loop runs, so the log is polled instead of read once. This
  // line records the route taken, before it is known whether the window got the focus.
  ASSERT_TRUE(loop_until([&] { return sink->has("al frente: x11, token no, KWin no"); }));
  EXPECT_TRUE(w.is_visible());

  // The user is busy in another window, which keeps the focus.
  const x11_probe::FocusThief busy(x.display());
  ASSERT_TRUE(loop_until([&] { return sink->has("al frente: sin foco → pedir atención"); }));
  EXPECT_TRUE(x11_probe::has_urgency_hint(x.display(), w.native()));
  // The fake KWin is running and owns its name, so an empty call log shows that the variable
  // stopped the route and not that KWin was absent.
  EXPECT_TRUE(json_lines(kwin_calls).empty());  // no script with the route off
  EXPECT_TRUE(std::filesystem::is_empty(bus.dir() / "run"));
}

TEST_F(Desktop, OnPlasmaAKwinScriptActivatesTheWindowAndKwinIsAskedOnce) {
  start_kwin();
  PlainWindow w("Cita \"importante\"");
  front::present_window(w, std::string("tok"));
  // One raise makes three calls in order: load the script, run it by its number, unload it by its
  // name.
  ASSERT_TRUE(loop_until([&] { return json_lines(kwin_calls).size() == 3; }));
  EXPECT_TRUE(sink->has("al frente: x11, token sí, KWin sí"));
  const auto calls = json_lines(kwin_calls);
  EXPECT_EQ(calls[0]["call"], "loadScript");
  // One name serves twice: with ".js" added it is the file in the runtime folder, and on its own
  // it identifies the script to KWin. It carries the process id, which keeps two running instances
  // apart.
  const std::string name = calls[0]["name"];
  EXPECT_EQ(calls[0]["path"], (bus.dir() / "run" / (name + ".js")).string());
  EXPECT_TRUE(name.starts_with(fmt::format("zent-front-{}-", ::getpid())));
  // The title is written into the script as a JavaScript literal, so its quotes must arrive
  // escaped or they would end the string early.
  EXPECT_NE(calls[0]["text"].get<std::string>().find("title = \"Cita \\\"importante\\\"\""), std::string::npos);
  EXPECT_EQ(calls[1], (nlohmann::json{{"call", "run"}, {"script", 7}}));
  EXPECT_EQ(calls[2], (nlohmann::json{{"call", "unloadScript"}, {"name", name}}));

  // KWin goes; within the minute the cached answer still sends the raise
  // its way, and the failing script leaves no file behind.
  kwin.kill();
  // Killing the process and losing the name are separate events. Without this wait the next raise
  // could still find the old owner on the bus.
  ASSERT_TRUE(loop_until([] { return !name_has_owner("org.kde.KWin"); }));
  front::present_window(w, std::nullopt);
  // Only the prefix is compared, because the rest of the line is the error text of the failed
  // call.
  ASSERT_TRUE(loop_until([&] {
    for (const auto& line : sink->lines())
      if (line.starts_with("al frente: guion de KWin: ")) return true;
    return false;
  }));
  EXPECT_TRUE(sink->has("al frente: x11, token no, KWin sí"));
  EXPECT_TRUE(std::filesystem::is_empty(bus.dir() / "run"));
}

TEST_F(Desktop, ScriptsAreNumberedAndRemoved) {
  start_kwin();
  const front::ScriptPlace place{(bus.dir() / "run").string(), std::nullopt};
  auto first = front::kwin_raise("A", "com.ostrelsystems.calendar", place);
  ASSERT_TRUE(first) << first.error().full_text();
  auto second = front::kwin_raise("B", "com.ostrelsystems.calendar", place);
  ASSERT_TRUE(second) << second.error().full_text();
  const auto calls = json_lines(kwin_calls);
  // Three calls per raise, so the two loadScript records are at 0 and 3.
  ASSERT_EQ(calls.size(), 6u);
  const std::string a = calls[0]["name"], b = calls[3]["name"];
  // Takes the digits after the last dash: a name ending in "-12" gives 12.
  const auto counter = [](const std::string& n) { return std::stoul(n.substr(n.rfind('-') + 1)); };
  // Compared relative to the first, since other tests in the same process may already have
  // advanced the counter.
  EXPECT_EQ(counter(b), counter(a) + 1);
  EXPECT_TRUE(std::filesystem::is_empty(bus.dir() / "run"));

  // Inside a Flatpak sandbox: the app's own runtime folder, and its id among ours.
  const auto sandbox = bus.dir() / "run" / "app" / "org.example.Flat";
  std::filesystem::create_directories(sandbox);
  auto flat = front::kwin_raise("D", "com.ostrelsystems.calendar", {(bus.dir() / "run").string(), "org.example.Flat"});
  ASSERT_TRUE(flat) << flat.error().full_text();
  // Six calls came before, so index 6 is the sandboxed raise's loadScript.
  const auto loaded = json_lines(kwin_calls).at(6);
  EXPECT_EQ(std::filesystem::path(loaded["path"].get<std::string>()).parent_path(), sandbox);
  // The Flatpak id is lowercased for matching windows, while the folder above keeps its original
  // case.
  EXPECT_NE(loaded["text"].get<std::string>().find("ids = [\"com.ostrelsystems.calendar\", \"org.example.flat\"]"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(sandbox));

  // With no runtime folder there is nowhere to put the script, so the raise fails with this
  // message before KWin is involved.
  auto nowhere = front::kwin_raise("C", "com.ostrelsystems.calendar", {});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().full_text(), "sin XDG_RUNTIME_DIR");
}

TEST_F(Desktop, RefusedScriptIsAnErrorAndItsFileGoes) {
  // Here the fake answers loadScript with -1, which must be taken as a refusal although the D-Bus
  // call itself succeeded.
  kwin = ChildProcess({"/usr/bin/python3", ZC_DESKTOP_TEST_DIR "/fake_kwin.py", kwin_calls.string(), "-1"},
                      bus.service_env());
  ASSERT_TRUE(bus.wait_for_name("org.kde.KWin"));
  auto raised = front::kwin_raise("A", "com.ostrelsystems.calendar", {(bus.dir() / "run").string(), std::nullopt});
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().full_text(), "loadScript = -1");
  // The file has to exist before KWin is asked to load it, so a refusal must clean it up as well.
  EXPECT_TRUE(std::filesystem::is_empty(bus.dir() / "run"));
}

TEST_F(DesktopWithoutKwinRoute, TrayTokenServesTheNextRaiseOnly) {
  // Has to come before the tray's call, since nothing else in this test prepares our connection to
  // answer it.
  front::init();
  GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The tray host: a connection of its own calling ours.
  GDBusConnection* tray = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  GError* error = nullptr;
  // This call blocks the test thread without running the main loop, so the token must be accepted
  // on another thread. A handler waiting for the main loop would end in the 5000 ms timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      tray, g_dbus_connection_get_unique_name(ours), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
      "ProvideXdgActivationToken", g_variant_new("(s)", "tray-token"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
  EXPECT_TRUE(sink->has("al frente: la bandeja dio un token"));

  PlainWindow w("Zumbrel Calendar");
  // No token is passed in, yet the log says there was one: the raise takes the tray's. The second
  // raise finds it used up. Waiting for each log line keeps the two raises apart.
  front::present_window(w, std::nullopt);
  ASSERT_TRUE(loop_until([&] { return sink->has("al frente: x11, token sí, KWin no"); }));
  front::present_window(w, std::nullopt);
  ASSERT_TRUE(loop_until([&] { return sink->has("al frente: x11, token no, KWin no"); }));
  g_object_unref(tray);
}

}  // namespace
