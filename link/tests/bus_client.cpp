/*
 * Gives a test its own connection to a message bus, with blocking calls and two bounded waits for
 * signals. Signal callbacks are bound to a private main context and run only while that context is
 * iterated, which happens in the waits and in the destructor. The callbacks write to plain fields
 * or a stack struct that the waiting loop reads, so no lock is used. listen must come before
 * next_changed, or there is no subscription to fill in the topic and sender.
 */
#include "bus_client.h"

#include <cstdlib>

BusClient::BusClient(const std::string& address) : context_(g_main_context_new()) {
  // GDBus emits a connection's own signals in the context that is thread-default while it is
  // built, so the private one is pushed for just this step and popped even on failure.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // The message-bus flag makes GDBus say Hello to the bus, which assigns the unique name that
  // unique_name later returns.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_main_context_pop_thread_default(context_);
  if (connection_ == nullptr) std::abort();
  // With exit-on-close set, GDBus would end the whole test process when the bus goes away before
  // this client does.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

BusClient::~BusClient() {
  // Zero means listen was never called. The callback holds a bare pointer to this object, so it is
  // withdrawn before anything is torn down.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Runs what GDBus still has queued here, without blocking, before the context loses its last
  // reference from this object.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

std::string BusClient::call(const std::string& name, GVariant* body) const {
  GError* error = nullptr;
  // 60 s: a guard against a server that never answers, not a pace.
  GVariant* reply = g_dbus_connection_call_sync(connection_, name.c_str(), "/com/ostrelsystems/Link1",
                                                "com.ostrelsystems.Link1", "Handle", body, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr, &error);
  // An error sent by the other side has a D-Bus name, giving for example
  // "dbus-error:org.freedesktop.DBus.Error.ServiceUnknown". A local failure such as the timeout
  // has none, and its message takes that place.
  if (reply == nullptr) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string out = std::string("dbus-error:") + (remote ? remote : error->message);
    g_free(remote);
    g_error_free(error);
    return out;
  }
  std::string text;
  // The call asks for no particular reply type, so a reply of another shape reaches this check and
  // is reported by its type, for example "unexpected:(i)", instead of becoming a D-Bus error.
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
    const gchar* s = nullptr;
    // "&s" borrows the text from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &s);
    text = s;
  } else {
    text = "unexpected:" + std::string(g_variant_get_type_string(reply));
  }
  g_variant_unref(reply);
  return text;
}

std::string BusClient::handle(const std::string& name, const std::string& text) const {
  return call(name, g_variant_new("(s)", text.c_str()));
}

void BusClient::listen() {
  // A subscription delivers to the context that is thread-default when it is made. Without this
  // push the callback would wait on another context, which next_changed does not iterate.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_, nullptr, "com.ostrelsystems.Link1", "Changed", "/com/ostrelsystems/Link1", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* self = static_cast<BusClient*>(data);
        const gchar* topic = nullptr;
        g_variant_get(parameters, "(&s)", &topic);
        // One slot only: a later signal overwrites an earlier one that was not yet returned.
        self->topic_ = topic;
        self->sender_ = sender ? sender : "";
        self->got_ = true;
      },
      this, nullptr);
  g_main_context_pop_thread_default(context_);
  // A round trip to the bus: the match rule is in place once it returns.
  GVariant* id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (id != nullptr) g_variant_unref(id);
}

std::pair<std::string, std::string> BusClient::next_changed() {
  // Clears the flag but not the context's queue: a signal that came after listen and was not yet
  // dispatched still counts as the next one. One already dispatched by another wait, such as
  // wait_for_owner, does not.
  got_ = false;
  bool gave_up = false;
  GSource* guard = g_timeout_source_new_seconds(30);
  g_source_set_callback(
      guard,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up, nullptr);
  // The guard sits on the same context as the signal, so the blocking iteration below wakes for
  // whichever comes first.
  g_source_attach(guard, context_);
  while (!got_ && !gave_up) g_main_context_iteration(context_, TRUE);
  // Harmless if the guard has fired and removed itself; if it has not, this keeps it from writing
  // to gave_up after the function returns.
  g_source_destroy(guard);
  g_source_unref(guard);
  if (!got_) return {};
  return {topic_, sender_};
}

std::string BusClient::unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

namespace {

// RequestName with `flags`: true when the name is then ours.
bool request_name(GDBusConnection* connection, const std::string& name, guint32 flags) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), flags), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // The bus answers 1 for primary owner and 3 when another connection keeps the name.
  return outcome == 1;
}

}  // namespace

bool BusClient::own_without_replacement(const std::string& name) const {
  // Without the do-not-queue bit a refused claim would stay queued and could win the name later,
  // when its owner leaves.
  return request_name(connection_, name, 4u);  // do-not-queue
}

bool BusClient::take_over(const std::string& name) const {
  // Succeeds against an existing owner only if that owner claimed the name with the
  // allow-replacement flag.
  return request_name(connection_, name, 2u | 4u);  // replace-existing, do-not-queue
}

void BusClient::release(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

std::string BusClient::owner_of(const std::string& name) const {
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // A name without an owner is answered with an error, so this branch is the ordinary "nobody"
  // result; other failures look the same.
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

bool BusClient::wait_for_owner(const std::string& name, const std::string& owner) {
  struct Wait {
    const std::string* owner;
    bool seen = false;
    bool gave_up = false;
  } wait{&owner};
  g_main_context_push_thread_default(context_);
  // The name is passed as the first-argument filter, so changes of other names do not reach the
  // callback.
  const guint watch = g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* w = static_cast<Wait*>(data);
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        // When a name is lost without a successor the new owner is an empty string, which does not
        // match a unique name.
        if (*w->owner == new_owner) w->seen = true;
      },
      &wait, nullptr);
  g_main_context_pop_thread_default(context_);
  // Asked after subscribing: a change before this answer is seen here, one
  // after it by the subscription.
  wait.seen = wait.seen || owner_of(name) == owner;
  GSource* guard = g_timeout_source_new_seconds(30);
  g_source_set_callback(
      guard,
      [](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->gave_up = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(guard, context_);
  while (!wait.seen && !wait.gave_up) g_main_context_iteration(context_, TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
  // The callback points at the struct on this stack, so the subscription must end before the
  // function returns. The loop after it clears what was already queued.
  g_dbus_connection_signal_unsubscribe(connection_, watch);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  return wait.seen;
}
