// bus_client.h: the other end of a link server in a bus test: a connection
// of its own that calls Handle and listens for Changed, each wait guarded
// by a bound so that a server that never answers fails the test instead of
// hanging it.
#pragma once

#include <string>

#include <gio/gio.h>

class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Calls Handle on `name` with `body` (any GVariant tuple, floating ref
  // taken); the reply text, or "dbus-error:" and the D-Bus error's name.
  std::string call(const std::string& name, GVariant* body) const;
  std::string handle(const std::string& name, const std::string& text) const;

  // Starts listening for Changed from any sender.
  void listen();
  // The topic of the next Changed and its sender's unique name; empty
  // strings when none came within the guard.
  std::pair<std::string, std::string> next_changed();

  // This connection's unique name.
  std::string unique_name() const;
  // Claims `name` without allowing replacement: true when owned.
  bool own_without_replacement(const std::string& name) const;
  // Takes `name` over from an owner that allows it: true when owned.
  bool take_over(const std::string& name) const;
  // Lets `name` go.
  void release(const std::string& name) const;
  // The unique name of `name`'s owner, empty when it has none.
  std::string owner_of(const std::string& name) const;
  // Waits until `owner` owns `name`: false when it did not within the guard.
  bool wait_for_owner(const std::string& name, const std::string& owner);

 private:
  GMainContext* context_;
  GDBusConnection* connection_;
  guint subscription_ = 0;
  std::string topic_;
  std::string sender_;
  bool got_ = false;
};
