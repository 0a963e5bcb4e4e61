// dav_server.h: a real CalDAV server (Radicale or Xandikos) started for one
// test on 127.0.0.1 and a free port, with throwaway storage, and stopped
// when dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class DavServer {
 public:
  // Starts argv and waits until the server logs `ready_line`, which it
  // must print once it accepts connections.
  DavServer(std::vector<std::string> argv, int port, std::string ready_line);
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  bool ready() const { return ready_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& log() const { return log_; }  // what it said up to readiness

  // A port nothing listens on at the moment.
  static int free_port();

 private:
  pid_t pid_ = -1;
  int port_;
  int out_ = -1;  // read end of the server's stderr and stdout
  bool ready_ = false;
  std::string log_;
  std::thread drain_;  // keeps reading after readiness so the server never blocks on a full pipe
};

// Radicale rights for the tests' user: every user's own collections are
// writable, except "{user}/shared", which is read-only. The first matching
// section wins.
inline constexpr const char* kRadicaleRights =
    "[root]\nuser: .+\ncollection:\npermissions: R\n"
    "[principal]\nuser: .+\ncollection: {user}\npermissions: RW\n"
    "[shared]\nuser: .+\ncollection: {user}/shared\npermissions: r\n"
    "[own]\nuser: .+\ncollection: {user}/[^/]+\npermissions: rw\n";

// Radicale on a free port with its storage under `dir`/"store", the users of
// the plain file `dir`/"users" and the rights of `dir`/"rights" (both
// written by the caller).
std::unique_ptr<DavServer> start_radicale(const std::filesystem::path& dir);
// Xandikos on a free port with its default calendar
// (/user/calendars/calendar/) under `dir`/"store"; it takes any user name.
std::unique_ptr<DavServer> start_xandikos(const std::filesystem::path& dir);
