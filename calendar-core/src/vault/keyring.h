// keyring.h: the keyrings that may hold the vault key, behind one small
// interface, and the set-up the engine hands to the vault.
//
// A keyring's answer has three outcomes that must never be confused: the
// stored text, no entry (the keyring answered and has none), or an error
// (the keyring did not answer, or failed). Only "no entry" lets the vault
// conclude that a key does not exist; a locked item or a call that runs out
// of time is an error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"

namespace secrets {

class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;
  // The text stored for (service, user), nothing when there is no entry.
  virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& user) = 0;
  // Stores `text` for (service, user), replacing an existing entry.
  virtual Result<void> set(const std::string& service, const std::string& user, const std::string& text) = 0;
  // Names the backend in log messages and candidate labels.
  virtual std::string name() const = 0;
};

// The default keyring: the Secret Service owning `org.freedesktop.secrets`.
// Entries carry the attributes `service` and `username` and are stored in
// the default (persistent) collection. Every call gives up after
// `call_limit` with the error "tiempo agotado".
class SystemKeyring final : public KeyringBackend {
 public:
  explicit SystemKeyring(std::chrono::milliseconds call_limit = std::chrono::seconds(30)) : limit_(call_limit) {}
  Result<std::optional<std::string>> get(const std::string& service, const std::string& user) override;
  Result<void> set(const std::string& service, const std::string& user, const std::string& text) override;
  std::string name() const override { return "llavero del sistema"; }

 private:
  std::chrono::milliseconds limit_;
};

// A further Secret Service, read only, under one bus name.
class SecretServiceReader final : public KeyringBackend {
 public:
  explicit SecretServiceReader(std::string bus_name, std::chrono::milliseconds limit = std::chrono::seconds(30))
      : bus_name_(std::move(bus_name)), limit_(limit) {}
  Result<std::optional<std::string>> get(const std::string& service, const std::string& user) override;
  // Always "solo lectura".
  Result<void> set(const std::string& service, const std::string& user, const std::string& text) override;
  std::string name() const override { return bus_name_; }

 private:
  std::string bus_name_;
  std::chrono::milliseconds limit_;
};

using KeyringList = std::vector<std::shared_ptr<KeyringBackend>>;

// What the vault asks for its key: the primary keyring and a probe that
// finds further keyrings (asked at most once per key resolution).
struct KeyringSetup {
  std::shared_ptr<KeyringBackend> primary;
  std::function<KeyringList()> probe;
};

// None when `ZENTCAL_KEYRING` is exactly "off" (the key lives only in
// `vault.key`); otherwise the system keyring with the secret-store probe.
std::shared_ptr<const KeyringSetup> keyring_backend_from_env();

}  // namespace secrets
