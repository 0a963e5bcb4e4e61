/*
 * Brings an application window to the front under X11, Wayland and KWin. A request shows the
 * window at once and queues the rest on the main loop, where the activation token is spent, the
 * toolkit asks for focus, and then either a KWin script activates the window or a timer sets the
 * urgency hint if focus never came. Tokens arrive from the caller or from the tray through a D-Bus
 * filter, which runs on another thread and leaves them in a mutex-guarded slot. `init` must run
 * before a tray token can be caught; raising works without it.
 */
#include "window/present_window.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/gio_ptr.h"
#include "state/product.h"
#include "base/log.h"
#include "shell/shell.h"
#include "base/text.h"

namespace front {

namespace {

// Time given to the window manager to act on the present call before `request_attention` looks at
// whether the window became active.
constexpr int kAttentionDelayMs = 300;
// The probe is a synchronous call made while raising, on the main loop, so this bounds how long
// the interface can stall.
constexpr int kKwinProbeTimeoutMs = 500;

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::front"); }

const char* yes_no(bool b) { return b ? "sí" : "no"; }

// A GtkWindow that may be destroyed before a queued call runs.
class WeakWindow {
 public:
  // GLib registers the address of `ref_` with the window, so the object must stay where it was
  // built; hence no copies, and holders keep it on the heap.
  explicit WeakWindow(GtkWindow* window) { g_weak_ref_init(&ref_, window); }
  ~WeakWindow() { g_weak_ref_clear(&ref_); }
  WeakWindow(const WeakWindow&) = delete;
  WeakWindow& operator=(const WeakWindow&) = delete;
  // A strong reference, or null once the window is gone.
  gio::ObjectPtr<GtkWindow> get() { return gio::ObjectPtr<GtkWindow>(static_cast<GtkWindow*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

// An unknown backend or a null display gives "?", which matches neither special case in
// `raise_window` and leaves the plain present call.
std::string backend_name(GdkDisplay* display) {
  if (!display) return "?";
  // By type name: the X11 and Wayland backends need not both be built in.
  const std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkX11Display") return "x11";
  if (type == "GdkWaylandDisplay") return "wayland";
  return "?";
}

// The GDK functions of one backend, looked up at run time so that a GTK
// built without that backend still serves.
template <class Fn>
Fn gdk_function(const char* name) {
  // Null when no loaded library exports the name, so callers test the result before calling it.
  // `Fn` must match the C signature exactly, as nothing checks the cast.
  return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
}

// Asks the bus whether the name org.kde.KWin has an owner, and caches the answer. A missing bus,
// an error or a timeout counts as absent and is cached too, so a failing bus doesn't cost a wait
// on each raise.
bool kwin_present(Clock::time_point now) {
  if (auto cached = kwin_presence_cache().fresh(now)) return *cached;
  bool present = false;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    gio::VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kKwinProbeTimeoutMs,
        nullptr, nullptr));
    // `g_variant_get` writes a `gboolean`, which is an int, so a C++ `bool` here would be overrun.
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    present = owned;
  }
  kwin_presence_cache().store(present, now);
  return present;
}

void request_attention(GtkWindow* window) {
  // Focus may have arrived during the delay, and a window already in use needs no hint.
  if (gtk_window_is_active(window)) return;
  log()->info("al frente: sin foco → pedir atención");
  gtk_window_set_urgency_hint(window, TRUE);
}

// Body of the detached thread. It works on its own copy of the title and touches no GTK object,
// since GTK belongs to the main thread; a failure ends in the log.
void kwin_raise_thread(std::string title) {
  if (auto raised = kwin_raise(title, lib::kAppId, script_place_from_env()); !raised)
    log()->warn("al frente: guion de KWin: {}", raised.error().full_text());
}

void raise_window(GtkWindow* window, std::optional<std::string> token) {
  // Checked again although `present_window` has shown the window, because it may have been hidden
  // before the queued call ran.
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  GdkDisplay* display = gdk_display_get_default();
  const std::string backend = backend_name(display);
  const auto now = Clock::now();
  // A token from the caller wins and leaves the slot untouched; otherwise the tray's token is
  // taken, if it is still fresh.
  if (!token) token = activation_token_slot().take(now);

  guint32 timestamp = 0;  // 0: the current time
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (backend == "x11" && gdk_window) {
    using ServerTime = guint32 (*)(GdkWindow*);
    // A current server time keeps focus-stealing prevention from judging the request as older than
    // the user's last action. Without the function the timestamp stays 0.
    if (auto server_time = gdk_function<ServerTime>("gdk_x11_get_server_time")) timestamp = server_time(gdk_window);
  }
  if (backend == "wayland" && token && display) {
    using SetStartupId = void (*)(GdkDisplay*, const char*);
    // Must come before the present call, because GDK uses the stored id as the activation token
    // when it asks the compositor for focus.
    if (auto set_id = gdk_function<SetStartupId>("gdk_wayland_display_set_startup_notification_id"))
      set_id(display, token->c_str());
  }
  gtk_window_present_with_time(window, timestamp);

  // Set to any value, empty included, the variable turns the KWin route off.
  const bool kwin_route = kwin_present(now) && std::getenv("ZENT_FRONT_SIN_KWIN") == nullptr;
  log()->info("al frente: {}, token {}, KWin {}", backend, yes_no(token.has_value()), yes_no(kwin_route));
  if (kwin_route) {
    const char* title = gtk_window_get_title(window);
    // The script's D-Bus calls can block, so they leave the main loop. The title is copied because
    // GTK owns the string and may free it when the title changes.
    std::thread(kwin_raise_thread, std::string(title ? title : "")).detach();
    return;
  }
  // The timer holds a weak reference, so a window closed within the delay is simply skipped. The
  // destroy notify frees the holder once the source is removed.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kAttentionDelayMs,
      [](gpointer data) -> gboolean {
        if (auto w = static_cast<WeakWindow*>(data)->get()) request_attention(w.get());
        return G_SOURCE_REMOVE;
      },
      new WeakWindow(window), [](gpointer data) { delete static_cast<WeakWindow*>(data); });
}

// Built in place on the heap, since `WeakWindow` can be neither copied nor moved; the idle
// source's destroy notify deletes it.
struct QueuedRaise {
  WeakWindow window;
  std::optional<std::string> token;
};

// The tray host hands over a token just before it activates us. Runs on
// the bus connection's worker thread.
GDBusMessage* tray_token_filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  // Returning the message passes it on to the connection's normal handling. Only an incoming
  // method call with this member and interface is kept here.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_member(message), "ProvideXdgActivationToken") != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0)
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(body) > 0) {
    gio::VariantPtr first(g_variant_get_child_value(body, 0));
    // A body of another shape stores nothing, yet the call is still answered below, so the sender
    // isn't left waiting.
    if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING)) {
      log()->info("al frente: la bandeja dio un token");
      activation_token_slot().store(g_variant_get_string(first.get(), nullptr), Clock::now());
    }
  }
  // The message goes no further, so no other handler will answer it and the reply has to be sent
  // here.
  gio::ObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_reply(message));
  g_dbus_connection_send_message(bus, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  // The filter owns the message it was given; returning null drops it, so its reference must be
  // released.
  g_object_unref(message);  // consumed
  return nullptr;
}

// Atomic because raises run on separate threads that may overlap; each needs its own script name.
std::atomic<unsigned> script_counter{0};

}  // namespace

// ---- The slot and the cache ----------------------------------------------

void ActivationTokenSlot::store(std::string token, Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  // A newer token replaces one not yet taken.
  held_.emplace(std::move(token), now);
}

std::optional<std::string> ActivationTokenSlot::take(Clock::time_point now) {
  std::optional<std::pair<std::string, Clock::time_point>> held;
  {
    std::scoped_lock lock(mutex_);
    // Taking empties the slot even when the token turns out to be too old, so a token is handed
    // out at most once.
    held = std::exchange(held_, std::nullopt);
  }
  if (!held || now - held->second >= kLifetime) return std::nullopt;
  return std::move(held->first);
}

std::optional<bool> KwinPresenceCache::fresh(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  // Whole seconds are compared after truncation: an answer 59.9 s old counts as 59 and is still
  // used, one 60 s old is not.
  if (!held_ || std::chrono::duration_cast<std::chrono::seconds>(now - held_->second).count() > 59)
    return std::nullopt;
  return held_->first;
}

void KwinPresenceCache::store(bool present, Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  held_.emplace(present, now);
}

ActivationTokenSlot& activation_token_slot() {
  // Initialisation of a local static is thread-safe, which matters because the bus worker thread
  // and the main thread may both get here first.
  static ActivationTokenSlot slot;
  return slot;
}

KwinPresenceCache& kwin_presence_cache() {
  static KwinPresenceCache cache;
  return cache;
}

// ---- The KWin script -----------------------------------------------------

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside older JavaScript string literals.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // With the loop's own increment this passes all three bytes of the character, E2 80 A8 or E2
      // 80 A9.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The script picks, among normal windows and dialogs matching by process id or by one of `ids`,
// the one whose caption equals `title`, else the first match. It lower-cases the window's names
// before comparing, so `ids` must already be lower case. The tests on `windowList` choose between
// the scripting interfaces of Plasma 6 and 5. Doubled braces are `fmt` escapes for single ones.
std::string kwin_script(long pid, std::string_view title, const std::vector<std::string>& ids) {
  std::string quoted_ids;
  for (const auto& id : ids) {
    if (!quoted_ids.empty()) quoted_ids += ", ";
    quoted_ids += js_string(id);
  }
  return fmt::format(
      "(function () {{\n"
      "var pid = {}, title = {}, ids = [{}];\n"
      "var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
      "var best = null;\n"
      "for (var i = 0; i < list.length; i++) {{\n"
      "  var w = list[i];\n"
      "  if (!w.normalWindow && !w.dialog) continue;\n"
      "  var mine = w.pid === pid || ids.indexOf(String(w.desktopFileName || \"\").toLowerCase()) >= 0\n"
      "    || ids.indexOf(String(w.resourceClass || \"\").toLowerCase()) >= 0;\n"
      "  if (!mine) continue;\n"
      "  if (w.caption === title) {{ best = w; break; }}\n"
      "  if (!best) best = w;\n"
      "}}\n"
      "if (!best) return;\n"
      "if (best.minimized) best.minimized = false;\n"
      "if (workspace.windowList) workspace.activeWindow = best; else workspace.activeClient = best;\n"
      "}})();\n",
      pid, js_string(title), quoted_ids);
}

namespace {

// One blocking call to KWin with the default timeout. A floating `args` is taken over by the call;
// a null `reply_type` accepts any reply, while a given one turns a mismatch into an error.
Result<gio::VariantPtr> kwin_call(GDBusConnection* bus, const std::string& path, const char* interface,
                                  const char* method, GVariant* args, const GVariantType* reply_type) {
  gio::ErrorOut error;
  gio::VariantPtr reply(g_dbus_connection_call_sync(bus, "org.kde.KWin", path.c_str(), interface, method, args,
                                                    reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                    error.ptr()));
  if (!reply) return tl::unexpected(CoreError::message(error.message()));
  return reply;
}

// Loads, runs and unloads the script. KWin's number for it forms the object path to run, so 3
// gives /Scripting/Script3, while `name` is the handle for unloading.
Result<void> run_kwin_script(const std::filesystem::path& path, const std::string& name) {
  gio::ErrorOut error;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr()));
  if (!bus) return tl::unexpected(CoreError::message(error.message()));
  auto loaded = kwin_call(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          g_variant_new("(ss)", path.c_str(), name.c_str()), G_VARIANT_TYPE("(i)"));
  if (!loaded) return tl::unexpected(loaded.error());
  gint32 number = 0;
  g_variant_get(loaded->get(), "(i)", &number);
  // The call itself can succeed and still return a negative number, which names no script object
  // to run.
  if (number < 0) return tl::unexpected(CoreError::message(fmt::format("loadScript = {}", number)));
  auto ran = kwin_call(bus.get(), fmt::format("/Scripting/Script{}", number), "org.kde.kwin.Script", "run",
                       nullptr, nullptr);
  if (!ran) return tl::unexpected(ran.error());
  auto unloaded = kwin_call(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                            g_variant_new("(s)", name.c_str()), nullptr);
  if (!unloaded) return tl::unexpected(unloaded.error());
  return {};
}

}  // namespace

// An unset variable leaves its field empty: without a runtime folder `kwin_raise` gives an error,
// without a Flatpak id it uses the runtime folder itself.
ScriptPlace script_place_from_env() {
  ScriptPlace place;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) place.runtime_dir = dir;
  if (const char* id = std::getenv("FLATPAK_ID")) place.flatpak_id = id;
  return place;
}

Result<void> kwin_raise(const std::string& title, std::string_view app_id, const ScriptPlace& place) {
  std::vector<std::string> ids{text::to_ascii_lower(app_id)};
  // In a Flatpak sandbox `getpid` gives the sandbox's own number, which KWin doesn't see, so the
  // match there rests on these ids.
  if (place.flatpak_id) ids.push_back(text::to_ascii_lower(*place.flatpak_id));

  if (!place.runtime_dir) return tl::unexpected(CoreError::message("sin XDG_RUNTIME_DIR"));
  std::filesystem::path dir(*place.runtime_dir);
  // KWin runs outside the sandbox and opens the file by this path; the app's folder under the
  // runtime folder has the same path on both sides.
  if (place.flatpak_id) dir = dir / "app" / *place.flatpak_id;

  const long pid = static_cast<long>(::getpid());
  // The process id separates running instances and the counter separates raises within one, as in
  // zent-front-4321-0 and then zent-front-4321-1.
  const std::string name = fmt::format("zent-front-{}-{}", pid, script_counter.fetch_add(1));
  const auto path = dir / fmt::format("{}.js", name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return tl::unexpected(CoreError::message(fmt::format("{}: {}", path.string(), std::strerror(errno))));
    out << kwin_script(pid, title, ids);
    // KWin reads the file from disk, so it must be fully written before loading; a partial one is
    // removed instead of run.
    if (!out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return tl::unexpected(CoreError::message(fmt::format("{}: no se pudo escribir", path.string())));
    }
  }
  auto ran = run_kwin_script(path, name);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);  // whatever KWin made of it
  return ran;
}

// ---- Raising -------------------------------------------------------------

void init() {
  gio::ErrorOut error;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr()));
  if (!bus) {
    log()->warn("al frente: sin D-Bus de sesión ({})", error.message());
    return;
  }
  // The connection is the process's shared one and keeps the filter for
  // the life of the process.
  g_dbus_connection_add_filter(bus.get(), tray_token_filter, nullptr, nullptr);
}

// Call on the main thread. Returns before the window is raised; a window without a native handle
// is left alone.
void present_window(shell::Window& window, const std::optional<std::string>& token) {
  auto* gtk_window = static_cast<GtkWindow*>(window.native());
  if (!gtk_window) return;
  window.show();
  gtk_window_deiconify(gtk_window);
  // Default priority puts the raise ahead of ordinary idle work. The token is copied into the
  // request because the caller's reference may be gone by then.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* queued = static_cast<QueuedRaise*>(data);
        // Moving the token out is fine because the source removes itself after this one run.
        if (auto w = queued->window.get()) raise_window(w.get(), std::move(queued->token));
        return G_SOURCE_REMOVE;
      },
      new QueuedRaise{WeakWindow(gtk_window), token}, [](gpointer data) { delete static_cast<QueuedRaise*>(data); });
}

}  // namespace front
