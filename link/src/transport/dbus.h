// transport/dbus.h: the link served on the session bus.
//
// A server is one private session-bus connection that exports the object
// /com/ostrelsystems/Link1 (interface com.ostrelsystems.Link1: method
// Handle(s json) -> s, signal Changed(s topic)) and owns the application's
// well-known name, claimed so that a newer instance may take it over.
// Incoming calls are dispatched on a thread of the server's own; each
// request's file reads, parsing and handler run on GIO's blocking-task pool,
// several at a time, so a slow handler never holds up the dispatch.
//
// Every call of Handle with one string argument is answered with a Reply
// text; link errors never travel as D-Bus errors.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <variant>

#include <gio/gio.h>

#include "error.h"
#include "transport/mod.h"

namespace suite::link {

struct SiblingApp;

namespace dbus {

inline constexpr const char* kObjectPath = "/com/ostrelsystems/Link1";
inline constexpr const char* kInterface = "com.ostrelsystems.Link1";

// The link error of kind `transport` carrying the bus library's text.
Error from_transport(const GError* error);

// The running server. Dropping it unexports the object and closes the
// connection, which releases the name; requests still on the pool finish
// and their answers go nowhere.
class ServerConnection {
 public:
  ~ServerConnection();
  ServerConnection(ServerConnection&&) noexcept;
  ServerConnection& operator=(ServerConnection&&) noexcept;

  // The server's connection, valid while this object lives.
  GDBusConnection* connection() const;

  struct State;

 private:
  friend Result<ServerConnection> serve(const SiblingApp& app, Handler handler);
  explicit ServerConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens a new session-bus connection, exports the link object for `app`
// (a row of the sibling-application table, which outlives the server) and
// claims `bus_name(app)` with allow-replacement, replace-existing and
// do-not-queue. `transport` when any step fails; nothing stays registered.
Result<ServerConnection> serve(const SiblingApp& app, Handler handler);

// Broadcasts Changed(topic) from the server's object and waits until it has
// left this process; `transport` when it could not be sent.
Result<void> emit_changed(const ServerConnection& server, std::string_view topic);

// ---- the client side: one call of a sibling's Handle ----

// Nobody owns the target's name and the bus could not start anyone for it.
struct NotRunning {
  friend bool operator==(const NotRunning&, const NotRunning&) = default;
};
// The exchange did not end within its bound.
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
using CallOutcome = std::variant<Reply, NotRunning, TimedOut, Error>;

// Calls Handle(message) on `target`'s bus name over a new session-bus
// connection of its own, closed before it returns. `timeout` bounds the
// whole exchange: connecting, sending and waiting for the answer. The answer
// is read with Reply::parse; every other failure is `transport`.
CallOutcome call(const SiblingApp& target, const Message& message, std::chrono::milliseconds timeout);

}  // namespace dbus
}  // namespace suite::link
