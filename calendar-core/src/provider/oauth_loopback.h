// oauth_loopback.h: the loopback end of the browser sign-in: the listener
// the service's redirect comes back to, the one redirect it serves, the
// page the browser shows afterwards, and the cancel signal that ends the
// wait at once.
//
// The listener takes one port on both 127.0.0.1 and ::1 (where the host has
// IPv6), since a redirect that names "localhost" may be tried on either
// first. It serves one connection at a time: an idle or slow connection
// holds the wait for at most the read limit, then counts as an empty
// request. Nothing received is logged (it carries the authorization code).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace oauth {

namespace detail {
struct CancelState;
}

// The sign-in's side of the cancel signal.
class CancelSignal {
 public:
  bool cancelled() const;
  // A descriptor that becomes readable once cancelled, for poll().
  int wait_fd() const;

 private:
  friend struct CancelChannel;
  explicit CancelSignal(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

// The canceller's side: cancel(), or dropping the handle, ends the wait of
// its sign-in with OAuthError::Cancelled. Move-only.
class CancelHandle {
 public:
  CancelHandle(CancelHandle&&) noexcept = default;
  CancelHandle& operator=(CancelHandle&& other) noexcept;
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;
  ~CancelHandle();

  void cancel();

 private:
  friend struct CancelChannel;
  explicit CancelHandle(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

// A new signal with its handle, not cancelled.
struct CancelChannel {
  CancelHandle handle;
  CancelSignal signal;

  [[nodiscard]] static CancelChannel make();
};

// The two texts of the page, already in the user's language.
struct PageTexts {
  std::string success;
  std::string failure;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a free port, and ::1 on the same port when the host
  // has IPv6. "puerto local" around the system's error.
  [[nodiscard]] static Result<LoopbackListener> open();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int port() const { return port_; }
  // Whether ::1 is served too.
  bool serves_ipv6() const { return v6_ >= 0; }
  // The listening sockets, for poll(); the second is -1 without IPv6.
  int ipv4_fd() const { return v4_; }
  int ipv6_fd() const { return v6_; }

 private:
  LoopbackListener(int v4, int v6, int port) : v4_(v4), v6_(v6), port_(port) {}
  int v4_ = -1;
  int v6_ = -1;  // -1 when the host has no IPv6 loopback
  int port_ = 0;
};

inline constexpr std::chrono::milliseconds kCallbackReadLimit{10'000};

// Serves connections one at a time until one carries `state`, `code` or
// `error` in its query, answers it with the page and ends with its code or
// its failure: "respuesta con otro «state»", OAuthError::Cancelled (an
// access_denied without an administrator code), AdminConsent, Denied
// ("{error}: {description}"), or "sin código". A request without them gets
// a 404 and the wait goes on. Ends early with OAuthError::Cancelled once the
// signal fires and with OAuthError::Timeout at the deadline; an accept that
// fails ends it with the system's error text.
[[nodiscard]] Result<std::string> serve_callback(const LoopbackListener& listener, std::string_view expected_state,
                                                 const PageTexts& texts, const CancelSignal& cancel,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 std::chrono::milliseconds read_limit = kCallbackReadLimit);

// The HTML page the browser shows: the product's name over the text
// ("&", "<", ">" escaped), in the success or the failure colour.
std::string callback_page(bool success, std::string_view text);

// The value of the first pair named `key` of a form-encoded query ("+" a
// blank, percent escapes decoded, invalid UTF-8 replaced); none when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace oauth
