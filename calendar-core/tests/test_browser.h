// test_browser.h: plays the user's browser in the sign-in tests. Opened
// with the authorization address, it asks the fake authorization server for
// it, follows the redirect to our loopback listener and reads the page it
// answers, on a thread of its own, as a real browser runs beside the
// application. What it saw is kept for the test.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "engine/oauth_sign_in.h"

namespace oauth_test {

class TestBrowser {
 public:
  enum class Loopback { as_named, ipv6 };  // ipv6: "localhost" is tried on ::1 only
  struct Visit {
    std::string authorization_url;
    int authorize_status = 0;
    std::string redirect;      // the Location the server sent back
    int callback_status = 0;   // what our listener answered
    std::string page;
    std::string failure;       // what went wrong on the way, if anything
  };

  explicit TestBrowser(Loopback loopback = Loopback::as_named) : loopback_(loopback) {}
  ~TestBrowser() { join(); }

  // Visits `/favicon.ico` on the listener before the redirect, as browsers do.
  void fetch_favicon_first() { favicon_first_ = true; }
  // Opens an idle connection to the listener before the redirect.
  void idle_connection_first() { idle_first_ = true; }

  // The opener the sign-in calls.
  oauth::BrowserOpener opener() {
    return [this](const std::string& url) -> tl::expected<void, std::string> {
      thread_ = std::thread([this, url] { browse(url); });
      return {};
    };
  }

  // Waits for the visit to end and gives what it saw.
  const Visit& visit() {
    join();
    return visit_;
  }
  // What the idle connection was answered (empty: nothing).
  const std::string& idle_answer() {
    join();
    return idle_answer_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  struct Target {
    std::string host;
    int port = 0;
    std::string path;  // with the query
  };
  static std::optional<Target> split(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    const std::size_t slash = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), slash - scheme.size());
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    return Target{authority.substr(0, colon), std::stoi(authority.substr(colon + 1)),
                  slash == std::string::npos ? "/" : url.substr(slash)};
  }

  std::string loopback_host(const std::string& named) const {
    return loopback_ == Loopback::ipv6 && named == "localhost" ? "::1" : named == "localhost" ? "127.0.0.1" : named;
  }

  void browse(const std::string& url) {
    visit_.authorization_url = url;
    auto at = split(url);
    if (!at) return void(visit_.failure = "not an http URL: " + url);
    httplib::Client service(at->host, at->port);
    auto authorized = service.Get(at->path.c_str());
    if (!authorized) return void(visit_.failure = "authorization endpoint did not answer");
    visit_.authorize_status = authorized->status;
    visit_.redirect = authorized->get_header_value("Location");
    auto back = split(visit_.redirect);
    if (!back) return void(visit_.failure = "no redirect: " + authorized->body);

    const std::string host = loopback_host(back->host);
    int idle = -1;
    if (idle_first_) idle = connect_idle(back->port);
    httplib::Client listener(host, back->port);
    listener.set_read_timeout(30, 0);
    if (favicon_first_) {
      auto icon = listener.Get("/favicon.ico");
      if (!icon || icon->status != 404) return void(visit_.failure = "favicon was not answered 404");
    }
    auto page = listener.Get(back->path.c_str());
    if (!page) return void(visit_.failure = "the listener did not answer on " + host);
    visit_.callback_status = page->status;
    visit_.page = page->body;
    if (idle >= 0) {
      char buffer[256];
      ssize_t n = ::recv(idle, buffer, sizeof buffer, 0);
      if (n > 0) idle_answer_.assign(buffer, static_cast<std::size_t>(n));
      ::close(idle);
    }
  }

  // A connection that sends nothing, as a browser's speculative one.
  static int connect_idle(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  const Loopback loopback_;
  bool favicon_first_ = false;
  bool idle_first_ = false;
  std::thread thread_;
  Visit visit_;
  std::string idle_answer_;
};

}  // namespace oauth_test
