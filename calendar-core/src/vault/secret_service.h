// secret_service.h: a small blocking client of the freedesktop Secret
// Service (org.freedesktop.Secret.*) over GDBus, on a private connection to
// the session bus.
//
// Each Client owns its own connection, opened at the address the session
// bus has at that moment and closed when the client is dropped: no client
// shares the process's singleton bus, so a keyring or bus that goes away
// affects only the call in flight, and every method call carries the
// client's time limit. Secrets travel with the "plain" algorithm, as the
// session bus is private to the user.
//
// Failure texts carry the step's name ("OpenSession: {}", "SearchItems: {}",
// "Unlock: {}", "GetSecret: {}", ...) around the D-Bus error's own text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "base/gio_ptr.h"

namespace secret_service {

using Attributes = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kFreedesktopName = "org.freedesktop.secrets";
constexpr const char* kKdeName = "org.kde.ksecretd";

// Why opening a session failed: the service is not there at all (unknown
// name, no owner, not activatable), or it failed in some other way.
struct SessionError {
  bool service_unknown = false;
  CoreError error;
};

// A session opened on one service; closed (failure ignored) when dropped.
class Session;

class Client {
 public:
  // Connects to the session bus; "bus de sesión: {}" on failure. Every
  // method call made through the client waits at most `call_limit`.
  static Result<Client> connect(std::chrono::milliseconds call_limit);

  // The unique connection name owning `name`, or nothing (a failed call
  // counts as no owner).
  std::optional<std::string> name_owner(const std::string& name) const;
  // Whether the bus can start `name` on demand (a failed listing: no).
  bool activatable(const std::string& name) const;

  // OpenSession with the "plain" algorithm on `bus_name`.
  tl::expected<Session, SessionError> open_session(const std::string& bus_name) const;

  GDBusConnection* connection() const { return connection_.get(); }
  std::chrono::milliseconds call_limit() const { return call_limit_; }

 private:
  Client(GDBusConnection* c, std::chrono::milliseconds limit) : connection_(c), call_limit_(limit) {}
  struct Closer {
    void operator()(GDBusConnection* c) const;
  };
  std::unique_ptr<GDBusConnection, Closer> connection_;
  std::chrono::milliseconds call_limit_;

  friend class Session;
};

// Item paths of a search: those readable now and those behind a lock.
struct SearchResult {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  ~Session();

  const std::string& path() const { return path_; }

  Result<SearchResult> search_items(const Attributes& attributes) const;

  // Unlocks `object` (an item or a collection), running the service's
  // prompt when it asks for one and waiting for it until `deadline`:
  // "tiempo agotado esperando a que se abra el llavero" (after Dismiss) or
  // "cancelado" when the user dismissed it. "Unlock: {}" when the call fails.
  Result<void> unlock(const std::string& object, std::chrono::steady_clock::time_point deadline) const;

  // The secret bytes of an unlocked item: "GetSecret: {}" on failure.
  Result<std::string> get_secret(const std::string& item) const;

  // The collection behind an alias ("default"), or nothing when the alias
  // names none: "ReadAlias: {}" on failure.
  Result<std::optional<std::string>> read_alias(const std::string& alias) const;

  // Stores `secret` as an item of `collection` with these attributes,
  // replacing an item with the same attributes: "CreateItem: {}".
  Result<void> create_item(const std::string& collection, const std::string& label, const Attributes& attributes,
                           const std::string& secret, std::chrono::steady_clock::time_point deadline) const;

 private:
  friend class Client;
  Session(const Client& client, std::string bus_name, std::string path)
      : client_(&client), bus_name_(std::move(bus_name)), path_(std::move(path)) {}

  // Runs the prompt object `prompt` (no-op for "/"); its Completed result.
  Result<void> run_prompt(const std::string& prompt, std::chrono::steady_clock::time_point deadline) const;
  gio::VariantPtr call(const char* object, const char* interface, const char* method, GVariant* args,
                       const char* reply_type, gio::ErrorOut& error) const;

  const Client* client_;  // not owned: the session lives inside the client's scope
  std::string bus_name_;
  std::string path_;
};

}  // namespace secret_service
