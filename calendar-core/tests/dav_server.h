// dav_server.h: a real CalDAV server (Radicale or Xandikos) started for one
// test on 127.0.0.1 and a free port, with throwaway storage, and stopped
// when dropped.
#pragma once

#include <filesystem>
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
