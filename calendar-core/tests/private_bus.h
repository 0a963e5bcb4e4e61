// private_bus.h: a private D-Bus session bus for one test, and the secret
// services the tests put on it: a real gnome-keyring-daemon and our fake
// Secret Service (fake_secret_service.py).
//
// Everything a fixture starts is stopped by its destructor, also when the
// test fails (see ChildProcess). While a PrivateBus lives, DBUS_SESSION_BUS_ADDRESS names it, so the
// code under test finds it exactly as it finds a desktop session's bus.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "subprocess.h"

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The environment for a service on this bus: a clean one whose home and
  // runtime folders lie inside the bus's folder.
  std::map<std::string, std::string> service_env() const;

  // Lets the bus start `name` on demand by running argv.
  void add_activatable(const std::string& name, const std::vector<std::string>& argv) const;

  // Waits until `name` has an owner on the bus; false when it never does
  // (a guard of 30 seconds against a service that failed to start).
  bool wait_for_name(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::string address_;
  ChildProcess daemon_;
};

// gnome-keyring-daemon with only its secrets component, its login keyring
// created and unlocked with an empty password, owning org.freedesktop.secrets.
class GnomeKeyring {
 public:
  explicit GnomeKeyring(const PrivateBus& bus);
  void pause() const { process_.pause(); }
  void resume() const { process_.resume(); }
  // Stores `secret` under (service, username) with secret-tool.
  bool store(const std::string& service, const std::string& user, const std::string& secret) const;
  // The secret under (service, username) as secret-tool reads it, empty when none.
  std::string lookup(const std::string& service, const std::string& user) const;

 private:
  const PrivateBus& bus_;
  ChildProcess process_;
};

// Our fake Secret Service, configured by a JSON text (see the script).
class FakeSecretService {
 public:
  // Starts it now and waits for its first bus name.
  FakeSecretService(const PrivateBus& bus, const std::string& config_json, const std::string& first_name);
  void pause() const { process_.pause(); }
  void resume() const { process_.resume(); }
  // Writes the configuration only, for a service that the bus activates.
  static std::vector<std::string> command(const PrivateBus& bus, const std::string& config_json,
                                          const std::string& tag);
  // The methods the service served, in order (one name per line).
  static std::string calls(const PrivateBus& bus, const std::string& tag);

 private:
  ChildProcess process_;
};
