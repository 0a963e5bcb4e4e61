#include "provider/http.h"

#include <atomic>

#include <gtest/gtest.h>

#include "http_stand_in.h"

namespace {

http::Request request_to(std::string url, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

http::Client client(http::ClientSettings settings = {}) {
  auto c = http::Client::create(settings);
  if (!c) ADD_FAILURE() << c.error();
  return std::move(*c);
}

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
  EXPECT_EQ(answer->body, "PUT|Basic YW5hOg==|BEGIN:VCALENDAR");
  EXPECT_TRUE(http::user_agent().starts_with("ZumbrelCalendar/0.1.11 (+https://"));
}

TEST(HttpClient, UnreachableAndStalledServersAreOffline) {
  int closed_port;
  {
    StandIn gone;
    closed_port = gone.port();
  }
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

TEST(HttpClient, BodyPastTheLimitFailsClearly) {
  StandIn stand_in;
  stand_in.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 * http::kMiB, 'x'), "text/plain");
  });
  auto c = client();
  http::Request r = request_to(stand_in.base() + "/big");
  r.max_body_bytes = 2 * http::kMiB;
  auto small = c.send(r);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, http::Failure::Kind::too_big);
  SyncError e = http::from_http(small.error());
  EXPECT_EQ(e.kind, SyncError::Kind::Other);
  EXPECT_EQ(e.text(), "respuesta demasiado grande: más de 2 MiB");

  r.max_body_bytes = 3 * http::kMiB;
  auto fits = c.send(r);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->body.size(), 3 * http::kMiB);
}

TEST(HttpClient, FollowingClientNeverRedirectsToPlainHttp) {
  StandIn other("127.0.0.2");
  std::atomic<int> reached{0};
  other.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("token?", "text/plain");
  });
  StandIn stand_in;
  stand_in.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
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

TEST(HttpStatus, TransientStatusesAreOffline) {
  struct Case {
    int status;
    const char* retry_after;
    std::optional<std::string> offline;
  };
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
  EXPECT_EQ(http::status_text(599), "599");
}

}  // namespace
