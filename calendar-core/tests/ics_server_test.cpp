// Subscriptions: the feed provider alone and through the engine, against a
// small cpp-httplib feed server on 127.0.0.1 that keeps ETag and
// Last-Modified validators and answers 304 to them.
#include <mutex>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "http_stand_in.h"
#include "provider/ics/ics.h"
#include "temp_dir.h"

namespace {

// A weekly master of five and two overrides share one UID: the 12 January class moves from 09:00
// to 10:00, and the 19 January one keeps its start but lasts two hours. The text has no VCALENDAR
// around it, so it must pass through feed() before it can be parsed.
constexpr const char* kSeries =
    "BEGIN:VEVENT\r\nUID:serie@feed\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Europe/Madrid:20260105T090000\r\n"
    "DURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\nSUMMARY:Clase\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie@feed\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID;TZID=Europe/Madrid:20260112T090000\r\n"
    "DTSTART;TZID=Europe/Madrid:20260112T100000\r\nDURATION:PT1H\r\nSUMMARY:Clase movida\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:serie@feed\r\nDTSTAMP:20260101T000000Z\r\nRECURRENCE-ID;TZID=Europe/Madrid:20260119T090000\r\n"
    "DTSTART;TZID=Europe/Madrid:20260119T090000\r\nDURATION:PT2H\r\nSUMMARY:Clase larga\r\nEND:VEVENT\r\n";

// An all-day event on 1 March 2026. Only the UID and the summary vary, so two feeds built with the
// same pair hold the same event text. Both go in as given, without escaping.
std::string one_event(const std::string& uid, const std::string& summary) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20260301\r\nSUMMARY:" +
         summary + "\r\nEND:VEVENT\r\n";
}

// The name is written raw, so a caller must escape its commas, as the default does. An empty name
// leaves out the X-WR-CALNAME line altogether instead of writing an empty one.
std::string feed(const std::string& events, const std::string& name = "Fiestas\\, Madrid") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//feed//\r\n" + (name.empty() ? "" : "X-WR-CALNAME:" + name + "\r\n") +
         events + "END:VCALENDAR\r\n";
}

// The texts the provider makes of a feed: one per UID, written anew.
std::map<std::string, std::string> objects_of(const std::string& text) {
  std::map<std::string, std::string> out;
  // The text must parse, as the result is dereferenced unchecked. Each part holds the events of
  // one UID, so the first event's UID can stand as the key for all of them: kSeries gives one
  // entry, not three.
  for (const VCalendar& part : VCalendar::split_by_uid(*ical::parse_calendar(text)))
    out[part.events.front().uid] = ical::write_vcalendar(part);
  return out;
}

// A feed at /cal.ics whose text and validators the test sets; it keeps
// what each request asked with.
class Feed {
 public:
  Feed() {
    // The handler keeps a pointer to this Feed, which cannot be copied or moved because its
    // StandIn cannot.
    stand_in_.server().Get("/cal.ics", [this](const httplib::Request& req, httplib::Response& res) {
      // This runs on a server thread while the test calls serve() and take_seen(). The lock keeps
      // one answer from mixing the text of one serve() with the validators of another.
      std::scoped_lock lock(mutex_);
      Seen seen{req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since"), 200};
      // Only the ETag can bring a 304; If-Modified-Since is recorded but not compared. The check
      // for an empty ETag matters because a request without If-None-Match reads as "", which would
      // otherwise equal it and get a 304.
      if (!etag_.empty() && seen.if_none_match == etag_) {
        seen.status = res.status = 304;
      } else {
        res.set_content(text_, content_type_);
      }
      if (!etag_.empty()) res.set_header("ETag", etag_);
      res.set_header("Last-Modified", last_modified_);
      seen_.push_back(seen);
    });
  }
  // One request as the server saw it. A header that was not sent is an empty string.
  struct Seen {
    std::string if_none_match;
    std::string if_modified_since;
    int status;
  };
  // Replaces the text and its validators together. An empty ETag means that each later request
  // gets the full text with 200.
  void serve(std::string text, std::string etag, std::string last_modified, std::string type = "text/calendar") {
    std::scoped_lock lock(mutex_);
    text_ = std::move(text);
    etag_ = std::move(etag);
    last_modified_ = std::move(last_modified);
    content_type_ = std::move(type);
  }
  // Hands over the log and empties it, so the next call returns only the requests made in between.
  // Tests also call it just to discard the earlier ones.
  std::vector<Seen> take_seen() {
    std::scoped_lock lock(mutex_);
    return std::exchange(seen_, {});
  }
  std::string url() const { return stand_in_.base() + "/cal.ics"; }

 private:
  StandIn stand_in_;
  std::mutex mutex_;
  std::string text_, etag_, last_modified_, content_type_;
  std::vector<Seen> seen_;
};

TEST(IcsUrl, NormalisesTheTypedAddress) {
  struct Case {
    const char* typed;
    const char* want;
  };
  // Surrounding blanks go, webcal and webcals become https, and an address without a scheme gets
  // https. Plain http is kept, and the scheme is matched in lower case only.
  const Case kCases[] = {
      {"webcal://example.com/a.ics", "https://example.com/a.ics"},
      {"webcals://example.com/a.ics", "https://example.com/a.ics"},
      {"  example.com/a.ics ", "https://example.com/a.ics"},
      {"http://example.com/a.ics", "http://example.com/a.ics"},
      {"WEBCAL://example.com/a.ics", "WEBCAL://example.com/a.ics"},  // fails later, in the request
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ics::normalize_subscription_url(c.typed), c.want);
  }
}

TEST(IcsProvider, ListsOneReadOnlyCalendarNamedByTheFeed) {
  Feed server;
  server.serve(feed(kSeries), "\"v1\"", "Mon, 05 Jan 2026 10:00:00 GMT");
  auto p = IcsProvider::create(server.url());
  ASSERT_TRUE(p);
  auto listed = (*p)->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  // The calendar is known by the feed's own URL, and the name's escaped comma comes back plain.
  EXPECT_EQ(*listed, (std::vector<RemoteCalendar>{{server.url(), "Fiestas, Madrid", std::nullopt, true, false}}));

  // Without a name in the feed, the host stands in for it, without the port.
  server.serve(feed(kSeries, ""), "", "Mon, 05 Jan 2026 10:00:00 GMT");
  auto unnamed = (*IcsProvider::create(server.url()))->list_calendars();
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->front().name, "127.0.0.1");

  // The page is served with status 200, so the refusal has to come from what was received and not
  // from the HTTP status.
  server.serve("<html><body>Not here</body></html>\n", "", "x", "text/html");
  auto html = (*IcsProvider::create(server.url()))->list_calendars();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind, SyncError::Kind::Other);
  EXPECT_TRUE(html.error().detail.starts_with("no es un calendario: ")) << html.error().detail;
}

// Many feeds live on plain http and move between hosts: the move is followed.
TEST(IcsProvider, FollowsAPlainHttpFeedThatMoved) {
  Feed server;
  server.serve(feed(kSeries), "\"v1\"", "Mon, 05 Jan 2026 10:00:00 GMT");
  // A second loopback address makes the redirect cross hosts, not just ports.
  StandIn old_home("127.0.0.2");
  old_home.server().Get("/cal.ics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url(), 301);
  });
  auto p = IcsProvider::create(old_home.base() + "/cal.ics");
  ASSERT_TRUE(p);
  auto listed = (*p)->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->front().name, "Fiestas, Madrid");
  // The pull is still given the old address, as an account saved before the move would give it.
  auto pulled = (*p)->sync(old_home.base() + "/cal.ics", nlohmann::json::object(), {});
  ASSERT_TRUE(pulled) << pulled.error().text();
  EXPECT_EQ(pulled->present, std::vector<std::string>{"serie@feed"});
}

// A feed that wants a login the subscription cannot give is Auth while it
// is listed (the account is refused as such); a pull reports the status.
TEST(IcsProvider, AFeedThatRefusesTheReaderIsAuthWhenListed) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    StandIn stand_in;
    stand_in.server().Get("/cal.ics", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    auto p = IcsProvider::create(stand_in.base() + "/cal.ics");
    ASSERT_TRUE(p);
    auto listed = (*p)->list_calendars();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), SyncError::auth(http::status_text(status)));
    auto pulled = (*p)->sync("", nlohmann::json::object(), {});
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error(), SyncError::other("GET " + http::status_text(status)));
  }
}

TEST(IcsProvider, RefusesWritesWithoutARequest) {
  Feed server;
  auto p = IcsProvider::create(server.url());
  ASSERT_TRUE(p);
  // The body is a well-formed feed, so the error comes from the provider being read-only and not
  // from the text.
  EXPECT_EQ((*p)->put("", "a", std::nullopt, feed(one_event("a", "x")), IsNew::yes).error(), SyncError::read_only());
  EXPECT_EQ((*p)->delete_object("", "a", "1").error(), SyncError::read_only());
  EXPECT_EQ((*p)->new_remote_id("", "uid-1"), "uid-1");
  // The feed logs each GET of its path, so an empty log shows that neither create() nor the calls
  // above fetched it.
  EXPECT_TRUE(server.take_seen().empty());
}

class IcsSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are set before the engine opens, and the final 1 overrides inherited values.
    // The zone is the one kSeries uses.
    setenv("ZENTCAL_KEYRING", "off", 1);
    setenv("TZ", "Europe/Madrid", 1);
    auto engine = Engine::open(dir_ / "data", std::nullopt, std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    engine_ = std::move(*engine);
  }
  // The stored objects of the subscription's one calendar, by remote id.
  std::map<std::string, std::string> stored(const std::string& calendar) {
    auto objects = engine_->store().objects_of_calendar(calendar);
    EXPECT_TRUE(objects);
    std::map<std::string, std::string> out;
    for (const StoredObject& o : *objects) out[o.remote_id] = o.ics;
    return out;
  }

  // Declared first and so destroyed last: the directory outlasts the fixture's hold on the engine
  // whose data lies in it.
  TempDir dir_;
  std::shared_ptr<Engine> engine_;
  Feed server_;
};

TEST_F(IcsSync, ValidatorsSpareTheDownloadAndChangesReplaceObjects) {
  const std::string v1 = feed(kSeries + one_event("b@feed", "Fiesta") + one_event("c@feed", "Puente"));
  server_.serve(v1, "\"v1\"", "Mon, 05 Jan 2026 10:00:00 GMT");
  auto p = IcsProvider::create(server_.url());
  ASSERT_TRUE(p);
  auto account = engine_->add_account(std::move(*p), "ics", "Fiestas", "", {{"url", server_.url()}}, std::nullopt);
  ASSERT_TRUE(account) << account.error().full_text();
  const std::string cal = account->id + ":0";
  // Drops whatever adding the account requested, so the counts below start with the first sync.
  server_.take_seen();

  SyncReport first = engine_->sync_account(account->id);
  ASSERT_FALSE(first.error) << *first.error;
  // Five events under three UIDs: the series, "b" and "c".
  EXPECT_EQ(first.pulled, 3u);
  EXPECT_EQ(stored(cal), objects_of(v1));  // the series is one object of three events
  // The listing's download serves the objects too: one request.
  auto seen = server_.take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 200);

  // Unchanged: the stored validators go with the request and a 304 changes nothing.
  SyncReport again = engine_->sync_account(account->id);
  ASSERT_FALSE(again.error) << *again.error;
  EXPECT_EQ(again.pulled + again.deleted, 0u);
  seen = server_.take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].if_none_match, "\"v1\"");
  EXPECT_EQ(seen[0].if_modified_since, "Mon, 05 Jan 2026 10:00:00 GMT");
  EXPECT_EQ(seen[0].status, 304);
  EXPECT_EQ(stored(cal), objects_of(v1));

  // Changed: "b" has another summary and "c" is no longer named.
  const std::string v2 = feed(kSeries + one_event("b@feed", "Fiesta mayor"));
  server_.serve(v2, "\"v2\"", "Tue, 06 Jan 2026 10:00:00 GMT");
  SyncReport changed = engine_->sync_account(account->id);
  ASSERT_FALSE(changed.error) << *changed.error;
  // The whole feed is downloaded again, yet only "b" counts as pulled: the series has the same
  // text as before. "c" is the one deletion.
  EXPECT_EQ(changed.pulled, 1u);
  EXPECT_EQ(changed.deleted, 1u);
  EXPECT_EQ(stored(cal), objects_of(v2));
  seen = server_.take_seen();
  ASSERT_EQ(seen.size(), 1u);
  // The ETag sent is the one stored from the first version. It no longer matches "v2", so the
  // server answers with the full text.
  EXPECT_EQ(seen[0].if_none_match, "\"v1\"");

  // The same text served again without validators: nothing is rewritten.
  server_.serve(v2, "", "");
  // With no ETag to match, the server sends the full text with 200. The zero counts therefore come
  // from finding the objects equal to the stored ones, not from a 304.
  SyncReport same = engine_->sync_account(account->id);
  ASSERT_FALSE(same.error) << *same.error;
  EXPECT_EQ(same.pulled + same.deleted, 0u);
  EXPECT_EQ(stored(cal), objects_of(v2));
}

TEST_F(IcsSync, WithNoObjectsStoredTheFeedIsTakenWhole) {
  server_.serve(feed(one_event("a@feed", "Uno")), "\"v1\"", "Mon, 05 Jan 2026 10:00:00 GMT");
  // The saved state already holds the server's current ETag. If it were sent, the answer would be
  // a 304 without any events, and an empty calendar would stay empty.
  auto p = IcsProvider::create(server_.url(), {}, nlohmann::json{{"etag", "\"v1\""}, {"lastModified", nullptr}});
  ASSERT_TRUE(p);
  auto changes = (*p)->sync(server_.url(), nlohmann::json{{"etag", "\"v1\""}, {"lastModified", nullptr}}, {});
  ASSERT_TRUE(changes) << changes.error().text();
  EXPECT_EQ(changes->changed.size(), 1u);
  EXPECT_EQ(changes->present, std::vector<std::string>{"a@feed"});
  // The null lastModified is filled from the response, so the next pull can send both validators.
  EXPECT_EQ(changes->state, (nlohmann::json{{"etag", "\"v1\""}, {"lastModified", "Mon, 05 Jan 2026 10:00:00 GMT"}}));
  auto seen = server_.take_seen();
  ASSERT_EQ(seen.size(), 1u);
  // No ETag was sent although the state had one: the empty last argument of sync() tells it that
  // no objects are stored.
  EXPECT_EQ(seen[0].if_none_match, "");
}

}  // namespace
