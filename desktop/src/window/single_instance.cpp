/*
 * Makes a first start own a session-bus name and a later start pass its arguments to that owner.
 * `claim` registers the object, asks for the name, and either wraps the registration in a `Guard`
 * or drops it and calls the owner through `hand_over`. On the owning side `Impl::on_method_call`
 * checks the caller's user, unpacks the arguments and passes them to the callback, or keeps them
 * until `set_callback` runs. The plug-in keeps the guard alive and connects it to the application
 * in `attach`. Calls to the bus are synchronous, so they block the calling thread.
 */
#include "window/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/gio_ptr.h"
#include "base/log.h"
#include "utf8.h"
#include "shell/shell.h"

namespace single_instance {

namespace {

// GDBus checks incoming calls against this signature before `on_method_call` runs, which is why
// the handler reads children 0 and 1 without testing their types. The interface name has to stay
// equal to `kInterface`, which `hand_over` calls.
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg name='argv' type='as' direction='in'/>"
    "<arg name='cwd' type='s' direction='in'/></method>"
    "</interface></node>";

// RequestName's flag and answers (the D-Bus specification's numbers).
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
// The answer when this same connection already holds the name; `claim` counts it as ownership too.
constexpr guint32 kAlreadyOwner = 4;

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::single_instance"); }

CoreError gerror(const gio::ErrorOut& error) { return CoreError::message(error.message()); }

// GDBus shares one session connection per process, so repeated calls return that connection with a
// new reference, which the `ObjectPtr` gives back.
Result<gio::ObjectPtr<GDBusConnection>> session_bus() {
  gio::ErrorOut error;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr()));
  if (!bus) return tl::unexpected(gerror(error));
  return bus;
}

// Takes over `args` when it is floating, as `g_variant_new` returns it. A reply of a type other
// than `reply_type` comes back as an error, so callers can unpack the reply without checking it.
// The -1 selects GDBus's default timeout.
Result<gio::VariantPtr> call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* args,
                                        const char* reply_type) {
  gio::ErrorOut error;
  gio::VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", method, args,
                                                    G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                                    nullptr, error.ptr()));
  if (!reply) return tl::unexpected(gerror(error));
  return reply;
}

// Whether the caller runs as our user. Asked of the bus daemon, which knows
// each connection's credentials; any failure refuses.
bool caller_is_our_user(GDBusConnection* bus, const char* sender) {
  if (!sender) return false;  // a peer-to-peer call: not through the bus
  auto reply = call_bus_daemon(bus, "GetConnectionUnixUser", g_variant_new("(s)", sender), "(u)");
  if (!reply) return false;
  guint32 uid = 0;
  g_variant_get(reply->get(), "(u)", &uid);
  return uid == ::getuid();
}

// "&s" lends a pointer into the variant; `emplace_back` copies the text, so the result outlives
// `array`.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
  return out;
}

}  // namespace

std::string bus_name(std::string_view app_id) { return fmt::format("{}.SingleInstance", app_id); }

// Object paths allow only letters, digits and "_" between slashes, while bus names also allow "-".
// So "org.my-app" gives "/org/my_app/SingleInstance".
std::string object_path(std::string_view app_id) {
  std::string path = "/" + bus_name(app_id);
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// `cwd` is sent unchanged and must already be valid UTF-8, as `current_dir_text` returns it; only
// `args` are converted here.
Result<void> hand_over(std::string_view app_id, std::span<const std::string> args, const std::string& cwd,
                       std::chrono::milliseconds timeout) {
  auto bus = session_bus();
  if (!bus) return tl::unexpected(bus.error());
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const auto& arg : args) {
    // D-Bus strings are UTF-8; a path that is not is sent with U+FFFD.
    g_variant_builder_add(&argv, "s", suite::utf8::lossy(arg).c_str());
  }
  gio::ErrorOut error;
  // The timeout is raised to at least 1 ms because GDBus reads -1 as its default timeout, which
  // would outlast the caller's budget.
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      bus->get(), bus_name(app_id).c_str(), object_path(app_id).c_str(), kInterface, "ExecuteCallback",
      g_variant_new("(ass)", &argv, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::max<std::int64_t>(1, timeout.count())), nullptr,
      error.ptr()));
  if (!reply) return tl::unexpected(gerror(error));
  return {};
}

std::string current_dir_text() {
  std::error_code ec;
  // The `error_code` overload reports an unreadable or deleted folder through `ec` instead of
  // throwing.
  const std::string dir = std::filesystem::current_path(ec).string();
  if (ec) return {};
  return suite::utf8::lossy(dir);
}

// ---- Guard ---------------------------------------------------------------

struct Guard::Impl {
  gio::ObjectPtr<GDBusConnection> bus;
  // Empty until `claim` has won the name; the destructor releases the name only when this is set.
  std::string name;
  guint registration = 0;
  Callback callback;
  std::vector<std::pair<std::vector<std::string>, std::string>> early;  // before a callback was set

  // Takes the object off the bus first, so no later call can reach this `Impl` through its raw
  // pointer, then gives up the name. A failed release is ignored.
  ~Impl() {
    if (registration) g_dbus_connection_unregister_object(bus.get(), registration);
    if (!name.empty()) (void)call_bus_daemon(bus.get(), "ReleaseName", g_variant_new("(s)", name.c_str()), "(u)");
  }

  // GDBus dispatches this on the main context that was the thread's default at registration, so
  // calls wait until that context runs. Each path must answer `invocation` exactly once, or the
  // caller waits until its timeout.
  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "ExecuteCallback") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    if (!caller_is_our_user(bus, sender)) {
      log()->warn("instancia única: llamada rechazada de {}", sender ? sender : "?");
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "another user");
      return;
    }
    // `g_variant_get_child_value` returns a reference of its own for each child; both are dropped
    // once the texts have been copied.
    GVariant* argv = g_variant_get_child_value(parameters, 0);
    GVariant* cwd = g_variant_get_child_value(parameters, 1);
    auto args = strings_of(argv);
    std::string dir = g_variant_get_string(cwd, nullptr);
    g_variant_unref(argv);
    g_variant_unref(cwd);
    // Answered after the arguments are handled, so that the second start's
    // exit says they arrived.
    if (self->callback) {
      self->callback(std::move(args), std::move(dir));
    } else {
      self->early.emplace_back(std::move(args), std::move(dir));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

Guard::Guard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Guard::~Guard() = default;

// The callback is stored before the queue is emptied, and the queue is moved out before the loop,
// so a hand-over arriving during delivery goes straight to the callback and cannot disturb the
// iteration. Early ones are delivered in order of arrival.
void Guard::set_callback(Callback callback) {
  impl_->callback = std::move(callback);
  auto early = std::exchange(impl_->early, {});
  for (auto& [args, cwd] : early) impl_->callback(std::move(args), std::move(cwd));
}

namespace {

// Registers the object, then asks for the name: a call may come the moment
// the name is ours.
Result<std::unique_ptr<Guard::Impl>> serve(GDBusConnection* bus, std::string_view app_id) {
  auto impl = std::make_unique<Guard::Impl>();
  impl->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  gio::ErrorOut error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, error.ptr());
  if (!node) return tl::unexpected(gerror(error));
  static const GDBusInterfaceVTable vtable{&Guard::Impl::on_method_call, nullptr, nullptr, {}};
  // GDBus keeps the raw `impl.get()`. Later moves of the `unique_ptr` into the guard leave that
  // address unchanged; the `Impl` itself must not be moved or copied. An id of 0 means failure,
  // and the destructor then has nothing to unregister.
  impl->registration = g_dbus_connection_register_object(bus, object_path(app_id).c_str(), node->interfaces[0],
                                                         &vtable, impl.get(), nullptr, error.ptr());
  g_dbus_node_info_unref(node);
  if (!impl->registration) return tl::unexpected(gerror(error));
  return impl;
}

}  // namespace

// An error from the bus ends the claim at once; only a failed hand-over leads to the second round.
Result<Claim> claim(std::string_view app_id, std::span<const std::string> args, const std::string& cwd,
                    std::chrono::milliseconds budget) {
  auto bus = session_bus();
  if (!bus) return tl::unexpected(bus.error());
  const std::string name = bus_name(app_id);
  // One budget for both tries: an instance that hangs must not hold the
  // user's start for twice as long. The running instance answers after it
  // handled the arguments, so an import counts against it too.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // Two rounds: an owner that ends between our request and our hand-over
  // leaves the name free for the second.
  for (int round = 0; round < 2; ++round) {
    auto impl = serve(bus->get(), app_id);
    if (!impl) return tl::unexpected(impl.error());
    auto reply = call_bus_daemon(bus->get(), "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), "(u)");
    if (!reply) return tl::unexpected(reply.error());
    guint32 answer = 0;
    g_variant_get(reply->get(), "(u)", &answer);
    // The name is recorded only on this branch, so every other way out destroys an `Impl` that
    // unregisters its object but sends no ReleaseName.
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      (*impl)->name = name;
      return Claim(std::make_unique<Guard>(std::move(*impl)));
    }
    impl->reset();  // not ours: nothing to serve
    // Time already spent counts: with a 10,000 ms budget and 1,500 ms gone, the hand-over gets at
    // most 8,500 ms. The cast drops fractions, so less than 1 ms left counts as nothing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Claim(Unanswered{"sin respuesta"});
    auto handed = hand_over(app_id, args, cwd, left);
    if (handed) return Claim(HandedOver{});
    // Any hand-over error in the first round is retried while time remains, since a vanished owner
    // is not told apart from other failures.
    if (round == 1 || std::chrono::steady_clock::now() >= deadline)
      return Claim(Unanswered{handed.error().full_text()});
  }
  return Claim(Unanswered{"sin respuesta"});
}

// ---- Plug-in -------------------------------------------------------------

namespace {

class GuardPlugin final : public shell::Plugin {
 public:
  GuardPlugin(std::unique_ptr<Guard> guard, SecondStart on_second_start)
      : guard_(std::move(guard)), on_second_start_(std::move(on_second_start)) {}

  std::string name() const override { return "single-instance"; }

  // Hand-overs queued since `claim` are delivered inside this call, so `on_second_start_` must be
  // ready to run by now. The lambda keeps a reference to `app`, which must outlive the guard's
  // callback.
  void attach(shell::Application& app) override {
    guard_->set_callback([this, &app](std::vector<std::string> args, std::string cwd) {
      on_second_start_(app, std::move(args), std::move(cwd));
    });
  }

  bool handle(shell::Application&, const std::string&, shell::Invocation&) override { return false; }

 private:
  std::unique_ptr<Guard> guard_;
  SecondStart on_second_start_;
};

}  // namespace

// `guard` must not be null, because `attach` uses it unchecked; it is the one `claim` returns to a
// first instance.
std::unique_ptr<shell::Plugin> plugin(std::unique_ptr<Guard> guard, SecondStart on_second_start) {
  return std::make_unique<GuardPlugin>(std::move(guard), std::move(on_second_start));
}

}  // namespace single_instance
