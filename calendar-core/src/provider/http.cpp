// provider/http.cpp: the libcurl client behind every provider.
#include "provider/http.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace http {
namespace {

// libcurl's global set-up, done once for the process before the first
// handle; it is never torn down (handles live until the program ends).
void init_curl_once() {
  // The flag lets threads that build their first clients at the same moment run the set-up a
  // single time, and the others wait until it is done. Without it curl_easy_init would start the
  // set-up by itself, possibly from two threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the two callbacks gather during one transfer. It lives on the stack of `perform`, which
// sets the limit beforehand and moves body and headers into the Answer afterwards; with the
// default limit of 0 the first byte would already be too much.
struct Reading {
  std::string body;
  Headers headers;
  std::size_t limit = 0;
  bool too_big = false;
};

// The body comes in pieces, so the limit is tested against what is held plus the new piece, before
// anything is copied. A body of exactly `limit` bytes passes: with a limit of 10 and 8 bytes held,
// a piece of 2 is taken and a piece of 3 stops the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reading*>(user);
  size_t n = size * count;
  if (r->body.size() + n > r->limit) {
    r->too_big = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  r->body.append(data, n);
  return n;
}

// Line endings are cut at the back alone, because a header line reaches on_header with its CR LF
// still on. The result is a view into the argument's characters and must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Any return value but n makes libcurl abort the transfer, so a line without a header, such as the
// blank one that ends the block, is still reported as consumed.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reading*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Each status line opens a new answer (an interim 100, a followed
  // redirect): only the last answer's headers are kept.
  if (line.starts_with("HTTP/")) {
    r->headers.clear();
    return n;
  }
  // The first colon splits the line, so a value keeps its own colons: "X: a:80" gives the name "X"
  // and the value "a:80".
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // emplace leaves an existing entry alone, which is how the first of repeated names wins;
  // operator[] would keep the last.
  r->headers.emplace(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sorts libcurl's codes by whether a later try may help, since from_http makes unreachable and
// timeout an offline error and `other` a plain one. Codes not listed, such as a malformed URL,
// fall to `other`. A body past its limit is dealt with in `perform` before this is asked.
Failure::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    // A TLS handshake or certificate that fails says no trusted server was
    // reached (a captive portal, an interception proxy, a clock far off):
    // a condition of the network, not of the request. The certificate is
    // still checked; only the failure's kind is chosen here.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return Failure::Kind::unreachable;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Kind::timeout;
    default: return Failure::Kind::other;
  }
}

}  // namespace

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char may hold. "ETag" and "etag" are less than each other in neither direction, so the map
// treats them as one key.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

const std::string& user_agent() {
  static const std::string kAgent = "ZumbrelCalendar/0.1.11 (+https://zumbrel.app/calendar)";
  return kAgent;
}

void Client::EasyDeleter::operator()(CURL* h) const { curl_easy_cleanup(h); }

// The global set-up has to come before curl_easy_init. The new handle passes straight into the
// Client, which frees it.
tl::expected<Client, std::string> Client::create(const ClientSettings& settings) {
  init_curl_once();
  CURL* h = curl_easy_init();
  if (!h) return tl::unexpected(std::string("cliente HTTP: libcurl no pudo iniciarse"));
  return Client(settings, h);
}

// With `manual` a redirect comes back as an ordinary answer, and with `follow_https` libcurl has
// already followed it inside `perform`. The loop serves `follow_feed`, where a target's scheme is
// judged against that of the hop before, which libcurl's list of allowed protocols cannot express.
tl::expected<Answer, Failure> Client::send(const Request& request) {
  if (settings_.redirects != Redirects::follow_feed) return perform(request);
  constexpr int kMaxHops = 10;
  Request hop = request;
  for (int hops = 0;; ++hops) {
    auto answer = perform(hop);
    if (!answer) return answer;
    auto next = feed_redirect(hop.url, *answer);
    if (!next) return tl::unexpected(Failure{Failure::Kind::other, std::move(next.error())});
    if (!*next) return answer;  // final: no redirect, or one without a target
    // Tested once the answer has proved to be another redirect: `hops` counts those already
    // followed, so the 11th request may still bring a final answer, while an 11th redirect is
    // refused.
    if (hops >= kMaxHops) return tl::unexpected(Failure{Failure::Kind::other, "demasiadas redirecciones"});
    // A "see other" is fetched with GET, as a browser does.
    if (answer->status == 303 || ((answer->status == 301 || answer->status == 302) && hop.method == "POST")) {
      // The body goes together with the method, or `perform` would send it along with the GET. A
      // 307 or 308 does not come here and repeats both.
      hop.method = "GET";
      hop.body.reset();
    }
    // Has to run before hop.url is overwritten. An address that does not parse counts as foreign,
    // and credentials once dropped stay dropped, even if a later hop returns to the first origin.
    auto from = url::parse(hop.url);
    auto to = url::parse(**next);
    if (!from || !to || !from->same_origin(*to)) hop.credentials = {};  // H2
    hop.url = std::move(**next);
  }
}

tl::expected<Answer, Failure> Client::perform(const Request& request) {
  CURL* h = handle_.get();
  // Clears the options of the previous request, its credentials and body pointer among them, but
  // keeps the open connections. Whatever a request needs must therefore be set again below.
  curl_easy_reset(h);
  Reading reading;
  reading.limit = request.max_body_bytes;
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");  // H1
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings_.total_timeout_ms);
  if (settings_.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (settings_.stall_timeout_s > 0) {  // H4
    // Less than 1 byte per second for the whole stall time ends the transfer with
    // CURLE_OPERATION_TIMEDOUT, which kind_of reports as a timeout. With the default settings a
    // silent server is given up after about 30 seconds instead of 60.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings_.stall_timeout_s);
  }
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);  // H2
  if (settings_.redirects == Redirects::follow_https) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // H2
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reading);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reading);

  switch (request.credentials.kind) {
    case Credentials::Kind::none: break;
    case Credentials::Kind::basic:
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, request.credentials.user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, request.credentials.secret.c_str());
      break;
    case Credentials::Kind::bearer:
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
      curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, request.credentials.secret.c_str());
      break;
  }

  // libcurl keeps a pointer to this list, not a copy, so the list must live until
  // curl_easy_perform has returned.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    // Appending to a list that is not empty returns the same head that `headers` already owns. It
    // is released first because reset would otherwise free the very list it is about to hold.
    if (l) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // No "100 Continue" round trip before large bodies.
  add_header("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.body) {
    // The size is given explicitly so that a zero byte does not end the body. CURLOPT_POSTFIELDS
    // does not copy, so the request's string must stay unchanged during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  // Setting a body turns the request into a POST, so the method is named even for a GET that has
  // one; a GET without a body is libcurl's default.
  if (request.method != "GET" || request.body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  // Counted before the transfer, so failed requests count too. A feed reached through two
  // redirects adds 3; redirects that libcurl follows itself are not seen here.
  if (settings_.sent) ++*settings_.sent;
  CURLcode rc = curl_easy_perform(h);
  // Comes before the test of `rc`: the stop made by on_body arrives as CURLE_WRITE_ERROR, which
  // kind_of would report as `other`.
  if (reading.too_big)
    return tl::unexpected(Failure{Failure::Kind::too_big,
                                  fmt::format("respuesta demasiado grande: más de {} MiB", request.max_body_bytes / kMiB)});
  // An HTTP error status is no failure at this level: a 404 ends with CURLE_OK and is returned as
  // an Answer for the caller to judge.
  if (rc != CURLE_OK) {
    std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return tl::unexpected(Failure{kind_of(rc), std::move(message)});
  }
  Answer answer;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  // The text belongs to the handle, so it is copied into the answer before a later request changes
  // it.
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  answer.url = effective ? effective : request.url;
  answer.headers = std::move(reading.headers);
  answer.body = std::move(reading.body);
  return answer;
}

std::string status_text(int status) {
  struct Phrase {
    int code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& p : kPhrases)
    if (p.code == status) return fmt::format("{} {}", status, p.text);
  return fmt::format("{}", status);
}

// An empty value passes, so callers that need text test for that themselves. Bytes from 0x80 up
// fail whether char is signed (below 0x20) or unsigned (above 0x7e).
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

tl::expected<std::optional<std::string>, std::string> feed_redirect(const std::string& from, const Answer& answer) {
  // Only the statuses that move a resource; a 304 answers a conditional GET.
  const int s = answer.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
  auto location = answer.headers.find("Location");
  if (location == answer.headers.end() || location->second.empty() || !is_visible_ascii(location->second))
    return std::nullopt;
  auto base = url::parse(from);
  if (!base) return tl::unexpected(base.error());
  // Location may be relative, so the scheme tests below look at the resolved address: "/new.ics"
  // takes its scheme from `from`.
  auto to = url::resolve(*base, location->second);
  if (!to) return tl::unexpected(to.error());
  if (to->scheme() != "http" && to->scheme() != "https")  // H1
    return tl::unexpected(fmt::format("redirección a {} rechazada", to->scheme()));
  if (base->scheme() == "https" && to->scheme() == "http")  // H2: never down to plain http
    return tl::unexpected(std::string("redirección de https a http rechazada"));
  return std::optional<std::string>(to->text());
}

SyncError from_http(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::unreachable:
    case Failure::Kind::timeout: return SyncError::offline(failure.message);
    case Failure::Kind::too_big:
    case Failure::Kind::other: return SyncError::other(failure.message);
  }
  // Reached just for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return SyncError::other(failure.message);
}

std::optional<SyncError> transient_status(const Answer& answer) {
  if (answer.status != 429 && answer.status != 502 && answer.status != 503 && answer.status != 504) return std::nullopt;
  auto retry = answer.headers.find("Retry-After");
  // Retry-After is quoted as received, not interpreted: a 503 with "120" gives "503 Service
  // Unavailable (Retry-After: 120)". An unusable value is left out and the error stays offline.
  if (retry != answer.headers.end() && !retry->second.empty() && is_visible_ascii(retry->second))
    return SyncError::offline(fmt::format("{} (Retry-After: {})", status_text(answer.status), retry->second));
  return SyncError::offline(status_text(answer.status));
}

}  // namespace http
