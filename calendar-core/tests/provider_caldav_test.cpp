#include "provider/caldav/caldav.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http_stand_in.h"

namespace {

std::unique_ptr<CalDavProvider> provider_at(const std::string& url, http::ClientSettings client = {}) {
  auto p = CalDavProvider::create(url, "ana", "s3cret", client);
  if (!p) ADD_FAILURE() << p.error().full_text();
  return p ? std::move(*p) : nullptr;
}

url::Url at(const std::string& text) { return *url::parse(text); }

constexpr const char* kAnaBasic = "Basic YW5hOnMzY3JldA==";

TEST(CalDavUrl, NormalisesTheEnteredAddress) {
  struct Case {
    const char* entered;
    const char* want;
  };
  const Case kCases[] = {
      {"  dav.example.com/cal ", "https://dav.example.com/cal/"},
      {"webcal://dav.example.com/feed.ics", "https://dav.example.com/feed.ics"},
      {"caldav://dav.example.com", "https://dav.example.com/"},
      {"http://dav.example.com:8080/dav/", "http://dav.example.com:8080/dav/"},
      {"https://ana:secret@dav.example.org", "https://dav.example.org/"},
      {"ana%40x.org:p%3Ass@dav.example.org/cal", "https://dav.example.org/cal/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entered);
    auto got = caldav::normalise_url(c.entered);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->text(), c.want);
  }
  EXPECT_FALSE(CalDavProvider::create("https://", "u", "p"));
  EXPECT_EQ(caldav::account_url("icloud", "https://evil.example/"), caldav::kIcloudUrl);
  EXPECT_EQ(caldav::account_url("fastmail", ""), caldav::kFastmailUrl);
  EXPECT_EQ(caldav::account_url("caldav", " https://dav.example/ "), "https://dav.example/");
}

TEST(CalDavUrl, CredentialsInTheAddressFillTheEmptyFields) {
  struct Case {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    caldav::Login want;
  };
  const Case kCases[] = {
      {"both from the address", "https://ana:secret@dav.example.org/", "", "", {"ana", "secret"}},
      {"decoded", "ana%40x.org:p%3As%20s@dav.example.org", "", "", {"ana@x.org", "p:s s"}},
      {"typed fields win", "https://ana:secret@dav.example.org/", "luis", "pw", {"luis", "pw"}},
      {"the same user takes the address's password", "https://ana:secret@dav.example.org/", "ana", "",
       {"ana", "secret"}},
      {"another user does not", "https://ana:secret@dav.example.org/", "luis", "", {"luis", ""}},
      {"a user alone", "https://ana@dav.example.org/", "", "typed", {"ana", "typed"}},
      {"none", "https://dav.example.org/", "ana", "pw", {"ana", "pw"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const caldav::Login got = caldav::login_for(c.url, c.user, c.password);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.password, c.want.password);
  }
}

// The credentials taken from the address are sent as Basic; the address
// the provider keeps, and every id made from it, carries none.
TEST(CalDavUrl, TheAddressesCredentialsAreSentNotKept) {
  StandIn stand_in;
  stand_in.server().Get("/dav/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization"), "text/plain");
  });
  auto p = CalDavProvider::create("http://ana:s3cret@127.0.0.1:" + std::to_string(stand_in.port()) + "/dav", "", "");
  ASSERT_TRUE(p) << p.error().full_text();
  EXPECT_EQ((*p)->base().text(), stand_in.base() + "/dav/");
  EXPECT_EQ((*p)->user(), "ana");
  EXPECT_EQ((*p)->password(), "s3cret");
  auto echo = (*p)->request(*(*p)->href_url("echo"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(echo) << echo.error().text();
  EXPECT_EQ(echo->body, kAnaBasic);
  EXPECT_EQ(echo->url.text().find("s3cret"), std::string::npos);
}

TEST(CalDavIds, NewRemoteIdsFollowTheUid) {
  auto p = provider_at("https://dav.example.com/");
  ASSERT_TRUE(p);
  const std::string cal = "https://dav.example.com/cal/work/";
  EXPECT_EQ(p->new_remote_id(cal, "abc-1.x@host"), "/cal/work/abc-1.x_host.ics");
  EXPECT_EQ(p->new_remote_id("/cal/home//", "a"), "/cal/home/a.ics");
  for (const std::string& uid : {std::string(120, 'a'), std::string("a/b"), std::string("a+b")}) {
    auto id = *p->new_remote_id(cal, uid);
    EXPECT_TRUE(id.starts_with("/cal/work/")) << id;
    EXPECT_EQ(id.size(), std::string("/cal/work/").size() + 36 + 4) << id;  // a UUID name
  }
  EXPECT_EQ(p->instance_remote_id("/cal/work/s.ics", When{}), "/cal/work/s.ics");
  EXPECT_EQ(p->kind(), "caldav");
}

TEST(CalDavWrites, APreconditionIsNotReadOnly) {
  struct Case {
    const char* name;
    const char* body;
    SyncError want;
  };
  const Case kCases[] = {
      {"plain 403", "", SyncError::read_only()},
      {"html page", "<html><body>Forbidden</body></html>", SyncError::read_only()},
      {"DAV privilege", "<d:error xmlns:d=\"DAV:\"><d:need-privileges/></d:error>", SyncError::read_only()},
      {"uid conflict",
       "<d:error xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><c:no-uid-conflict><d:href>/c/x.ics"
       "</d:href></c:no-uid-conflict></d:error>",
       SyncError::other("403 Forbidden: no-uid-conflict")},
      {"size", "<error xmlns=\"DAV:\"><max-resource-size xmlns=\"urn:ietf:params:xml:ns:caldav\"/></error>",
       SyncError::other("403 Forbidden: max-resource-size")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CalDavAnswer a{403, {}, c.body, at("https://dav.example.com/")};
    EXPECT_EQ(CalDavProvider::write_refusal(a), c.want);
  }
}

// Hosts a stand-in on 127.0.0.1 and a second one on 127.0.0.2 that records
// the Authorization header it is sent.
struct TwoHosts {
  StandIn home;
  StandIn other{"127.0.0.2"};
  std::mutex mutex;
  std::vector<std::string> other_saw;  // Authorization of each request to the other host

  TwoHosts() {
    other.server().Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::scoped_lock lock(mutex);
      other_saw.push_back(req.get_header_value("Authorization"));
      res.status = req.has_header("Authorization") ? 200 : 401;
    });
  }
};

TEST(CalDavRequest, CredentialsStayOnTheEnteredOrigin) {
  TwoHosts hosts;
  auto& home = hosts.home.server();
  home.Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  home.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization"), "text/plain");
  });
  home.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(hosts.other.base() + "/cal/", 301);
  });
  auto p = provider_at(hosts.home.base() + "/dav/");
  ASSERT_TRUE(p);

  auto same = p->request(at(hosts.home.base() + "/same"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(same->body, kAnaBasic);
  EXPECT_EQ(same->url.path(), "/echo");

  // Followed to the other host, without the password: it ends as Auth.
  auto away = p->request(at(hosts.home.base() + "/away"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(), SyncError::auth("401 Unauthorized"));
  // A plain-http target the user did not enter never gets them either.
  auto direct = p->request(at(hosts.other.base() + "/x"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(direct);
  std::scoped_lock lock(hosts.mutex);
  EXPECT_EQ(hosts.other_saw, (std::vector<std::string>{"", ""}));
}

TEST(CalDavRequest, RedirectLoopStopsAtTheSixthRequest) {
  StandIn stand_in;
  std::atomic<int> hits{0};
  stand_in.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_redirect("/loop", 302);
  });
  auto p = provider_at(stand_in.base() + "/");
  auto got = p->request(at(stand_in.base() + "/loop"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SyncError::other("demasiadas redirecciones"));
  EXPECT_EQ(hits.load(), 6);
}

TEST(CalDavRequest, StatusesMapToKinds) {
  StandIn stand_in;
  auto& s = stand_in.server();
  // Challenges a request without the right credentials, as servers do; ours
  // are sent at once, so the first request is answered.
  std::atomic<int> guarded_hits{0};
  s.Get("/guarded", [&](const httplib::Request& req, httplib::Response& res) {
    ++guarded_hits;
    res.status = req.get_header_value("Authorization") == kAnaBasic ? 200 : 401;
  });
  s.Get("/conflict", [](const httplib::Request&, httplib::Response& res) { res.status = 412; });
  s.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  s.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "30");
  });
  s.Get("/gateway", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  s.Get("/bad-location", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://[::1");
  });
  stand_in.stall("/stalled");
  auto p = provider_at(stand_in.base() + "/", {.total_timeout_ms = 400, .connect_timeout_ms = 400});
  auto get = [&](const char* path) {
    return p->request(at(stand_in.base() + path), "GET", std::nullopt, {}, std::nullopt);
  };

  auto guarded = get("/guarded");
  ASSERT_TRUE(guarded) << guarded.error().text();
  EXPECT_EQ(guarded->status, 200);
  EXPECT_EQ(guarded_hits.load(), 1);
  auto wrong = CalDavProvider::create(stand_in.base() + "/", "ana", "wrong");
  ASSERT_TRUE(wrong);
  auto refused = (*wrong)->request(at(stand_in.base() + "/guarded"), "GET", std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::auth("401 Unauthorized"));

  EXPECT_EQ(get("/conflict").error(), SyncError::conflict());
  ASSERT_TRUE(get("/broken"));
  EXPECT_EQ(get("/broken")->status, 500);  // the caller judges it
  EXPECT_EQ(get("/busy").error(), SyncError::offline("429 Too Many Requests (Retry-After: 30)"));
  EXPECT_EQ(get("/gateway").error(), SyncError::offline("503 Service Unavailable"));
  EXPECT_EQ(get("/bad-location").error().kind, SyncError::Kind::Other);
  EXPECT_EQ(get("/stalled").error().kind, SyncError::Kind::Offline);
}

}  // namespace

namespace {

// A sync-collection answer: members as (href, status or "" for a propstat
// with the tag `etag-{href}`), and the token.
std::string sync_answer(const std::vector<std::pair<std::string, std::string>>& members, const std::string& token) {
  std::string body = "<d:multistatus xmlns:d=\"DAV:\">";
  for (const auto& [href, status] : members) {
    body += "<d:response><d:href>" + href + "</d:href>";
    if (status.empty())
      body += "<d:propstat><d:prop><d:getetag>\"etag-" + href + "\"</d:getetag></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    else
      body += "<d:status>" + status + "</d:status>";
    body += "</d:response>";
  }
  return body + (token.empty() ? "" : "<d:sync-token>" + token + "</d:sync-token>") + "</d:multistatus>";
}

TEST(CalDavSyncReport, TruncatedAnswersMergePerHrefTheLaterWordStanding) {
  caldav::ChangeSet changes;
  auto first = xml::parse(sync_answer({{"/cal/a.ics", ""},
                                       {"/cal/b.ics", ""},
                                       {"/cal/c.ics", "HTTP/1.1 404 Not Found"},
                                       {"/cal/", "HTTP/1.1 507 Insufficient Storage"}},
                                      "tok-1"));
  ASSERT_TRUE(first);
  auto read = caldav::read_sync_answer(*first, "/cal", changes);
  EXPECT_TRUE(read.truncated);
  EXPECT_EQ(read.token, "tok-1");

  // The second answer removes a, makes c anew and says nothing of b.
  auto second = xml::parse(sync_answer({{"/cal/a.ics", "HTTP/1.1 404 Not Found"},
                                        {"/cal/c.ics", ""},
                                        {"/cal", "HTTP/1.1 404 Not Found"}},
                                       "tok-2"));
  ASSERT_TRUE(second);
  read = caldav::read_sync_answer(*second, "/cal/", changes);
  EXPECT_FALSE(read.truncated);
  EXPECT_EQ(read.token, "tok-2");

  const auto changed = changes.changed();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].href, "/cal/b.ics");
  EXPECT_EQ(changed[1].href, "/cal/c.ics");
  EXPECT_EQ(changed[1].etag, "\"etag-/cal/c.ics\"");
  EXPECT_EQ(changes.removed(), std::vector<std::string>{"/cal/a.ics"});  // never the collection itself

  auto blank = xml::parse(sync_answer({{"/cal/d.ics", ""}}, ""));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(caldav::read_sync_answer(*blank, "/cal", changes).token);
}

TEST(CalDavSyncReport, HrefListEscapesEachHref) {
  EXPECT_EQ(caldav::href_list({"/c/a&b.ics", "/c/<x>.ics"}),
            "<d:href>/c/a&amp;b.ics</d:href><d:href>/c/&lt;x&gt;.ics</d:href>");
  EXPECT_EQ(caldav::href_list({}), "");
}

}  // namespace

namespace {

// Only the statuses that say the server took the write count: a 207 with
// an empty body, or a 202 that queued it somewhere, leaves the entry queued.
TEST(CalDavWrites, OnlyTheNamedStatusesCountAsWritten) {
  struct Case {
    const char* method;
    int status;
    bool written;
  };
  const Case kCases[] = {
      {"PUT", 200, true},     {"PUT", 201, true},     {"PUT", 204, true},    {"PUT", 202, false},
      {"PUT", 207, false},    {"PUT", 208, false},    {"DELETE", 200, true}, {"DELETE", 204, true},
      {"DELETE", 404, true},  {"DELETE", 410, true},  {"DELETE", 202, false}, {"DELETE", 207, false},
  };
  StandIn stand_in;
  std::atomic<int> status{200};
  auto answer = [&](const httplib::Request&, httplib::Response& res) { res.status = status.load(); };
  stand_in.server().Put("/cal/e.ics", answer);
  stand_in.server().Delete("/cal/e.ics", answer);
  auto p = provider_at(stand_in.base() + "/cal/");
  ASSERT_TRUE(p);
  for (const auto& c : kCases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.status));
    status = c.status;
    bool ok = false;
    std::optional<SyncError> failure;
    if (std::string_view(c.method) == "PUT") {
      auto put = p->put("", "/cal/e.ics", std::string("\"e1\""), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", IsNew::no);
      ok = put.has_value();
      if (!put) failure = put.error();
    } else {
      auto gone = p->delete_object("", "/cal/e.ics", std::string("\"e1\""));
      ok = gone.has_value();
      if (!gone) failure = gone.error();
    }
    EXPECT_EQ(ok, c.written);
    if (failure) {
      EXPECT_EQ(failure->kind, SyncError::Kind::Other) << failure->text();
    }
  }
}

}  // namespace
