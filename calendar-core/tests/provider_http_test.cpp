/*
 * Runs the HTTP client end to end against servers started inside the test process on loopback
 * addresses, so status, body, headers and redirects travel through real sockets. Failures are
 * checked in two steps: the client's own failure kind where it matters, then the kind that
 * http::from_http maps it to, which separates Offline from Other. The last two tests need no
 * server: they feed hand-made answers to the functions that choose a redirect target and recognise
 * passing server trouble. Handlers run on a server's thread, so whatever they count is atomic.
 */
#include "provider/http.h"

#include <atomic>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "http_stand_in.h"

namespace {

// A TLS server on 127.0.0.1 whose certificate is made here, signed by
// itself: no certificate store trusts it, as none trusts a captive portal's.
class SelfSignedServer {
 public:
  // The members are initialised in declaration order, and make_cert() reads key_ and cert_, so
  // both must stay declared above server_. The port is bound before the thread starts, so base()
  // is right as soon as the constructor returns.
  SelfSignedServer() : key_(EVP_EC_gen("P-256")), cert_(X509_new()), server_(make_cert()) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() has no effect on a server that is not running yet, so a test that ends at once would
  // leave join() waiting forever. Hence the wait for is_running() first. The thread is joined
  // before the certificate and key are freed.
  ~SelfSignedServer() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer make_cert() {
    // Versions count from zero here, so 2 means X.509 v3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Valid from an hour ago until an hour from now, so the certificate's dates give no cause to
    // refuse it.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_NAME* name = X509_get_subject_name(cert_);
    // The common name is the address the client dials. The first -1 has the length taken from the
    // terminating zero, the second appends the entry at the end.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject being the same name, together with signing by its own key, is what makes
    // the certificate self-signed.
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(cert_, key_, EVP_sha256());
    // The server is built straight into server_ by guaranteed copy elision, so it needs neither a
    // copy nor a move.
    return httplib::SSLServer(cert_, key_);
  }
  EVP_PKEY* key_;
  X509* cert_;
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
};

http::Request request_to(std::string url, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// Callers name just the settings they care about in a designated initialiser; the others keep the
// defaults of ClientSettings.
http::Client client(http::ClientSettings settings = {}) {
  auto c = http::Client::create(settings);
  if (!c) ADD_FAILURE() << c.error();
  return std::move(*c);
}

// The handlers join what they received with "|" and send it back, so one string comparison checks
// method, agent, credentials, headers and body together. The 207 shows that a status other than
// 200 still comes back as an answer, not as a failure.
TEST(HttpClient, SendsMethodBodyAgentAndCredentials) {
  StandIn stand_in;
  stand_in.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 207;
    res.set_header("ETag", "\"v1\"");
    res.set_content(req.method + "|" + req.get_header_value("User-Agent") + "|" +
                        req.get_header_value("Authorization") + "|" + req.get_header_value("Depth") + "|" + req.body,
                    "text/plain");
  });
  stand_in.server().Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.get_header_value("Authorization") + "|" + req.body, "text/plain");
  });
  auto c = client();

  http::Request post = request_to(stand_in.base() + "/echo", "POST");
  post.headers = {{"Depth", "1"}};
  post.body = "<x/>";
  post.credentials = {http::Credentials::Kind::basic, "ana", "s3cret"};
  auto answer = c.send(post);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 207);
  EXPECT_EQ(answer->body, "POST|" + http::user_agent() + "|Basic YW5hOnMzY3JldA==|1|<x/>");
  EXPECT_EQ(answer->headers.at("etag"), "\"v1\"");  // names are case-insensitive

  http::Request put = request_to(stand_in.base() + "/echo", "PUT");
  put.body = "BEGIN:VCALENDAR";
  put.credentials = {http::Credentials::Kind::basic, "ana", ""};  // an empty password is still sent
  answer = c.send(put);
  ASSERT_TRUE(answer) << answer.error().message;
  // Basic credentials are the base64 of name, colon and password. With no password that is "ana:",
  // where YW5h stands for "ana" and Og== for the colon alone.
  EXPECT_EQ(answer->body, "PUT|Basic YW5hOg==|BEGIN:VCALENDAR");
  EXPECT_TRUE(http::user_agent().starts_with("ZumbrelCalendar/0.1.11 (+https://"));
}

// Three ways to get no answer: a refused connection, a server that accepts but stays silent, and a
// scheme the client will not speak. The first two map to Offline, the third to Other.
TEST(HttpClient, UnreachableAndStalledServersAreOffline) {
  int closed_port;
  {
    StandIn gone;
    // Just the number outlives the block. The server that held the port is destroyed at the brace,
    // so the port was free a moment ago and nothing should be listening on it.
    closed_port = gone.port();
  }
  // Short limits keep the stalled request below from holding up the test run; it ends after about
  // 400 ms.
  auto c = client({.total_timeout_ms = 400, .connect_timeout_ms = 400});
  auto refused = c.send(request_to("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(http::from_http(refused.error()).kind, SyncError::Kind::Offline);
  EXPECT_FALSE(refused.error().message.empty());

  StandIn stand_in;
  stand_in.stall("/slow");
  auto stalled = c.send(request_to(stand_in.base() + "/slow"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, http::Failure::Kind::timeout);
  EXPECT_EQ(http::from_http(stalled.error()).kind, SyncError::Kind::Offline);

  // A request the client itself refuses is not a connection problem.
  auto refused_scheme = c.send(request_to("ftp://127.0.0.1/x"));
  ASSERT_FALSE(refused_scheme);
  EXPECT_EQ(http::from_http(refused_scheme.error()).kind, SyncError::Kind::Other);
}

// Behind a captive portal or an intercepting proxy the certificate fails:
// no trusted server was reached, which is Offline, never accepted.
TEST(HttpClient, AnUntrustedCertificateIsOffline) {
  SelfSignedServer server;
  // Ten seconds is far more than a loopback handshake takes, so the failure comes from the
  // certificate and is not mistaken for a time-out.
  auto c = client({.total_timeout_ms = 10'000, .connect_timeout_ms = 10'000});
  auto answer = c.send(request_to(server.base() + "/"));
  ASSERT_FALSE(answer);
  // A failed certificate check shares the kind of a server that cannot be reached, and the message
  // is what tells the two apart.
  EXPECT_EQ(answer.error().kind, http::Failure::Kind::unreachable) << answer.error().message;
  EXPECT_EQ(http::from_http(answer.error()).kind, SyncError::Kind::Offline);
  EXPECT_FALSE(answer.error().message.empty());
}

// A server that stops sending ends the request after the stall time, long
// before the total time-out runs out.
TEST(HttpClient, AStalledAnswerEndsAfterTheStallTime) {
  StandIn stand_in;
  stand_in.stall("/slow");
  // With 1 s against 100 s, the two limits are too far apart to be confused.
  auto c = client({.total_timeout_ms = 100'000, .stall_timeout_s = 1});
  auto stalled = c.send(request_to(stand_in.base() + "/slow"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, http::Failure::Kind::timeout);
  EXPECT_EQ(http::from_http(stalled.error()).kind, SyncError::Kind::Offline);
  // libcurl names the cause: too slow, not the total time-out.
  EXPECT_NE(stalled.error().message.find("too slow"), std::string::npos) << stalled.error().message;
  // The request above overrides the stall time, so the default of 30 seconds is pinned separately.
  EXPECT_EQ(http::ClientSettings{}.stall_timeout_s, 30);
}

TEST(HttpClient, BodyPastTheLimitFailsClearly) {
  StandIn stand_in;
  stand_in.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 * http::kMiB, 'x'), "text/plain");
  });
  auto c = client();
  http::Request r = request_to(stand_in.base() + "/big");
  // The limit belongs to the request, not to the client, so the same client can send again with
  // another one. Here 3 MiB of body meet a limit of 2 MiB, and the error text names the limit, not
  // the size of the body.
  r.max_body_bytes = 2 * http::kMiB;
  auto small = c.send(r);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, http::Failure::Kind::too_big);
  SyncError e = http::from_http(small.error());
  EXPECT_EQ(e.kind, SyncError::Kind::Other);
  EXPECT_EQ(e.text(), "respuesta demasiado grande: más de 2 MiB");

  // The limit is inclusive: a body of exactly 3 MiB passes a limit of 3 MiB.
  r.max_body_bytes = 3 * http::kMiB;
  auto fits = c.send(r);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 3 * http::kMiB);
}

// The first request goes out over plain http and is answered; it is the redirect to another http
// address that is refused. The counter proves that the second server was not contacted, so the
// bearer token did not reach it.
TEST(HttpClient, FollowingClientNeverRedirectsToPlainHttp) {
  StandIn other("127.0.0.2");
  std::atomic<int> reached{0};
  other.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("token?", "text/plain");
  });
  StandIn stand_in;
  stand_in.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    // The handler reads other when a request arrives. As other is declared before stand_in, it is
    // destroyed after it and outlives the handler.
    res.set_redirect(other.base() + "/");
  });
  auto c = client({.redirects = http::Redirects::follow_https});
  http::Request r = request_to(stand_in.base() + "/moved");
  r.credentials = {http::Credentials::Kind::bearer, "", "ya29.token"};
  auto answer = c.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(http::from_http(answer.error()).kind, SyncError::Kind::Other);
  EXPECT_EQ(reached.load(), 0);
}

// A feed client follows http and https, but never from https down to http.
TEST(HttpClient, FeedClientFollowsHttpButNeverDowngrades) {
  StandIn other("127.0.0.2");
  std::atomic<int> reached{0};
  other.server().Get("/feed.ics", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("BEGIN:VCALENDAR", "text/calendar");
  });
  StandIn stand_in;
  stand_in.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.base() + "/feed.ics", 301);
  });
  stand_in.server().Get("/again", [&](const httplib::Request&, httplib::Response& res) {
    // A relative target, which the client must resolve against the address that sent it. From
    // /again the path is two hops: first /moved on the same server, then the feed on the other
    // one.
    res.set_redirect("/moved", 302);
  });
  stand_in.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    // Redirects to itself without end, so just the client's limit on hops can stop it.
    res.set_redirect("/loop", 302);
  });
  stand_in.server().Get("/no-target", [&](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  auto c = client({.redirects = http::Redirects::follow_feed});

  for (const char* path : {"/moved", "/again"}) {
    SCOPED_TRACE(path);
    auto answer = c.send(request_to(stand_in.base() + path));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "BEGIN:VCALENDAR");
    // The answer carries the address that finally served it, not the one requested.
    EXPECT_EQ(answer->url, other.base() + "/feed.ics");
  }
  // One hit for /moved and one for /again: each chain fetches the feed once.
  EXPECT_EQ(reached.load(), 2);

  auto loop = c.send(request_to(stand_in.base() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(http::from_http(loop.error()), SyncError::other("demasiadas redirecciones"));
  // A 302 without a Location gives nowhere to go, so it is handed back as an ordinary answer and
  // the caller sees the status.
  auto bare = c.send(request_to(stand_in.base() + "/no-target"));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->status, 302);
}

// Where a feed goes next is decided per hop, from the hop's own address.
TEST(HttpRedirect, FeedTargetsNeverGoFromHttpsDownToHttp) {
  struct Case {
    const char* name;
    const char* from;
    int status;
    const char* location;
    // Three outcomes: an address to follow, an empty optional when the answer is to be taken as it
    // stands, or an error text when the redirect is refused.
    tl::expected<std::optional<std::string>, std::string> want;
  };
  const Case kCases[] = {
      {"http to http", "http://a.example/cal.ics", 301, "http://b.example/cal.ics", "http://b.example/cal.ics"},
      {"http to https", "http://a.example/cal.ics", 302, "https://a.example/cal.ics", "https://a.example/cal.ics"},
      {"https to https", "https://a.example/x", 307, "/cal.ics", "https://a.example/cal.ics"},
      {"https to http", "https://a.example/cal.ics", 301, "http://a.example/cal.ics",
       tl::unexpected(std::string("redirección de https a http rechazada"))},
      {"to another scheme", "http://a.example/cal.ics", 302, "ftp://a.example/cal.ics",
       tl::unexpected(std::string("redirección a ftp rechazada"))},
      {"no location", "http://a.example/cal.ics", 302, nullptr, std::nullopt},
      {"not a redirect", "http://a.example/cal.ics", 200, "http://b.example/", std::nullopt},
      {"not modified", "http://a.example/cal.ics", 304, "http://b.example/", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    http::Answer a;
    a.status = c.status;
    // A null location leaves the header out altogether, which is not the same as an empty one.
    if (c.location) a.headers.emplace("Location", c.location);
    EXPECT_EQ(http::feed_redirect(c.from, a), c.want);
  }
}

TEST(HttpStatus, TransientStatusesAreOffline) {
  struct Case {
    int status;
    const char* retry_after;
    // Empty when the status must not count as transient; otherwise the full text of the Offline
    // error.
    std::optional<std::string> offline;
  };
  // Retry-After is copied into the text as it came, be it seconds or an HTTP date. Among the
  // server errors, 500 is left out: it does not count as a passing condition, while 502, 503 and
  // 504 do.
  const Case kCases[] = {
      {429, "120", "429 Too Many Requests (Retry-After: 120)"},
      {429, nullptr, "429 Too Many Requests"},
      {502, nullptr, "502 Bad Gateway"},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", "503 Service Unavailable (Retry-After: Wed, 21 Oct 2026 07:28:00 GMT)"},
      {504, nullptr, "504 Gateway Timeout"},
      {500, nullptr, std::nullopt},
      {404, nullptr, std::nullopt},
      {207, nullptr, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    http::Answer a;
    a.status = c.status;
    if (c.retry_after) a.headers.emplace("retry-after", c.retry_after);
    auto got = http::transient_status(a);
    if (!c.offline) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, SyncError::offline(*c.offline));
  }
  EXPECT_EQ(http::status_text(207), "207 Multi-Status");
  // A code without a known reason phrase yields just its number, with no trailing space.
  EXPECT_EQ(http::status_text(599), "599");
}

}  // namespace
