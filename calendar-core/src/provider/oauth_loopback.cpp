/*
 * Receives the browser's redirect at the end of a sign-in and turns it into an authorization code
 * or a failure. LoopbackListener::open binds the sockets; serve_callback polls them together with
 * the cancel descriptor, reads one request per connection, parses its query through query_value
 * and answers with a page or a 404. Canceller and waiter share one CancelState: its flag says that
 * the wait must end, and its descriptor wakes a poll already under way. Waits for input are
 * measured on the steady clock, so a change of the system time does not stretch them.
 */
#include "provider/oauth_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "provider/oauth.h"
#include "utf8.h"

namespace oauth {

namespace detail {

// The flag and the descriptor poll() watches. Fired once; never reset.
struct CancelState {
  std::atomic<bool> fired{false};
  // -1 when eventfd() failed: poll() skips a negative descriptor, and wait_readable then notices
  // the flag on its next turn, at most 60 seconds later.
  int fd = -1;

  CancelState() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CancelState() {
    if (fd >= 0) ::close(fd);
  }
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  // The flag is set before the write, so a waiter woken by the descriptor already sees it. Nothing
  // here reads the counter back, so the descriptor stays readable and later polls return at once.
  void fire() {
    if (fired.exchange(true)) return;
    if (fd >= 0) {
      const std::uint64_t one = 1;
      // The eventfd counter cannot overflow from one write, so it never fails here.
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
  }
};

}  // namespace detail

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::oauth"); }

constexpr std::size_t kReadBufferBytes = 8192;

std::string system_error_text(int err) { return std::strerror(err); }

// A socket closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A listening socket on one loopback address; the errno of the first step
// that failed otherwise.
tl::expected<Fd, int> listen_on(int family, int port) {
  // Non-blocking because a connection that poll() reported may be gone by the time of accept4,
  // which would otherwise hold serve_callback past its deadline and its cancel signal.
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return tl::unexpected(errno);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    // Only ::1, not the IPv4 addresses mapped into IPv6.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // errno is copied into the result before fd's destructor runs, so the close() there cannot
  // replace the reported error.
  if (rc != 0) return tl::unexpected(errno);
  if (::listen(fd.get(), 16) != 0) return tl::unexpected(errno);
  return fd;
}

// Gives the port the kernel chose for a bind to port 0, in host byte order. It reads an IPv4
// address, so pass only the AF_INET socket.
int bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

void send_all(int fd, std::string_view bytes) {
  // A browser that went away gets nothing; the outcome stands all the same.
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the process. After a short write the loop sends the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer_and_close(Fd conn, std::string_view response) {
  send_all(conn.get(), response);
  ::shutdown(conn.get(), SHUT_WR);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes byte by byte: "%2F" gives 2 * 16 + 15 = 47, a slash. UTF-8 is repaired only once the
// whole text is decoded, because one character may span several escapes: "%C3%B3" is the two bytes
// of "ó".
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];  // a lone "%" stays as it is
    }
  }
  return suite::utf8::lossy(out);
}

// The query of a request target: after the first "?", before any "#".
std::string_view query_of(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

// The second white-space separated word of the request ("/" when none).
std::string_view request_target(std::string_view request) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < request.size() && is_space(request[i])) ++i;
  while (i < request.size() && !is_space(request[i])) ++i;  // the method
  while (i < request.size() && is_space(request[i])) ++i;
  std::size_t start = i;
  while (i < request.size() && !is_space(request[i])) ++i;
  // An empty or one-word request ends here, and "/" has no query, so serve_callback answers 404.
  // "GET /?code=a HTTP/1.1" yields "/?code=a", a view that must not outlive the request.
  if (start == i) return "/";
  return request.substr(start, i - start);
}

// What one redirect says: the code, or why the sign-in fails.
Result<std::string> outcome_of(std::string_view query, std::string_view expected_state) {
  // The state is compared before anything else is read, so neither an error nor a code counts
  // unless the redirect belongs to this sign-in.
  const auto state = query_value(query, "state");
  if (!state || *state != expected_state) return tl::unexpected(CoreError::message("respuesta con otro «state»"));
  if (const auto error = query_value(query, "error")) {
    const std::string description = query_value(query, "error_description").value_or("");
    // An administrator code in the description outranks the error's name: access_denied with one
    // becomes AdminConsent, access_denied without one Cancelled, and another error without one
    // Denied.
    const bool admin = names_admin_consent_code(description);
    // The user pressed "cancel" on the service's page.
    if (*error == "access_denied" && !admin) return tl::unexpected(CoreError::from(OAuthError::cancelled()));
    if (admin) return tl::unexpected(CoreError::from(OAuthError::admin_consent(description)));
    return tl::unexpected(CoreError::from(OAuthError::denied(fmt::format("{}: {}", *error, description))));
  }
  if (auto code = query_value(query, "code")) return std::move(*code);
  return tl::unexpected(CoreError::message("sin código"));
}

enum class Woken { ready, cancelled, timed_out, failed };

// Waits until one of `fds` is readable, the signal fires or the time is up.
Woken wait_readable(std::vector<pollfd>& fds, const CancelSignal& cancel, std::chrono::milliseconds limit) {
  // The cancel descriptor goes last, where fds.back() below and the loop bound in serve_callback
  // expect it. The caller's vector grows by one, so each call needs a fresh one.
  fds.push_back(pollfd{cancel.wait_fd(), POLLIN, 0});
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cancel.cancelled()) return Woken::cancelled;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A limit of zero or less ends here without a poll, even if a socket is readable; so does a
    // remainder under one millisecond, which the cast cuts to 0.
    if (left.count() <= 0) return Woken::timed_out;
    for (auto& p : fds) p.revents = 0;
    // The cap of a minute also keeps the value within int. With 150,000 ms left and nothing
    // happening, the loop polls for 60,000, 60,000 and about 30,000 ms.
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Woken::failed;
    if (cancel.cancelled() || (fds.back().revents & POLLIN)) return Woken::cancelled;
    if (n > 0) return Woken::ready;
  }
}

// One read of at most 8 KiB, within the limit; empty when it fails or
// times out (the request then has no query and is answered 404).
std::string read_request(int conn, const CancelSignal& cancel, std::chrono::milliseconds limit, bool& cancelled) {
  std::vector<pollfd> fds = {pollfd{conn, POLLIN, 0}};
  const Woken w = wait_readable(fds, cancel, limit);
  cancelled = w == Woken::cancelled;
  if (w != Woken::ready) return {};
  char buffer[kReadBufferBytes];
  const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
  if (n <= 0) return {};
  return suite::utf8::lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

bool CancelSignal::cancelled() const { return state_->fired.load(); }
int CancelSignal::wait_fd() const { return state_->fd; }

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
  // Overwriting a handle counts as dropping it, so its old sign-in is cancelled first. Without the
  // self-check, assigning a handle to itself would cancel its own sign-in.
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelHandle::~CancelHandle() { cancel(); }

// A moved-from handle holds no state, so cancelling or destroying it leaves the sign-in that moved
// on alone.
void CancelHandle::cancel() {
  if (state_) state_->fire();
}

CancelChannel CancelChannel::make() {
  auto state = std::make_shared<detail::CancelState>();
  return CancelChannel{CancelHandle(state), CancelSignal(state)};
}

Result<LoopbackListener> LoopbackListener::open() {
  auto fail = [](int err) {
    return tl::unexpected(CoreError::context("puerto local", CoreError::message(system_error_text(err))));
  };
  // The port the kernel picks on 127.0.0.1 may be taken on ::1; a few
  // tries find one free on both.
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    auto v4 = listen_on(AF_INET, 0);
    if (!v4) return fail(v4.error());
    const int port = bound_port(v4->get());
    if (port <= 0) return fail(errno);
    auto v6 = listen_on(AF_INET6, port);
    if (v6) return LoopbackListener(v4->release(), v6->release(), port);
    // v4 closes as the iteration ends, and the next one asks for a new port. If the kernel gives
    // 40001 and ::1 already has it in use, 40001 is given up on both.
    if (v6.error() == EADDRINUSE) continue;
    // No IPv6 loopback on this host: browsers there use 127.0.0.1.
    log()->debug("sin ::1 para el inicio de sesión: {}", system_error_text(v6.error()));
    return LoopbackListener(v4->release(), -1, port);
  }
  return fail(EADDRINUSE);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : v4_(std::exchange(other.v4_, -1)), v6_(std::exchange(other.v6_, -1)), port_(other.port_) {}

LoopbackListener::~LoopbackListener() {
  if (v4_ >= 0) ::close(v4_);
  if (v6_ >= 0) ::close(v6_);
}

Result<std::string> serve_callback(const LoopbackListener& listener, std::string_view expected_state,
                                   const PageTexts& texts, const CancelSignal& cancel,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::chrono::milliseconds read_limit) {
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  for (;;) {
    std::vector<pollfd> fds = {pollfd{listener.ipv4_fd(), POLLIN, 0}};
    if (listener.ipv6_fd() >= 0) fds.push_back(pollfd{listener.ipv6_fd(), POLLIN, 0});
    switch (wait_readable(fds, cancel, std::max(left(), std::chrono::milliseconds(0)))) {
      case Woken::cancelled: return tl::unexpected(CoreError::from(OAuthError::cancelled()));
      case Woken::timed_out: return tl::unexpected(CoreError::from(OAuthError::timeout()));
      case Woken::failed: return tl::unexpected(CoreError::message(system_error_text(errno)));
      case Woken::ready: break;
    }
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Fd conn(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) {
        // Gone before it was taken, or nothing there after all: wait on.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
        return tl::unexpected(CoreError::message(system_error_text(errno)));
      }
      bool cancelled = false;
      // An idle connection holds the wait for the read limit at most, and
      // never past the deadline.
      const std::string request = read_request(conn.get(), cancel, std::min(read_limit, left()), cancelled);
      if (cancelled) return tl::unexpected(CoreError::from(OAuthError::cancelled()));
      const std::string_view query = query_of(request_target(request));
      // One of the three is enough, so a redirect lacking its state reaches outcome_of and fails
      // there instead of being passed over as a stray request.
      if (!query_value(query, "state") && !query_value(query, "code") && !query_value(query, "error")) {
        // A favicon, a probe, an idle connection: not the redirect.
        answer_and_close(std::move(conn), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        continue;
      }
      Result<std::string> outcome = outcome_of(query, expected_state);
      const std::string page = outcome ? callback_page(true, texts.success) : callback_page(false, texts.failure);
      answer_and_close(std::move(conn),
                       fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                   "{}\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n{}",
                                   page.size(), page));
      return outcome;
    }
  }
}

std::string callback_page(bool success, std::string_view text) {
  std::string escaped;
  // Each source character is looked at once, so the "&" of an inserted entity is not escaped
  // again: "a<b" gives "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  // Doubled braces are literal CSS braces to fmt; the two single pairs take the heading colour and
  // the escaped text. Quotes may stay as they are, since the text stands between tags and not in
  // an attribute.
  return fmt::format(
      "<!doctype html><html><head><meta charset=utf-8><title>Zumbrel Calendar</title><style>body{{font:16px "
      "Inter,system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;background:#F4F2EF;color:#"
      "1B1D22}}div{{background:#fff;padding:32px 40px;border-radius:12px;box-shadow:0 8px 32px "
      "rgba(27,29,34,.10);max-width:440px;text-align:center}}h1{{color:{};font-size:22px}}</style></head><body><div><h1>"
      "Zumbrel Calendar</h1><p>{}</p></div></body></html>",
      success ? "#4F46C8" : "#C2412A", escaped);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Pairs are split before decoding, so an encoded separator stays inside its value:
    // "state=a%26b" gives "a&b". A name without "=" gives an empty string, which callers can tell
    // from none.
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // npos + 1 wraps to 0, so without this break a last pair that does not match would be examined
    // for ever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace oauth
