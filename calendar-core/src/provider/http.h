// provider/http.h: the HTTP client every provider owns one of, on libcurl,
// and the conventions the providers share: the User-Agent, the time-outs,
// redirects, body limits, status texts and the mapping of transport
// failures to SyncError.
//
// Invariants of every request:
//   H1. Only http and https are spoken, also after a redirect.
//   H2. Credentials go only where they were given: a client that follows
//       redirects itself follows only to https, at most 10 hops, and never
//       hands the credentials to another host or port (libcurl's
//       unrestricted auth stays off). A caller that follows redirects by
//       hand decides per hop (caldav.cpp). A feed client, whose requests
//       carry no credentials, follows http as well, but never from https
//       down to http.
//   H4. A request that receives no byte for the stall time ends as a
//       time-out, whatever is left of its total time-out.
//   H3. A body is read up to the request's limit; past it the request
//       fails with a clear error instead of filling the memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "provider/url.h"
#include "provider/sync_error.h"

typedef void CURL;

namespace http {

inline constexpr std::size_t kMiB = 1024 * 1024;
// A single calendar object (a GET of one resource).
inline constexpr std::size_t kObjectLimitBytes = 20 * kMiB;
// A WebDAV multistatus answer (PROPFIND, REPORT).
inline constexpr std::size_t kMultistatusLimitBytes = 64 * kMiB;

enum class Redirects {
  manual,        // answered as they come; the caller follows them (CalDAV)
  follow_https,  // followed by the client, only to https, at most 10 hops
  follow_feed,   // followed by the client to http or https, never from https
                 // to http, at most 10 hops (H2); for requests without
                 // credentials
};

struct ClientSettings {
  long total_timeout_ms = 60'000;
  long connect_timeout_ms = 15'000;  // 0: libcurl's own default
  // H4: a server that sends nothing for this long is treated as gone, so
  // a stalled answer does not hold its caller for the whole total time-out.
  long stall_timeout_s = 30;
  Redirects redirects = Redirects::manual;
  // Counts every request the client sends, redirects it follows by hand
  // included; for benchmarks that report requests per pass.
  std::shared_ptr<std::atomic<std::uint64_t>> sent{};
};

// "ZumbrelCalendar/0.1.11 (+https://...)".
const std::string& user_agent();

struct Credentials {
  enum class Kind { none, basic, bearer };
  Kind kind = Kind::none;
  std::string user;    // basic
  std::string secret;  // basic: the password (may be empty); bearer: the token
};

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, CaseLess>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  Credentials credentials;
  std::size_t max_body_bytes = kMultistatusLimitBytes;
};

struct Answer {
  int status = 0;
  Headers headers;  // the final answer's; the first of repeated names
  std::string body;
  std::string url;  // the address that answered
};

// A failure of the client itself: no whole answer was received.
struct Failure {
  enum class Kind {
    unreachable,  // no connection, or it broke
    timeout,      // the connect or total time-out ran out
    too_big,      // the body passed the request's limit
    other,        // the client refused the request (bad URL, protocol, TLS setup)
  };
  Kind kind;
  std::string message;
};

class Client {
 public:
  // Fails with libcurl's message when the handle or its TLS cannot be set up.
  [[nodiscard]] static tl::expected<Client, std::string> create(const ClientSettings& settings);

  // Sends one request and reads the whole answer. Not for concurrent use:
  // a provider's requests never overlap.
  [[nodiscard]] tl::expected<Answer, Failure> send(const Request& request);

 private:
  struct EasyDeleter {
    void operator()(CURL* h) const;
  };
  Client(ClientSettings s, CURL* h) : settings_(s), handle_(h) {}
  // One request and its answer, redirects left to `send`.
  tl::expected<Answer, Failure> perform(const Request& request);
  ClientSettings settings_;
  std::unique_ptr<CURL, EasyDeleter> handle_;  // reused, so connections are kept
};

// The three-digit code, a blank and the standard reason phrase ("404 Not
// Found"); the code alone when it has no standard phrase.
std::string status_text(int status);

// A header value made only of visible ASCII characters and tabs: the only
// kind a provider takes a Location or an ETag from.
bool is_visible_ascii(std::string_view value);

// Where a feed client goes after `answer` to its request for `from`: none
// when the answer is final (no redirect, or no usable Location); an error
// for a target it must not go to (H1, and https down to http, H2).
[[nodiscard]] tl::expected<std::optional<std::string>, std::string> feed_redirect(const std::string& from,
                                                                                 const Answer& answer);

// A failure of the client as a sync failure: no connection or a time-out is
// Offline (try again later); the rest is Other. Both carry the message.
SyncError from_http(const Failure& failure);

// Rate limits and gateway failures are transient: 429, 502, 503 and 504 are
// Offline, with the status and the server's Retry-After when it gave one;
// none for any other status.
std::optional<SyncError> transient_status(const Answer& answer);

}  // namespace http
