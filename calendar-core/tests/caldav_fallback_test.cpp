// The CalDAV sync's fall-backs, one server behaviour per row: an expired
// sync token (403, 409, a valid-sync-token precondition), the ctag that
// spares a listing, a refused calendar-query (PROPFIND instead), a refused
// multiget (one GET per href), and a sync answer without a token. The server
// is dav_stand_in.py on 127.0.0.1.
#include <gtest/gtest.h>

#include "dav_server.h"
#include "provider/caldav/caldav.h"

namespace {

using nlohmann::json;

struct Behaviour {
  const char* name;
  std::vector<std::string> options;  // dav_stand_in.py's
  json state;
  KnownEtags known;
  std::vector<std::string> requests;  // as the stand-in logs them
  std::vector<std::string> changed;   // "{href} {etag}"
  std::optional<std::vector<std::string>> present;
  json new_state;  // null: the state passed in
};

// The requests of a full pass. Rows that take another route spell out their own list.
const std::vector<std::string> kFull = {"PROPFIND /cal/ 0", "REPORT /cal/ calendar-query",
                                        "REPORT /cal/ calendar-multiget"};
const std::vector<std::string> kBoth = {"/cal/a.ics", "/cal/b.ics"};
const std::vector<std::string> kBothChanged = {"/cal/a.ics \"a1\"", "/cal/b.ics \"b1\""};

// The refused sync-collection comes first, then the whole full pass. This copies kFull during
// start-up, when the objects of a source file are initialised in order of definition, so kFull has
// to stay above kBehaviours.
std::vector<std::string> after_expired_token() {
  std::vector<std::string> out = {"REPORT /cal/ sync-collection"};
  out.insert(out.end(), kFull.begin(), kFull.end());
  return out;
}

const json kFresh = {{"syncToken", "tok-2"}, {"ctag", "ctag-1"}};
// Both values are behind the server's. In the row where the token is accepted, no PROPFIND is
// sent, so only the token moves to tok-2 and ctag-0 is kept.
const json kOldToken = {{"syncToken", "tok-1"}, {"ctag", "ctag-0"}};

const Behaviour kBehaviours[] = {
    {"token expired: 403", {"--sync", "403"}, kOldToken, {}, after_expired_token(), kBothChanged, kBoth, kFresh},
    {"token expired: 409", {"--sync", "409"}, kOldToken, {}, after_expired_token(), kBothChanged, kBoth, kFresh},
    {"token expired: valid-sync-token", {"--sync", "valid-sync-token"}, kOldToken, {}, after_expired_token(),
     kBothChanged, kBoth, kFresh},
    {"token taken: only the changed object",
     {},
     kOldToken,
     {{"/cal/a.ics", "\"a1\""}},
     {"REPORT /cal/ sync-collection", "REPORT /cal/ calendar-multiget"},
     {"/cal/b.ics \"b1\""},
     std::nullopt,
     {{"syncToken", "tok-2"}, {"ctag", "ctag-0"}}},
    {"no tokens, ctag unchanged: nothing listed",
     {"--token", ""},
     {{"syncToken", nullptr}, {"ctag", "ctag-1"}},
     {{"/cal/a.ics", "\"a1\""}, {"/cal/b.ics", "\"b1\""}},
     {"PROPFIND /cal/ 0"},
     {},
     std::nullopt,
     nullptr},
    {"no tokens, ctag moved: listed, the changed one fetched",
     {"--token", "", "--ctag", "ctag-2"},
     {{"syncToken", nullptr}, {"ctag", "ctag-1"}},
     {{"/cal/a.ics", "\"a1\""}, {"/cal/b.ics", "\"b0\""}},
     kFull,
     {"/cal/b.ics \"b1\""},
     kBoth,
     {{"syncToken", nullptr}, {"ctag", "ctag-2"}}},
    {"calendar-query refused: PROPFIND lists",
     {"--query", "refused"},
     json::object(),
     {},
     {"PROPFIND /cal/ 0", "REPORT /cal/ calendar-query", "PROPFIND /cal/ 1", "REPORT /cal/ calendar-multiget"},
     kBothChanged,
     kBoth,
     kFresh},
    {"multiget refused: one GET per href",
     {"--multiget", "refused"},
     json::object(),
     {},
     {"PROPFIND /cal/ 0", "REPORT /cal/ calendar-query", "REPORT /cal/ calendar-multiget", "GET /cal/a.ics -",
      "GET /cal/b.ics -"},
     kBothChanged,
     kBoth,
     kFresh},
};

class Stand {
 public:
  explicit Stand(const std::vector<std::string>& options) {
    const int port = DavServer::free_port();
    std::vector<std::string> argv = {"python3", ZC_TEST_DIR "/dav_stand_in.py", "--port", std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<DavServer>(argv, port, "ready");
  }
  bool ready() const { return server_->ready(); }
  std::string base() const { return server_->base(); }
  // The requests since the last call, as the stand-in logged them.
  std::vector<std::string> requests(CalDavProvider& p) {
    // The log is fetched through the provider's own request(). A failure becomes a single "log:
    // ..." entry, so the comparison fails and shows the reason.
    auto log = p.request(*url::parse(base() + "/_log"), "GET", std::nullopt, {}, std::nullopt);
    if (!log) return {"log: " + log.error().text()};
    std::vector<std::string> out;
    std::string_view rest = log->body;
    while (!rest.empty()) {
      // Without a final newline, nl is npos and substr takes the rest as the last line. "A\nB\n"
      // gives "A" and "B", with no empty entry at the end.
      auto nl = rest.find('\n');
      out.emplace_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return out;
  }

 private:
  std::unique_ptr<DavServer> server_;
};

TEST(CalDavFallbacks, EachServerBehaviourEndsInACompleteResult) {
  for (const Behaviour& b : kBehaviours) {
    SCOPED_TRACE(b.name);
    Stand stand(b.options);
    // An ASSERT leaves the whole test, so the rows after a failing one are not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_TRUE(stand.ready());
    auto p = CalDavProvider::create(stand.base() + "/cal/", "ana", "pw");
    ASSERT_TRUE(p);
    auto got = (*p)->sync(stand.base() + "/cal/", b.state, b.known);
    ASSERT_TRUE(got) << got.error().text();
    // Compares the whole log in order, so an extra or repeated request fails the row even when the
    // result is right.
    EXPECT_EQ(stand.requests(**p), b.requests);
    std::vector<std::string> changed;
    for (const RemoteObject& o : got->changed) {
      // An object without an etag shows as "-", which matches no expected entry.
      changed.push_back(o.remote_id + " " + o.etag.value_or("-"));
      EXPECT_TRUE(o.ics.starts_with("BEGIN:VCALENDAR")) << o.ics;
    }
    EXPECT_EQ(changed, b.changed);
    EXPECT_TRUE(got->deleted.empty());
    EXPECT_EQ(got->present, b.present);
    // A null new_state stands for "unchanged", as in the row whose ctag still matches.
    EXPECT_EQ(got->state, b.new_state.is_null() ? b.state : b.new_state);
  }
}

// An answer without a token cannot move the state anywhere: the call fails
// and the stored token stays for the next one.
TEST(CalDavFallbacks, ASyncAnswerWithoutATokenFails) {
  Stand stand({"--sync", "no-token"});
  ASSERT_TRUE(stand.ready());
  auto p = CalDavProvider::create(stand.base() + "/cal/", "ana", "pw");
  ASSERT_TRUE(p);
  auto got = (*p)->sync(stand.base() + "/cal/", kOldToken, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SyncError::other("sync-collection sin sync-token"));
  // The single request shows that a missing token is not handled like an expired one: no full pass
  // follows.
  EXPECT_EQ(stand.requests(**p), std::vector<std::string>{"REPORT /cal/ sync-collection"});
}

}  // namespace
