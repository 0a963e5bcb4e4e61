// The Microsoft provider against the fake Graph service.
#include "provider/graph/graph.h"

#include <mutex>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "graph_server.h"
#include "provider/graph/graph_mapping.h"

namespace {

using nlohmann::json;
using graph_test::FakeGraph;

// Tests mix multiples of this with plain second counts: 15'552'000 is 180 days and 18'230'400 is
// 211 days.
constexpr std::int64_t kDay = 86'400;

// The account's tokens: `token` until a refresh is forced, then `refreshed`.
struct Tokens {
  // Held for the whole callback, so recording the request, checking for a failure and swapping the
  // token happen as one step. It also makes the struct impossible to copy or move, which suits a
  // callback that holds `this`.
  std::mutex mutex;
  std::string token = "t1";
  // Equal to `token` by default, so a forced refresh changes nothing unless a test sets one of the
  // two to another value.
  std::string refreshed = "t1";
  // While set, token requests fail with this error. They are still recorded in `asked`, because
  // the push comes before the check.
  std::optional<oauth::OAuthError> failure;
  // The kinds of request in call order, which lets a test tell an ordinary token request from a
  // forced one.
  std::vector<graph::TokenRefresh> asked;

  // The returned callback points back at this object, so the object must outlive any provider
  // built with it. A forced refresh overwrites `token`, so later ordinary requests get the new
  // value too.
  graph::TokenSource source() {
    return [this](graph::TokenRefresh r) -> tl::expected<std::string, oauth::OAuthError> {
      std::scoped_lock lock(mutex);
      asked.push_back(r);
      if (failure) return tl::unexpected(*failure);
      if (r == graph::TokenRefresh::force) token = refreshed;
      return token;
    };
  }
};

// Each test gets its own fake service and token store. Tests build a provider on them, arrange
// data directly in `fake_`, call the provider, then check both its result and the requests the
// fake recorded. Time comes from the fake's clock, so advancing it moves the provider's sync
// window as well.
class GraphTest : public ::testing::Test {
 protected:
  std::unique_ptr<MicrosoftProvider> provider(const std::string& root) {
    graph::Settings s;
    s.base_url = root;
    // The clock is read on each call rather than copied once, so `advance_days` takes effect on a
    // provider that already exists. The lambda holds the fixture, so the provider must not outlive
    // the test.
    s.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(fake_.now())); };
    s.zone = tz::Zone::utc();
    auto p = MicrosoftProvider::create(tokens_.source(), "yo@x.example", s);
    // The streamed text is evaluated only when the check fails, so `error()` is not touched on a
    // successful result.
    EXPECT_TRUE(p) << p.error().full_text();
    return p ? std::move(*p) : nullptr;
  }
  // The two trailing slashes check that the root is normalised: the targets seen by the fake start
  // with `/v1.0/me/`, with no doubled slash.
  std::unique_ptr<MicrosoftProvider> provider() { return provider(fake_.root() + "//"); }

  // Builds a one-hour event in the service's JSON form. The start is the fake time plus whole
  // days, cut down to the hour: at 2026-06-17 10:03:09 an offset of 3 gives 2026-06-20T10:00:00.
  // The zone only labels that wall time and nothing is converted, so another zone name means
  // another instant.
  json single(const std::string& subject, std::int64_t start_offset_days, const std::string& zone = "UTC") {
    const date::sys_seconds at{std::chrono::seconds(fake_.now() + start_offset_days * kDay)};
    const auto wall = date::floor<std::chrono::hours>(at);
    return {{"subject", subject},
            {"start", {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", wall)}, {"timeZone", zone}}},
            {"end", {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", wall + std::chrono::hours(1))}, {"timeZone", zone}}}};
  }

  // Method and path with query, in the order received. Tests count these to prove how many
  // requests a call made, so they clear the fake's log first when earlier calls would add to it.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Sorted, so that comparisons don't depend on the order in which the service lists items.
  // Expected lists must go through `sorted` too when they hold more than one id.
  static std::vector<std::string> ids(const std::vector<RemoteObject>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o.remote_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  FakeGraph fake_;
  Tokens tokens_;
};

// The mapping looks at the status and the error code together. ErrorAccessDenied means read-only
// with a 403, but with a 400 it is just another error, and a 403 with a different code is not
// read-only either.
TEST_F(GraphTest, SendMapsTheServicesAnswers) {
  auto p = provider();
  ASSERT_TRUE(p);
  auto err = [](const char* code, const char* message) { return json{{"error", {{"code", code}, {"message", message}}}}; };
  struct Case {
    const char* name;
    int status;
    json body;
    const char* retry_after;
    SyncError want;
  };
  // Two rows show how text is built. A Retry-After value is appended in parentheses only when
  // there is one. With no error code in the reply, the raw body serves as the message, and the
  // empty code leaves two spaces after the colon in the 418 row.
  const Case kCases[] = {
      {"gone", 410, nullptr, "", SyncError::state_expired()},
      {"stale tag", 412, err("ErrorIrresolvableConflict", "x"), "", SyncError::conflict()},
      {"sync state code", 400, err("SyncStateNotFound", "x"), "", SyncError::state_expired()},
      {"resync", 400, err("resyncRequired", "x"), "", SyncError::state_expired()},
      {"access denied", 403, err("ErrorAccessDenied", "no"), "", SyncError::read_only()},
      {"access denied, other status", 400, err("ErrorAccessDenied", "no"), "",
       SyncError::other("Graph 400 Bad Request: ErrorAccessDenied no")},
      {"other 403", 403, err("ErrorQuota", "lleno"), "", SyncError::other("Graph 403 Forbidden: ErrorQuota lleno")},
      {"not found", 404, err("ErrorItemNotFound", "x"), "", SyncError::not_found()},
      {"rate limit", 429, err("ApplicationThrottled", "x"), "7",
       SyncError::offline("429 Too Many Requests (Retry-After: 7)")},
      {"server error", 500, nullptr, "", SyncError::offline("500 Internal Server Error")},
      {"unavailable", 503, nullptr, "120", SyncError::offline("503 Service Unavailable (Retry-After: 120)")},
      {"odd status, body as message", 418, json{{"x", 1}}, "", SyncError::other(R"(Graph 418 <unknown status code>:  {"x":1})")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Arms a failure for the next request only, which is why the plain request after the loop
    // succeeds.
    fake_.fail_next(c.status, c.body, c.retry_after);
    auto got = p->send("GET", fake_.root() + "/me/calendars");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  auto ok = p->send("GET", fake_.root() + "/me/calendars");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_TRUE((*ok)["value"].is_array());
  const auto seen = fake_.requests();
  EXPECT_EQ(seen.back().authorization, "Bearer t1");
  EXPECT_EQ(seen.back().prefer, "outlook.timezone=\"UTC\", odata.maxpagesize=100");
  // No retries inside the provider: one request per call.
  EXPECT_EQ(seen.size(), std::size(kCases) + 1);
}

// A rejected token leads to one forced refresh and one repeat of the request. If the repeat is
// rejected as well, the call ends with an auth error that carries the service's code, so a dead
// account costs two requests and cannot loop.
TEST_F(GraphTest, A401IsRetriedOnceWithARefreshedToken) {
  auto p = provider();
  ASSERT_TRUE(p);
  tokens_.token = "expired";
  auto listed = p->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  // The exact list also shows that creating the provider asks for no token: the first entry
  // belongs to the listing itself.
  EXPECT_EQ(tokens_.asked, (std::vector{graph::TokenRefresh::if_expired, graph::TokenRefresh::force}));
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer expired");
  EXPECT_EQ(seen[1].authorization, "Bearer t1");

  fake_.clear_requests();
  // Now the fake accepts only a token the store never hands out, so the refreshed one fails like
  // the first.
  fake_.set_token("revoked-everywhere");
  auto refused = p->list_calendars();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::auth("InvalidAuthenticationToken"));
  EXPECT_EQ(fake_.requests().size(), 2u);
}

// The token is obtained before anything is sent, so a failure there leaves the fake's log empty.
// Only a failure that needs a new sign-in becomes an auth error; missing admin consent and a
// denial become plain errors with their own text.
TEST_F(GraphTest, TokenFailuresBecomeSyncFailuresWithoutARequest) {
  auto p = provider();
  ASSERT_TRUE(p);
  struct Case {
    oauth::OAuthError failure;
    SyncError want;
  };
  const Case kCases[] = {
      {oauth::OAuthError::reauth("invalid_grant"), SyncError::auth("invalid_grant")},
      {oauth::OAuthError::offline(), SyncError::offline("oauth")},
      {oauth::OAuthError::admin_consent("AADSTS65001"),
       SyncError::other("hace falta el permiso del administrador: AADSTS65001")},
      {oauth::OAuthError::denied("access_denied"), SyncError::other("el proveedor dijo: access_denied")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure.text());
    tokens_.failure = c.failure;
    auto got = p->sync("cal", json::object(), {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// The bearer token goes to the service root's origin only.
TEST_F(GraphTest, LinksToAnotherHostAreRefused) {
  auto p = provider();
  ASSERT_TRUE(p);
  fake_.add_calendar("Uno");
  fake_.add_calendar("Dos");
  // With one calendar per page, the first answer has to carry a link to the second page, and that
  // link is what the test needs.
  fake_.set_page_size(1);
  const std::string root = fake_.root();
  const std::size_t colon = root.rfind(':');
  fake_.set_link_authority("127.0.0.2:" + root.substr(colon + 1, root.find('/', colon) - colon - 1));
  auto listed = p->list_calendars();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, SyncError::Kind::Other);
  EXPECT_NE(listed.error().text().find("127.0.0.2"), std::string::npos) << listed.error().text();
  // One request means the first page was fetched and its link was never followed.
  EXPECT_EQ(fake_.requests().size(), 1u);

  // A stored delta link is held to the same rule.
  json state = {{"deltaLink", "https://attacker.example/v1.0/me/calendars/c/calendarView/delta?$deltatoken=x"},
                {"windowStart", fake_.now() - 180 * kDay},
                {"deltaWindowStart", fake_.now() - 180 * kDay}};
  // Both window values are current, so the state counts as fresh and the stored link is really
  // considered. A stale state would drop the link and list the window anew, and the test would
  // prove nothing about links.
  auto pulled = p->sync("c", state, {});
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind, SyncError::Kind::Other);
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(GraphTest, AServiceThatDoesNotAnswerIsOffline) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails and no HTTP status exists to map.
  auto p = provider("http://127.0.0.1:1/v1.0");
  ASSERT_TRUE(p);
  auto listed = p->list_calendars();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, SyncError::Kind::Offline);
  EXPECT_EQ(p->kind(), "microsoft");
  EXPECT_EQ(p->oauth_service(), OAuthService::Microsoft);
  EXPECT_EQ(p->base_url(), "http://127.0.0.1:1/v1.0");
}

TEST_F(GraphTest, ListsEveryPageOfCalendars) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string a = fake_.add_calendar("Calendario", true, true);
  const std::string b = fake_.add_calendar("Festivos", false);
  const std::string c = fake_.add_calendar("Equipo");
  // Three calendars at two per page take two requests, even though the first request asks for up
  // to 100. The provider must go by the next link, not by the number it asked for.
  fake_.set_page_size(2);
  auto listed = p->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (RemoteCalendar{a, "Calendario", "#2266aa", false, true}));
  EXPECT_EQ((*listed)[1], (RemoteCalendar{b, "Festivos", "#2266aa", true, false}));
  EXPECT_EQ((*listed)[2].remote_id, c);
  const auto t = targets();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "GET /v1.0/me/calendars?$top=100");
}

// An empty state means a fresh pass: the window is listed in full, `present` holds the ids found,
// and the new state carries a delta link for the next pass. Series masters are skipped, because
// their instances arrive as objects of their own.
TEST_F(GraphTest, AFirstPassListsTheWindowPageByPage) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  const std::string other = fake_.add_calendar("Otro");
  const std::string near = fake_.add_event(cal, single("Cerca", 3, "W. Europe Standard Time"));
  const std::string past = fake_.add_event(cal, single("Antes", -100));
  fake_.add_event(cal, single("Fuera", -200));  // before the window
  fake_.add_event(other, single("Otro calendario", 3));
  json series = single("Semanal", 1);
  // Three occurrences a week apart, on 18 June, 25 June and 2 July, so they all fall inside the
  // window.
  series["recurrence"] = {{"pattern", {{"type", "daily"}, {"interval", 7}}},
                          {"range", {{"type", "numbered"}, {"startDate", "2026-06-18"}, {"numberOfOccurrences", 3}}}};
  const std::string master = fake_.add_series(cal, series);
  fake_.set_page_size(2);

  auto changes = p->sync(cal, json::object(), {});
  ASSERT_TRUE(changes) << changes.error().text();
  std::vector<std::string> want = {near, past};
  for (const auto& id : fake_.instances(master)) want.push_back(id);
  EXPECT_EQ(ids(changes->changed), sorted(want));
  ASSERT_TRUE(changes->present);
  EXPECT_EQ(sorted(*changes->present), sorted(want));  // the master is in neither
  EXPECT_TRUE(changes->deleted.empty());

  // The window opens 180 days before now and closes 545 days after it. With the fake clock at
  // 2026-06-17T10:03:09Z, that gives the two dates in the request checked below.
  const std::int64_t start = fake_.now() - 15'552'000;
  EXPECT_EQ(changes->state["windowStart"], start);
  EXPECT_EQ(changes->state["deltaWindowStart"], start);
  ASSERT_TRUE(changes->state["deltaLink"].is_string());
  EXPECT_EQ(changes->state["deltaLink"].get<std::string>().rfind(fake_.root(), 0), 0u);
  const auto t = targets();
  ASSERT_EQ(t.size(), 3u);  // 6 items of the window, the master included, by 2
  EXPECT_EQ(t[0], "GET /v1.0/me/calendars/" + url::encode_unreserved(cal) +
                      "/calendarView/delta?startDateTime=2025-12-19T10:03:09Z&endDateTime=2027-12-14T10:03:09Z");

  // The zone the service named is honoured: 3 days on, 10:00 in Madrid.
  auto doc = ical::parse_calendar(std::find_if(changes->changed.begin(), changes->changed.end(), [&](const auto& o) {
                                    return o.remote_id == near;
                                  })->ics);
  ASSERT_TRUE(doc);
  // The event starts at 10:00 local time, which is 08:00 UTC in June. The fake clock stands at
  // 10:03:09, so two hours and 189 seconds are taken off the same time of day three days later.
  EXPECT_EQ(doc->events[0].start, When::utc(tz::Instant(std::chrono::seconds(fake_.now() + 3 * kDay - 2 * 3600 - 189))));
}

// A delta pass reports only differences: the changed event and the removed one, with nothing said
// about the untouched third. `present` stays empty, so a caller must not take unmentioned objects
// for deleted ones.
TEST_F(GraphTest, DeltaPassesBringChangesAndDeletions) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  const std::string a = fake_.add_event(cal, single("A", 1));
  const std::string b = fake_.add_event(cal, single("B", 2));
  const std::string c = fake_.add_event(cal, single("C", 3));
  auto first = p->sync(cal, json::object(), {});
  ASSERT_TRUE(first) << first.error().text();

  fake_.change_event(a, {{"subject", "A2"}});
  fake_.remove_event(b);
  // Moving the clock separates the two starts. `windowStart` follows the day of the latest pass,
  // while `deltaWindowStart` keeps the day on which the delta's window was opened.
  fake_.advance_days(1);
  fake_.clear_requests();
  auto second = p->sync(cal, first->state, {});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(ids(second->changed), std::vector<std::string>{a});
  EXPECT_EQ(second->deleted, std::vector<std::string>{b});
  EXPECT_FALSE(second->present);
  EXPECT_EQ(second->state["windowStart"], fake_.now() - 15'552'000);
  EXPECT_EQ(second->state["deltaWindowStart"], first->state["deltaWindowStart"]);
  ASSERT_EQ(targets().size(), 1u);
  EXPECT_NE(targets()[0].find("$deltatoken="), std::string::npos);

  // In a fresh pass an unchanged tag is present but not converted.
  KnownEtags known;
  known[c] = fake_.event(c)->at("@odata.etag").get<std::string>();
  known[a] = std::string("W/\"old\"");
  auto fresh = p->sync(cal, json::object(), known);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ids(fresh->changed), std::vector<std::string>{a});
  EXPECT_EQ(sorted(*fresh->present), sorted({a, c}));
}

TEST_F(GraphTest, AnOldStateStartsAFreshWindow) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  fake_.add_event(cal, single("A", 1));
  auto first = p->sync(cal, json::object(), {});
  ASSERT_TRUE(first);
  struct Case {
    const char* name;
    json window_start;
    bool delta;
  };
  // The limit is 211 days, or 31 days behind the 180-day start a pass would compute now. Exactly
  // 31 days is already stale; one second less still uses the delta. The minimum 64-bit value is
  // there because subtracting it from the current time would overflow.
  const Case kCases[] = {
      {"one second short of stale", fake_.now() - 18'230'399, true},
      {"stale", fake_.now() - 18'230'400, false},
      {"not an integer", 1.5, false},
      {"missing", nullptr, false},
      {"far in the past", std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json state = first->state;
    if (c.window_start.is_null()) state.erase("windowStart");
    else state["windowStart"] = c.window_start;
    fake_.clear_requests();
    auto got = p->sync(cal, state, {});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->present.has_value(), !c.delta);
    // A single request shows that an unusable state goes straight to a fresh window, without
    // trying the old link first.
    ASSERT_EQ(targets().size(), 1u);
    EXPECT_EQ(targets()[0].find("$deltatoken=") != std::string::npos, c.delta) << targets()[0];
  }
}

// When the service no longer knows the delta token, the same call lists the window again instead
// of returning the error. The first request uses the old link and the second opens a new window.
// Unlike a planned renewal, this pass fills `present`, since deletions may have been missed.
TEST_F(GraphTest, AnExpiredDeltaStartsOverInTheSamePass) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  const std::string a = fake_.add_event(cal, single("A", 1));
  auto first = p->sync(cal, json::object(), {});
  ASSERT_TRUE(first);
  fake_.forget_delta_tokens();
  fake_.clear_requests();
  auto again = p->sync(cal, first->state, {});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again->present, std::vector<std::string>{a});
  ASSERT_EQ(targets().size(), 2u);
  EXPECT_NE(targets()[1].find("startDateTime="), std::string::npos);

  // A fresh window the service refuses has nothing to fall back to.
  fake_.fail_next(410);
  auto refused = p->sync(cal, json::object(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::state_expired());
}

// A delta keeps the window it began with; a provider that followed it
// forever would never see an event past that window's end.
TEST_F(GraphTest, TheDeltaWindowIsRenewedBeforeItsEnd) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  const std::string old = fake_.add_event(cal, single("Hace tiempo", -10));
  const std::int64_t t0 = fake_.now();
  auto state = p->sync(cal, json::object(), {});
  ASSERT_TRUE(state);
  json s = state->state;
  // 600 days after the first pass: beyond the first window's end.
  const std::string later = fake_.add_event(cal, single("Más adelante", 600));
  std::vector<std::string> arrived;
  std::vector<std::string> deleted;
  int fresh_passes = 0;
  // Steps of 20 days keep the state from turning stale, because each pass moves `windowStart`
  // forward and the gap stays under 31 days. Renewals here can therefore come only from the age of
  // `deltaWindowStart`.
  for (int step = 1; step <= 20; ++step) {  // 20 days a step: 400 days
    fake_.advance_days(20);
    fake_.clear_requests();
    auto got = p->sync(cal, s, {});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_FALSE(got->present) << "step " << step;  // a renewal removes nothing
    for (const auto& o : got->changed) arrived.push_back(o.remote_id);
    deleted.insert(deleted.end(), got->deleted.begin(), got->deleted.end());
    // Adds one for each request that opens a window; delta requests carry a token instead of a
    // start date.
    for (const auto& t : targets()) fresh_passes += t.find("startDateTime=") != std::string::npos;
    s = got->state;
    // Until renewed (180 days on) the later event lies outside the window.
    if (fake_.now() - t0 < 180 * kDay) EXPECT_TRUE(arrived.empty()) << "step " << step;
    if (fake_.now() - t0 == 180 * kDay) EXPECT_EQ(arrived, std::vector<std::string>{later});
  }
  EXPECT_EQ(fresh_passes, 2);  // renewed 180 and 360 days on
  // At the first renewal the new window starts at day 0, which leaves out the event from ten days
  // earlier. Falling out of the window must not be reported as a deletion.
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), old), 0);
  // The second renewal, on day 360, opens a window 180 days earlier, so the final value is day
  // 180. The last two steps follow that delta and leave it unchanged.
  EXPECT_EQ(s["deltaWindowStart"], t0 + 360 * kDay - 15'552'000);
}

TEST_F(GraphTest, PutCreatesChangesAndPatchesSeries) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Cal/ids+=");
  // One event with fixed times and text. `extra` goes just before the end of the event, so it must
  // consist of complete lines, each ending in CRLF.
  auto ics = [](const std::string& extra) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20260620T090000Z\r\nDTEND:20260620T100000Z\r\n"
           "SUMMARY:Cita\r\nDESCRIPTION:Texto\r\n" +
           extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };

  // A pending id with no tag creates the event, even though the flag says it is not new. The
  // result holds the service's id, tag and converted copy, and later calls must use those instead
  // of the pending id.
  auto created = p->put(cal, "pending:1", std::nullopt, ics(""), IsNew::no);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_FALSE(created->dropped);
  ASSERT_TRUE(created->ics && created->etag);
  auto back = ical::parse_calendar(*created->ics);
  EXPECT_EQ(back->events[0].summary, "Cita");
  auto seen = fake_.requests();
  EXPECT_EQ(seen.back().method + " " + seen.back().target,
            "POST /v1.0/me/calendars/" + url::encode_unreserved(cal) + "/events");
  EXPECT_EQ(seen.back().body["body"]["content"], "Texto");

  // A change of the pulled copy's title leaves the body alone.
  auto title = *created->ics;
  // The count 12 is the length of `SUMMARY:Cita`. Editing the returned copy, rather than building
  // new text, leaves the description exactly as it was pulled, which is what lets the provider
  // omit the body.
  title.replace(title.find("SUMMARY:Cita"), 12, "SUMMARY:Otra");
  auto changed = p->put(cal, created->remote_id, created->etag, title, IsNew::no);
  ASSERT_TRUE(changed) << changed.error().text();
  seen = fake_.requests();
  EXPECT_EQ(seen.back().method, "PATCH");
  EXPECT_EQ(seen.back().if_match, *created->etag);
  EXPECT_FALSE(seen.back().body.contains("body"));
  EXPECT_EQ(fake_.event(created->remote_id)->at("subject"), "Otra");
  // A stale tag is a conflict.
  auto stale = p->put(cal, created->remote_id, created->etag, title, IsNew::no);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), SyncError::conflict());

  // A created series comes back as dropped and without a copy, because a pass returns instances
  // and never the master. The three occurrences are separate events with ids of their own.
  auto series = p->put(cal, "pending:2", std::nullopt, ics("RRULE:FREQ=DAILY;COUNT=3\r\n"), IsNew::yes);
  ASSERT_TRUE(series) << series.error().text();
  EXPECT_TRUE(series->dropped);
  EXPECT_FALSE(series->ics);
  EXPECT_EQ(fake_.instances(series->remote_id).size(), 3u);

  fake_.clear_requests();
  auto refused = p->put(cal, "pending:3", std::nullopt, ics("RRULE:FREQ=DAILY;BYHOUR=9,18\r\n"), IsNew::yes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::other("repetición que Outlook no admite"));
  EXPECT_EQ(p->put(cal, "x", std::nullopt, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", IsNew::yes).error(),
            SyncError::other("objeto vacío"));
  EXPECT_EQ(p->put(cal, "x", std::nullopt, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", IsNew::yes).error().kind,
            SyncError::Kind::Other);
  // An unsupported rule, a calendar with no event and a text cut off before its end are each
  // turned down before anything is sent.
  EXPECT_TRUE(fake_.requests().empty());

  // An exception carrying a rule Graph has no form for is refused like any
  // other such rule, before a request; it is never sent as something else.
  const std::string occ = fake_.instances(series->remote_id)[1];
  // Read after the series was created and used for both puts below. The first is refused locally,
  // so the tag is still current for the second.
  const std::string occ_etag = fake_.event(occ)->at("@odata.etag").get<std::string>();
  fake_.clear_requests();
  auto odd = p->put(cal, occ, occ_etag, ics("RRULE:FREQ=DAILY;BYHOUR=9\r\nX-ZUMBREL-GRAPH-TYPE:exception\r\n"),
                    IsNew::no);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), SyncError::other("repetición que Outlook no admite"));
  EXPECT_TRUE(fake_.requests().empty());

  // An exception's edit goes without the series' rule.
  auto occ_ics = ics("RRULE:FREQ=DAILY\r\nX-ZUMBREL-GRAPH-TYPE:exception\r\n");
  auto occ_put = p->put(cal, occ, occ_etag, occ_ics, IsNew::no);
  ASSERT_TRUE(occ_put) << occ_put.error().text();
  EXPECT_FALSE(fake_.requests().back().body.contains("recurrence"));
  EXPECT_FALSE(fake_.requests().back().if_match.empty());
  EXPECT_EQ(fake_.event(occ)->at("type"), "exception");

  // The whole series: its master, without If-Match.
  auto whole = p->put(cal, "series:" + series->remote_id, std::string("series"), ics(""), IsNew::no);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, (PutResult{"series:" + series->remote_id, std::nullopt, std::nullopt, true}));
  seen = fake_.requests();
  EXPECT_EQ(seen.back().target, "/v1.0/me/events/" + url::encode_unreserved(series->remote_id));
  EXPECT_TRUE(seen.back().if_match.empty());
  EXPECT_FALSE(seen.back().body.contains("start"));
}

// A text read from an old store or a file keeps its Latin-1 bytes: the
// request carries U+FFFD in their place instead of failing to be written.
TEST_F(GraphTest, PutSendsBytesThatAreNotUtf8AsReplacementCharacters) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Cal");
  // Each escaped byte is followed by `n`, which is not a hex digit; a letter from a to f there
  // would be read as part of the escape. Both bytes would open a longer UTF-8 sequence, yet only
  // the byte itself is replaced and the `n` survives.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20260620T090000Z\r\nDTEND:20260620T100000Z\r\n"
      "SUMMARY:Reuni\xF3n\r\nLOCATION:Sal\xE9n\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Declared outside the macro so that the result can still be checked after the assertion that
  // nothing was thrown.
  SyncResult<PutResult> created;
  ASSERT_NO_THROW(created = p->put(cal, "pending:1", std::nullopt, ics, IsNew::yes));
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(fake_.event(created->remote_id)->at("subject"), "Reuni\uFFFDn");
  EXPECT_EQ(fake_.requests().back().body["location"]["displayName"], "Sal\uFFFDn");
}

TEST_F(GraphTest, DeletesAndAnswers) {
  auto p = provider();
  ASSERT_TRUE(p);
  const std::string cal = fake_.add_calendar("Calendario");
  const std::string a = fake_.add_event(cal, single("A", 1));
  json s = single("Serie", 1);
  s["recurrence"] = {{"pattern", {{"type", "daily"}, {"interval", 1}}},
                     {"range", {{"type", "numbered"}, {"startDate", "2026-06-18"}, {"numberOfOccurrences", 4}}}};
  const std::string master = fake_.add_series(cal, s);

  // Three tries on one event: an outdated tag is a conflict, the current tag deletes it, and
  // deleting it again succeeds, so an interrupted deletion can be repeated.
  EXPECT_EQ(p->delete_object(cal, a, std::string("W/\"stale\"")).error(), SyncError::conflict());
  ASSERT_TRUE(p->delete_object(cal, a, fake_.event(a)->at("@odata.etag").get<std::string>()));
  EXPECT_TRUE(p->delete_object(cal, a, std::nullopt)) << "gone already counts as deleted";
  const std::string occ = fake_.instances(master)[0];
  // Removing one occurrence leaves the other three of the four in place. The prefixed id further
  // down removes the master and with it the remaining ones.
  ASSERT_TRUE(p->delete_object(cal, occ, std::nullopt));
  EXPECT_EQ(fake_.instances(master).size(), 3u);
  ASSERT_TRUE(p->delete_object(cal, "series:" + master, std::string("series")));
  EXPECT_TRUE(fake_.requests().back().if_match.empty());
  EXPECT_TRUE(fake_.instances(master).empty());

  const std::string invite = fake_.add_event(cal, single("Invitación", 2));
  fake_.clear_requests();
  // A result of false means there was nothing to send for this answer. It is not an error, and the
  // empty log confirms that the service was not contacted.
  EXPECT_EQ(p->respond(cal, invite, PartStat::NeedsAction, "x"), false);
  EXPECT_EQ(p->respond(cal, invite, PartStat::Delegated, "x"), false);
  EXPECT_TRUE(fake_.requests().empty());
  struct Case {
    PartStat answer;
    const char* action;
    const char* stored;
  };
  const Case kCases[] = {{PartStat::Accepted, "accept", "accepted"},
                         {PartStat::Tentative, "tentativelyAccept", "tentativelyAccepted"},
                         {PartStat::Declined, "decline", "declined"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    auto sent = p->respond(cal, invite, c.answer, "");
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_TRUE(*sent);
    const auto seen = fake_.requests().back();
    EXPECT_EQ(seen.target, "/v1.0/me/events/" + url::encode_unreserved(invite) + "/" + c.action);
    EXPECT_EQ(seen.body, json::parse(R"({"comment":"","sendResponse":true})"));
    EXPECT_EQ(fake_.event(invite)->at("responseStatus")["response"], c.stored);
  }
  // Answering an event that no longer exists is an error, whereas deleting one counts as success.
  EXPECT_EQ(p->respond(cal, "gone", PartStat::Accepted, "").error(), SyncError::not_found());
}

TEST_F(GraphTest, RemoteIdsOfTheProvider) {
  auto p = provider();
  ASSERT_TRUE(p);
  auto id = *p->new_remote_id("cal", "uid");
  // Eight characters of prefix and 36 that differ from call to call, even for the same calendar
  // and uid.
  ASSERT_EQ(id.size(), 8u + 36u);
  EXPECT_TRUE(id.starts_with("pending:"));
  EXPECT_NE(id, *p->new_remote_id("cal", "uid"));
  // Instances already have ids of their own in the service, so the id comes back unchanged and the
  // start time plays no part.
  EXPECT_EQ(p->instance_remote_id("AAMk=", When{}), "AAMk=");
  // Ids go into the path as a single segment, so a slash has to be escaped or it would split the
  // segment in two. Only letters, digits and the four marks at the end stay as they are.
  EXPECT_EQ(url::encode_unreserved("a/b+c=d-_.~"), "a%2Fb%2Bc%3Dd-_.~");
}

}  // namespace
