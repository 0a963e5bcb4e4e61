#include "transport/dbus.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "apps.h"
#include "link_log.h"
#include "message.h"
#include "utf8.h"

namespace suite::link::dbus {

// The exported object: read-only once built, shared by every request in
// flight. Closing the server waits until no request is in flight, so a
// handler never outlives the server that called it.
struct LinkObject {
  const SiblingApp* app;  // a row of the static table
  Handler handler;
  GMainContext* context;  // the server's; kept alive by it until no request is in flight

  mutable std::mutex mutex;
  mutable int in_flight = 0;  // requests received and not yet answered

  void begin() const {
    std::scoped_lock lock(mutex);
    ++in_flight;
  }
  // Wakes the closing server, which may be waiting for this one. Under the
  // lock, so the context is still there: the server can only see the count
  // reach zero after this returns.
  void end() const {
    std::scoped_lock lock(mutex);
    --in_flight;
    g_main_context_wakeup(context);
  }
  bool idle() const {
    std::scoped_lock lock(mutex);
    return in_flight == 0;
  }
};

// Threads: the dispatcher thread iterates `context`, where GDBus delivers
// the calls of the exported object and the answers of the pid queries.
// Transitions: serve builds everything and starts the dispatcher last; the
// destructor unexports, closes (which releases the name), stops and joins
// the dispatcher, then iterates the context itself until every request in
// flight has been answered, so no request is left holding its invocation
// and no handler outlives the server.
struct ServerConnection::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  guint name_watch = 0;  // the subscription to our name's owner changes
  std::shared_ptr<const LinkObject> object;
  std::thread dispatcher;

  State() : context(g_main_context_new()) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // First, or the close would free the name and this server claim it again.
    if (name_watch != 0) g_dbus_connection_signal_unsubscribe(connection, name_watch);
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (dispatcher.joinable()) {
      // Quit from inside the loop: a quit that came before the dispatcher
      // entered g_main_loop_run would be lost and the join would never end.
      GSource* stop = g_idle_source_new();
      g_source_set_callback(
          stop,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(stop, context);
      g_source_unref(stop);
      dispatcher.join();
    }
    // Requests still waiting for their pid, or on the pool, finish now: the
    // close made the pending queries fail, and their answers arrive here.
    while (object && !object->idle()) g_main_context_iteration(context, TRUE);
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (loop != nullptr) g_main_loop_unref(loop);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_unref(context);
  }
};

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="com.ostrelsystems.Link1">
    <method name="Handle">
      <arg name="json" type="s" direction="in"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="Changed">
      <arg name="topic" type="s"/>
    </signal>
  </interface>
</node>)";

class ErrorOut {
 public:
  ~ErrorOut() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  GError** ptr() { return &raw_; }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

// One call of Handle on its way from the dispatcher to the pool and back.
struct Request {
  std::shared_ptr<const LinkObject> object;
  std::string text;
  std::optional<std::uint32_t> pid;
  GDBusMethodInvocation* invocation;  // owned until answered

  Request(std::shared_ptr<const LinkObject> from, std::string body, GDBusMethodInvocation* call)
      : object(std::move(from)), text(std::move(body)), invocation(call) {
    object->begin();
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    // Only reached unanswered when the pool never ran the task.
    if (invocation != nullptr) answer(Reply::failure("", Error::transport("la tarea no terminó")).to_json());
    object->end();
  }

  void answer(const std::string& reply) {
    // D-Bus strings must be UTF-8; a reply is built from valid JSON, so this
    // only guards against a handler that put broken text in a result.
    const std::string text = utf8::is_valid(reply) ? reply : utf8::lossy(reply);
    g_dbus_method_invocation_return_value(std::exchange(invocation, nullptr), g_variant_new("(s)", text.c_str()));
  }
};

// Runs on the blocking-task pool: everything that reads files or calls the
// handler stays off the dispatcher.
void run_request(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* request = static_cast<Request*>(data);
  std::string reply;
  try {
    Caller caller{.exe = std::nullopt, .app = std::nullopt, .pid = std::nullopt, .channel = Channel::bus};
    if (request->pid) caller = caller_app(Channel::bus, *request->pid);
    reply = handle_incoming(*request->object->app, request->text, std::move(caller), request->object->handler)
                .to_json();
  } catch (const std::exception& e) {
    // A handler that aborts costs this request only; the server serves on.
    reply = Reply::failure("", Error::transport(fmt::format("la tarea no terminó: {}", e.what()))).to_json();
  } catch (...) {
    reply = Reply::failure("", Error::transport("la tarea no terminó")).to_json();
  }
  request->answer(reply);
  g_task_return_boolean(task, TRUE);
}

void to_pool(Request* request) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, request, [](gpointer data) { delete static_cast<Request*>(data); });
  g_task_run_in_thread(task, run_request);
  g_object_unref(task);
}

void on_pid(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  ErrorOut error;
  // A failed query, or an answer of another form, leaves the pid unknown.
  if (GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.ptr())) {
    guint32 pid = 0;
    g_variant_get(answer, "(u)", &pid);
    request->pid = pid;
    g_variant_unref(answer);
  }
  to_pool(request);
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  // GDBus has already answered calls of other members or other signatures.
  GVariant* body = g_variant_get_child_value(parameters, 0);
  gsize length = 0;
  const gchar* text = g_variant_get_string(body, &length);
  // Measured before anything is copied: a caller may send many texts far
  // over the limit at once.
  if (length > kMaxTextBytes) {
    g_variant_unref(body);
    const std::string reply = Reply::failure("", Error::too_big(length)).to_json();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", reply.c_str()));
    return;
  }
  auto* request = new Request(*static_cast<std::shared_ptr<const LinkObject>*>(user_data),
                              std::string(text, length), invocation);
  g_variant_unref(body);
  if (sender == nullptr) {
    to_pool(request);
    return;
  }
  // Asked on the same connection, without a time-out of our own; the answer
  // comes back on this dispatcher thread.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_pid, request);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {nullptr}};

}  // namespace

namespace {

// RequestName's answers that mean the name is ours.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// allow-replacement | replace-existing | do-not-queue
constexpr guint32 kNameFlags = 1 | 2 | 4;

// The name may pass to another connection (a newer instance takes it over,
// which allow-replacement permits). Once that one lets it go, nobody would
// own it any more and the siblings could no longer reach the calendar: the
// server watches its name and claims it again as soon as it is free.
void on_reclaimed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> name(static_cast<std::string*>(data));
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (answer == nullptr) return;  // the server is closing, or the bus went away
  guint32 outcome = 0;
  g_variant_get(answer, "(u)", &outcome);
  g_variant_unref(answer);
  if (outcome == kPrimaryOwner) logger()->info("link: el nombre {} vuelve a ser nuestro", *name);
}

void on_name_owner_changed(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer) {
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  const gchar* self = g_dbus_connection_get_unique_name(connection);
  if (*new_owner != '\0') {
    if (self != nullptr && std::string_view(old_owner) == self)
      logger()->warn("link: el nombre {} pasa a {}", name, new_owner);
    return;
  }
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", name, kNameFlags), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_reclaimed, new std::string(name));
}

// One outgoing call, driven on a private context of the calling thread.
// Every callback ends in `finish`; the loop in `call` runs until it has, so
// no callback outlives the exchange it points to.
struct Exchange {
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  std::string destination;
  std::string text;
  bool timed_out = false;
  std::optional<CallOutcome> outcome;

  ~Exchange() {
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancel);
  }

  void finish(CallOutcome result) {
    if (!outcome) outcome = std::move(result);
  }

  // A failure of a step: the bound ran out, nobody is there, or the bus
  // library's error.
  void fail(const GError* error) {
    if (timed_out) return finish(TimedOut{});
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return finish(NotRunning{});
    // Reported by name only, as a remote error GDBus has no code for.
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
      const std::string name = remote;
      g_free(remote);
      if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return finish(NotRunning{});
    }
    finish(from_transport(error));
  }
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  ErrorOut error;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.ptr());
  if (answer == nullptr) return exchange->fail(error.get());
  const gchar* text = nullptr;
  g_variant_get(answer, "(&s)", &text);
  auto reply = Reply::parse(text);
  g_variant_unref(answer);
  if (!reply) return exchange->finish(std::move(reply.error()));
  exchange->finish(std::move(*reply));
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  ErrorOut error;
  exchange->connection = g_dbus_connection_new_for_address_finish(result, error.ptr());
  if (exchange->connection == nullptr) return exchange->fail(error.get());
  g_dbus_connection_set_exit_on_close(exchange->connection, FALSE);
  // No flags: a reply is expected, and the bus may start an installed
  // service for the name. The bound is the caller's, not the library's.
  g_dbus_connection_call(exchange->connection, exchange->destination.c_str(), kObjectPath, kInterface, "Handle",
                         g_variant_new("(s)", exchange->text.c_str()), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, exchange->cancel, on_answer, exchange);
}

}  // namespace

CallOutcome call(const SiblingApp& target, const Message& message, std::chrono::milliseconds timeout) {
  ErrorOut error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr());
  if (address == nullptr) return from_transport(error.get());

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<CallOutcome> outcome;
  {
    Exchange exchange;
    exchange.destination = bus_name(target);
    exchange.text = utf8::lossy(message.to_json());
    g_dbus_connection_new_for_address(address,
                                      static_cast<GDBusConnectionFlags>(
                                          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, exchange.cancel, on_connected, &exchange);
    GSource* bound = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        bound,
        [](gpointer data) -> gboolean {
          auto* exchange = static_cast<Exchange*>(data);
          exchange->timed_out = true;
          g_cancellable_cancel(exchange->cancel);
          return G_SOURCE_REMOVE;
        },
        &exchange, nullptr);
    g_source_attach(bound, context);
    while (!exchange.outcome) g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    outcome = std::move(exchange.outcome);
  }  // closes the connection
  g_free(address);
  // Whatever the close queued runs now, while the context is still ours.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return std::move(*outcome);
}

Error from_transport(const GError* error) {
  return Error::transport(error != nullptr ? error->message : "error del bus sin descripción");
}

ServerConnection::ServerConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServerConnection::~ServerConnection() = default;
ServerConnection::ServerConnection(ServerConnection&&) noexcept = default;
ServerConnection& ServerConnection::operator=(ServerConnection&&) noexcept = default;

GDBusConnection* ServerConnection::connection() const { return state_ ? state_->connection : nullptr; }

Result<ServerConnection> serve(const SiblingApp& app, Handler handler) {
  // Whatever fails below, dropping `state` undoes what was done.
  auto state = std::make_unique<ServerConnection::State>();
  ErrorOut error;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr());
  if (address == nullptr) return tl::unexpected(from_transport(error.get()));

  // The connection and the object belong to the server's own context: GDBus
  // delivers their callbacks where they were created.
  g_main_context_push_thread_default(state->context);
  state->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.ptr());
  g_free(address);
  if (state->connection != nullptr) {
    // Losing the bus must not end the application.
    g_dbus_connection_set_exit_on_close(state->connection, FALSE);
    state->node = g_dbus_node_info_new_for_xml(kIntrospection, error.ptr());
  }
  if (state->node != nullptr) {
    auto built = std::make_shared<LinkObject>();
    built->app = &app;
    built->handler = std::move(handler);
    built->context = state->context;
    state->object = built;
    auto* object = new std::shared_ptr<const LinkObject>(std::move(built));
    state->registration = g_dbus_connection_register_object(
        state->connection, kObjectPath, state->node->interfaces[0], &kVTable, object,
        [](gpointer data) { delete static_cast<std::shared_ptr<const LinkObject>*>(data); }, error.ptr());
  }
  const std::string name = bus_name(app);
  if (state->registration != 0) {
    // Subscribed before the name is asked for, so no change is missed; the
    // bus daemon alone sends it, and only for our name (arg0).
    state->name_watch = g_dbus_connection_signal_subscribe(
        state->connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr, nullptr);
  }
  g_main_context_pop_thread_default(state->context);
  if (state->registration == 0) return tl::unexpected(from_transport(error.get()));

  GVariant* answer = g_dbus_connection_call_sync(state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "RequestName",
                                                 g_variant_new("(su)", name.c_str(), kNameFlags),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                 error.ptr());
  if (answer == nullptr) return tl::unexpected(from_transport(error.get()));
  guint32 outcome = 0;
  g_variant_get(answer, "(u)", &outcome);
  g_variant_unref(answer);
  if (outcome != kPrimaryOwner && outcome != kAlreadyOwner)
    return tl::unexpected(Error::transport(fmt::format("el nombre {} ya tiene otro dueño", name)));

  state->loop = g_main_loop_new(state->context, FALSE);
  state->dispatcher = std::thread([context = state->context, loop = state->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return ServerConnection(std::move(state));
}

Result<void> emit_changed(const ServerConnection& server, std::string_view topic) {
  GDBusConnection* connection = server.connection();
  if (connection == nullptr) return tl::unexpected(Error::transport("el objeto del enlace no está exportado"));
  const std::string text = utf8::lossy(topic);
  ErrorOut error;
  // No destination: every client that listens receives it.
  if (!g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kInterface, "Changed",
                                     g_variant_new("(s)", text.c_str()), error.ptr()) ||
      !g_dbus_connection_flush_sync(connection, nullptr, error.ptr()))
    return tl::unexpected(from_transport(error.get()));
  return {};
}

}  // namespace suite::link::dbus
