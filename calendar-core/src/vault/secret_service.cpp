/*
 * Makes blocking D-Bus calls to a desktop secret service on a connection of its own. A Client
 * connects, can ask the bus who owns a name or which names it can start, and opens a Session on
 * one service. The Session searches, unlocks, reads and stores items through that Client's
 * connection and time limit; it keeps a plain pointer to the Client, which must therefore outlive
 * it and stay at the same address. Unlocking and storing may yield a prompt object, which
 * run_prompt shows and then waits on in a main context of its own until it completes or the
 * deadline passes.
 */
#include "vault/secret_service.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace secret_service {
namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kPromptIface = "org.freedesktop.Secret.Prompt";

// Takes the text out of the GError, so `error` must be set: call it only after the GDBus call has
// failed.
CoreError step_error(const char* step, const gio::ErrorOut& error) {
  return CoreError::context(step, CoreError::message(error.message()));
}

// GDBus reads -1 as "use the default timeout", so a limit of zero or less must not get through: 0
// and -5 both become 1 ms, while 5000 stays 5000. The upper bound keeps the cast to int from
// overflowing.
int timeout_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, INT32_MAX));
}

// The result is a floating reference: the "@a{ss}" or "{sv}" it is passed to takes it over, so
// callers must not free it.
GVariant* attributes_variant(const Attributes& attributes) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : attributes) g_variant_builder_add(&builder, "{ss}", k.c_str(), v.c_str());
  return g_variant_builder_end(&builder);
}

// "&o" lends a pointer into `array` without copying, so each path is copied into the vector and
// outlives the reply. `array` remains the caller's to free.
std::vector<std::string> paths_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
  return out;
}

// What the Completed signal of one prompt told, filled on the waiting thread.
struct PromptState {
  // Set by the first Completed signal; it ends the wait in run_prompt and wins over `timed_out`
  // when both are set.
  bool done = false;
  // Starts as true so that only a readable signal saying otherwise counts as consent.
  bool dismissed = true;
  bool timed_out = false;
};

// Runs inside run_prompt's g_main_context_iteration, on the same thread, so `state` needs no lock.
// `data` points at that function's stack, which is why the subscription has to end before it
// returns.
void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                  gpointer data) {
  auto* state = static_cast<PromptState*>(data);
  // Only the first signal counts; a repeated one cannot change the answer.
  if (state->done) return;
  state->done = true;
  // A signal that cannot be read counts as dismissed.
  gboolean dismissed = TRUE;
  // The type is checked first because g_variant_get_child requires a matching format; with
  // anything but "(bv)" `dismissed` keeps its TRUE.
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get_child(parameters, 0, "b", &dismissed);
  state->dismissed = dismissed;
}

// Fires once: G_SOURCE_REMOVE detaches the timer, and the flag ends the loop in run_prompt.
gboolean on_deadline(gpointer data) {
  static_cast<PromptState*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Makes `context` the thread's default while it lives, so that signals
// subscribed meanwhile are delivered to it.
class ThreadDefault {
 public:
  // Push and pop must pair up on the same thread in stack order, so an instance belongs in a local
  // scope and can be neither copied nor assigned.
  explicit ThreadDefault(GMainContext* c) : context_(c) { g_main_context_push_thread_default(c); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace

void Client::Closer::operator()(GDBusConnection* c) const {
  // Dropping the reference would give up only this holder's share; the explicit close ends the
  // connection at once. Its error is discarded, as nobody is left to act on it.
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

// Looks up the session bus address and opens a new connection there instead of taking GLib's
// shared one. `call_limit` bounds the later method calls; it is not applied to the connecting done
// here.
Result<Client> Client::connect(std::chrono::milliseconds call_limit) {
  gio::ErrorOut error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr());
  if (address == nullptr) return tl::unexpected(step_error("bus de sesión", error));
  // MESSAGE_BUS_CONNECTION makes GDBus send the Hello that a message bus expects first, which
  // gives the connection its unique name.
  auto* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.ptr());
  // Freed before the result is checked, so both outcomes release the address.
  g_free(address);
  if (connection == nullptr) return tl::unexpected(step_error("bus de sesión", error));
  // A private connection must never end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Client(connection, call_limit);
}

std::optional<std::string> Client::name_owner(const std::string& name) const {
  gio::ErrorOut error;
  // GDBus checks the reply against "(s)" and turns any other shape into an error, so the unpacking
  // below can rely on the type.
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(call_limit_),
      nullptr, error.ptr()));
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  // `owner` points into `reply`, which is freed on return, hence the copy.
  return std::string(owner);
}

// Asks for the names the bus could start, whether or not they are running now; compare name_owner,
// which sees only running ones.
bool Client::activatable(const std::string& name) const {
  gio::ErrorOut error;
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(call_limit_), nullptr, error.ptr()));
  if (!reply) return false;
  gio::VariantPtr names(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, names.get());
  const gchar* listed = nullptr;
  while (g_variant_iter_next(&iter, "&s", &listed))
    if (name == listed) return true;
  return false;
}

// Tells an absent service from one that is present but failing, so a caller can treat the first as
// "not there" and the second as an error.
tl::expected<Session, SessionError> Client::open_session(const std::string& bus_name) const {
  gio::ErrorOut error;
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      connection(), bus_name.c_str(), kServicePath, kServiceIface, "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms(call_limit_), nullptr, error.ptr()));
  if (!reply) {
    bool unknown = false;
    // Only an error sent over the bus carries a D-Bus name to compare. A local failure such as a
    // timeout has none and leaves `unknown` false.
    if (g_dbus_error_is_remote_error(error.get())) {
      gchar* remote = g_dbus_error_get_remote_error(error.get());
      const std::string name = remote ? remote : "";
      // The getter returns a new string, so it is copied and then freed.
      g_free(remote);
      unknown = name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
                name == "org.freedesktop.DBus.Error.ServiceNotFound";
    }
    return tl::unexpected(SessionError{unknown, step_error("OpenSession", error)});
  }
  const gchar* path = nullptr;
  // Child 0 is the algorithm's output, which "plain" does not need; child 1 is the session's
  // object path.
  g_variant_get_child(reply.get(), 1, "&o", &path);
  // The Session stores the address of this Client, not a copy of it.
  return Session(*this, bus_name, path);
}

Session::Session(Session&& other) noexcept
    : client_(other.client_), bus_name_(std::move(other.bus_name_)), path_(std::move(other.path_)) {
  // A moved-from string has no guaranteed content. Clearing it marks `other` as having nothing to
  // close, so the service gets one Close per session.
  other.path_.clear();
}

Session::~Session() {
  if (path_.empty()) return;
  gio::ErrorOut ignored;
  // Close is a blocking call too: dropping a session can take up to the client's call limit when
  // the service hangs.
  gio::VariantPtr reply(call(path_.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()", ignored));
}

// Common path of the session's method calls. A floating `args` is consumed by the call, and null
// means no arguments. A reply that does not match `reply_type` comes back as null with `error`
// set, so callers may unpack by position once the pointer is not null.
gio::VariantPtr Session::call(const char* object, const char* interface, const char* method, GVariant* args,
                              const char* reply_type, gio::ErrorOut& error) const {
  return gio::VariantPtr(g_dbus_connection_call_sync(client_->connection(), bus_name_.c_str(), object, interface,
                                                     method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                     timeout_ms(client_->call_limit()), nullptr, error.ptr()));
}

Result<SearchResult> Session::search_items(const Attributes& attributes) const {
  gio::ErrorOut error;
  auto reply = call(kServicePath, kServiceIface, "SearchItems", g_variant_new("(@a{ss})", attributes_variant(attributes)),
                    "(aoao)", error);
  if (!reply) return tl::unexpected(step_error("SearchItems", error));
  // The reply holds two path arrays: child 0 the unlocked items, child 1 the locked ones.
  gio::VariantPtr unlocked(g_variant_get_child_value(reply.get(), 0));
  gio::VariantPtr locked(g_variant_get_child_value(reply.get(), 1));
  return SearchResult{paths_of(unlocked.get()), paths_of(locked.get())};
}

Result<void> Session::unlock(const std::string& object, std::chrono::steady_clock::time_point deadline) const {
  gio::ErrorOut error;
  // Unlock takes an array of objects, so the single path is wrapped in an array of length 1.
  const char* objects[] = {object.c_str()};
  auto reply = call(kServicePath, kServiceIface, "Unlock",
                    g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)", error);
  if (!reply) return tl::unexpected(step_error("Unlock", error));
  const gchar* prompt = nullptr;
  // Child 1 is the prompt path, with "/" standing for none; run_prompt handles both cases.
  g_variant_get_child(reply.get(), 1, "&o", &prompt);
  return run_prompt(prompt, deadline);
}

Result<void> Session::run_prompt(const std::string& prompt, std::chrono::steady_clock::time_point deadline) const {
  if (prompt == "/") return {};  // the service needs no dialog
  // A fresh context keeps this wait from running sources that belong to the caller's own loop.
  // Declared before `pushed`, it is freed only after the pop.
  gio::ContextPtr context(g_main_context_new());
  ThreadDefault pushed(context.get());
  PromptState state;
  // Subscribed before Prompt is called, since a quick Completed signal could otherwise be missed.
  // GDBus delivers it to the context that is the thread's default at this moment, so the push
  // above has to come first.
  const guint subscription =
      g_dbus_connection_signal_subscribe(client_->connection(), nullptr, kPromptIface, "Completed", prompt.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_completed, &state, nullptr);
  gio::ErrorOut error;
  auto shown = call(prompt.c_str(), kPromptIface, "Prompt", g_variant_new("(s)", ""), "()", error);
  if (!shown) {
    // `state` is about to leave the stack, so the handler that points to it must go first.
    g_dbus_connection_signal_unsubscribe(client_->connection(), subscription);
    return tl::unexpected(step_error("Prompt", error));
  }
  // Measured after the Prompt call, so the time that call took is charged to the deadline. With
  // 300 ms left the timer runs 300 ms; with -20 it is raised to 0 and fires at once instead of
  // wrapping to a huge unsigned value.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  gio::SourcePtr timer(g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))));
  g_source_set_callback(timer.get(), on_deadline, &state, nullptr);
  g_source_attach(timer.get(), context.get());
  while (!state.done && !state.timed_out) g_main_context_iteration(context.get(), TRUE);
  g_dbus_connection_signal_unsubscribe(client_->connection(), subscription);
  // Tests `done`, not `timed_out`: an answer that arrives together with the deadline still counts.
  if (!state.done) {
    gio::ErrorOut ignored;
    // Asks the service to take its dialog down. This call has its own limit, so the return may
    // come somewhat after the deadline.
    auto dismissed = call(prompt.c_str(), kPromptIface, "Dismiss", nullptr, "()", ignored);
    return tl::unexpected(CoreError::message("tiempo agotado esperando a que se abra el llavero"));
  }
  if (state.dismissed) return tl::unexpected(CoreError::message("cancelado"));
  return {};
}

Result<std::string> Session::get_secret(const std::string& item) const {
  gio::ErrorOut error;
  auto reply = call(item.c_str(), "org.freedesktop.Secret.Item", "GetSecret", g_variant_new("(o)", path_.c_str()),
                    "((oayays))", error);
  if (!reply) return tl::unexpected(step_error("GetSecret", error));
  // The secret is a struct of session path, parameters, value and content type; index 2 is the
  // value.
  gio::VariantPtr secret(g_variant_get_child_value(reply.get(), 0));
  gio::VariantPtr value(g_variant_get_child_value(secret.get(), 2));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value.get(), &size, 1));
  // Built from pointer and size, so zero bytes inside the secret survive. The copy is needed
  // because `bytes` belongs to `value`.
  return std::string(bytes, size);
}

Result<std::optional<std::string>> Session::read_alias(const std::string& alias) const {
  gio::ErrorOut error;
  auto reply = call(kServicePath, kServiceIface, "ReadAlias", g_variant_new("(s)", alias.c_str()), "(o)", error);
  if (!reply) return tl::unexpected(step_error("ReadAlias", error));
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  // "/" is how D-Bus says "no object": a successful answer with nothing in it, unlike the error
  // above.
  if (std::string_view(path) == "/") return std::optional<std::string>();
  return std::optional<std::string>(path);
}

Result<void> Session::create_item(const std::string& collection, const std::string& label,
                                  const Attributes& attributes, const std::string& secret,
                                  std::chrono::steady_clock::time_point deadline) const {
  // Item properties are keyed by their full D-Bus names, each value wrapped in a variant.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes_variant(attributes));
  // Copies the secret into the variant by length, not up to the first zero byte.
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
  GVariant* no_parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  gio::ErrorOut error;
  // The "@" parts take over the floating variants built above. The secret struct names this
  // session's path, and the final TRUE asks the service to replace an item with equal attributes.
  auto reply = call(collection.c_str(), "org.freedesktop.Secret.Collection", "CreateItem",
                    g_variant_new("(@a{sv}(o@ay@ays)b)", g_variant_builder_end(&properties), path_.c_str(),
                                  no_parameters, value, "text/plain", TRUE),
                    "(oo)", error);
  if (!reply) return tl::unexpected(step_error("CreateItem", error));
  const gchar* prompt = nullptr;
  // Child 0 is the new item's path; child 1 is a prompt that must complete before the item counts
  // as stored.
  g_variant_get_child(reply.get(), 1, "&o", &prompt);
  return run_prompt(prompt, deadline);
}

}  // namespace secret_service
