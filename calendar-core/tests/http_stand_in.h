// http_stand_in.h: a cpp-httplib server on a loopback address and a free
// port, for the answers real CalDAV servers do not give (redirects to other
// hosts, rate limits, stalled bodies). Stopped when dropped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

class StandIn {
 public:
  explicit StandIn(const std::string& host = "127.0.0.1") : host_(host) {
    port_ = server_.bind_to_any_port(host_);
    // Bound before the thread starts: connections wait in the backlog until
    // the loop accepts them, so no readiness wait is needed.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StandIn() {
    release_stalls();
    // stop() is lost on a loop that has not started yet.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  httplib::Server& server() { return server_; }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  int port() const { return port_; }

  // A handler that sends its headers and a first piece of the body, then
  // holds the connection open until the stand-in is dropped.
  void stall(const std::string& path) {
    server_.Get(path, [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("BEGIN", 5);
        std::unique_lock lock(mutex_);
        released_cv_.wait(lock, [this] { return released_; });
        sink.done();
        return true;
      });
    });
  }

 private:
  void release_stalls() {
    {
      std::scoped_lock lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

  std::string host_;
  int port_ = -1;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};
