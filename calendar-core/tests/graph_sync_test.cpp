// Synchronisation runs of a Microsoft account against the fake Graph
// service: the engine with the real Microsoft provider and a real store.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "graph_server.h"
#include "provider/graph/graph.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using graph_test::FakeGraph;

constexpr std::int64_t kDay = 86'400;

// Nothing in these tests needs this endpoint to answer: the token function that SetUp gives the
// provider returns a constant and makes no network call.
oauth::OAuthConfig ms_config() {
  oauth::OAuthConfig c;
  c.client_id = "ms-client";
  c.token_endpoint = "http://127.0.0.1:1/token";
  return c;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own fake service,
// directory, engine and account, and with the fake clock at its initial time.
class GraphSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    // This id is the remote id that local_calendar() later looks for among the account's
    // calendars.
    calendar_ = fake_.add_calendar("Calendario", true, true);
    graph::Settings settings;
    settings.base_url = fake_.root();
    // The provider reads the fake's clock on each call, so advance_days() moves its idea of today
    // too. sync() gives the engine the same clock; the two must agree for the window tests to mean
    // anything.
    settings.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(fake_.now())); };
    settings.zone = tz::Zone::utc();
    ProviderRegistry registry;
    registry.add("microsoft", graph::provider_factory(
                                  [](const ProviderSettings&) {
                                    // The refresh argument is ignored and the answer is always
                                    // "t1", the token the fake accepts at first. A test that calls
                                    // set_token() with another value would get 401 on its
                                    // requests.
                                    return [](graph::TokenRefresh) -> tl::expected<std::string, oauth::OAuthError> {
                                      return std::string("t1");
                                    };
                                  },
                                  settings));
    auto opened = Engine::open(dir_.path(), std::nullopt, ms_config(), std::move(registry));
    // A fatal failure in SetUp keeps the test body from running, so no test reaches a null
    // engine_.
    ASSERT_TRUE(opened) << opened.error().full_text();
    engine_ = std::move(*opened);
    Account a;
    a.id = "ms";
    // The kind has to equal the name the provider was registered under above, and the id "ms" is
    // what sync() and local_calendar() use.
    a.kind = "microsoft";
    a.name = "Trabajo";
    a.email = "yo@x.example";
    a.config = json::object();
    a.position = 10;
    ASSERT_TRUE(engine_->store().put_account(a));
  }

  // Runs one pass at the fake's time and expects it to end without an error. A test that wants a
  // failing pass has to call sync_account() itself. The error text is dereferenced only when the
  // expectation fails, that is, when there is one.
  SyncReport sync() {
    SyncClock clock = SyncClock::system();
    clock.unix_now = [this] { return fake_.now(); };
    SyncReport r = engine_->sync_account("ms", clock);
    EXPECT_FALSE(r.error) << *r.error;
    return r;
  }

  // The local row for the calendar comes from a synchronisation, so a test must run sync() before
  // using this or the helpers built on it: stored(), object() and retitle().
  std::string local_calendar() {
    auto calendars = engine_->store().calendars();
    for (const Calendar& c : *calendars)
      if (c.account_id == "ms" && c.remote_id == calendar_) return c.id;
    ADD_FAILURE() << "calendar not reconciled";
    return {};
  }

  // Summary by remote id of every stored object.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> out;
    auto rows = engine_->store().objects_of_calendar(local_calendar());
    EXPECT_TRUE(rows);
    for (const StoredObject& o : *rows) {
      auto doc = ical::parse_calendar(o.ics);
      // An object that cannot be parsed or holds no event shows up as "?", so it fails the
      // comparison of titles instead of vanishing from the map.
      out[o.remote_id] = doc && !doc->events.empty() ? doc->events[0].summary : "?";
    }
    return out;
  }

  std::optional<StoredObject> object(const std::string& remote_id) {
    auto row = engine_->store().object_by_remote_id(local_calendar(), remote_id);
    EXPECT_TRUE(row);
    // Empty means either that no row has this remote id or that the store failed; only the second
    // is reported here, so callers check the result themselves.
    return row ? *row : std::nullopt;
  }

  json single(const std::string& subject, std::int64_t offset_days) {
    const date::sys_seconds at{std::chrono::seconds(fake_.now() + offset_days * kDay)};
    // The start is cut to the full hour. With the clock at 2026-06-17T10:03:09Z and an offset of
    // 1, the event runs from 2026-06-18T10:00:00 to 11:00:00 UTC.
    const auto wall = date::floor<std::chrono::hours>(at);
    return {{"subject", subject},
            {"start", {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", wall)}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", wall + std::chrono::hours(1))}, {"timeZone", "UTC"}}}};
  }

  // A local edit of a stored object's title, as the editor makes it.
  void retitle(const std::string& remote_id, const std::string& summary, Scope scope = Scope::This) {
    auto row = object(remote_id);
    ASSERT_TRUE(row);
    auto detail = engine_->event_detail(row->id, std::nullopt);
    ASSERT_TRUE(detail) << detail.error().full_text();
    // The draft starts from the stored detail, so the title is the only difference. The edit waits
    // in the outbox until the next sync(). A failed ASSERT here leaves only this helper, not the
    // test that called it.
    EventDraft draft = detail->draft;
    draft.summary = summary;
    auto done = engine_->update_event(row->id, std::nullopt, scope, draft);
    ASSERT_TRUE(done) << done.error().full_text();
  }

  // Members are destroyed in reverse order, so the fixture lets go of the engine before the fake
  // and the directory. Keep engine_ last: the provider's clock reaches fake_ through this fixture.
  TempDir dir_;
  FakeGraph fake_;
  std::string calendar_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(GraphSyncTest, FirstSyncThenDeltasPageByPage) {
  const std::string a = fake_.add_event(calendar_, single("A", 1));
  const std::string b = fake_.add_event(calendar_, single("B", 2));
  const std::string c = fake_.add_event(calendar_, single("C", 3));
  // Three events in pages of two make the first listing span two pages, 2 + 1, so the count of 3
  // below requires the next link to be followed.
  fake_.set_page_size(2);
  SyncReport first = sync();
  EXPECT_EQ(first.pulled, 3u);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a, "A"}, {b, "B"}, {c, "C"}}));

  fake_.change_event(b, {{"subject", "B2"}});
  fake_.remove_event(c);
  const std::string d = fake_.add_event(calendar_, single("D", 4));
  fake_.advance_days(1);
  // Dropping the earlier requests makes the search for a delta token below cover the second run
  // only.
  fake_.clear_requests();
  SyncReport second = sync();
  // B changed and D is new, which makes two; the removal of C is counted apart, and A, untouched,
  // is not pulled again.
  EXPECT_EQ(second.pulled, 2u);
  EXPECT_EQ(second.deleted, 1u);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{a, "A"}, {b, "B2"}, {d, "D"}}));
  bool delta = false;
  for (const auto& r : fake_.requests()) delta |= r.target.find("$deltatoken=") != std::string::npos;
  EXPECT_TRUE(delta);
}

TEST_F(GraphSyncTest, AnExpiredDeltaIsListedAfresh) {
  const std::string a = fake_.add_event(calendar_, single("A", 1));
  const std::string b = fake_.add_event(calendar_, single("B", 2));
  sync();
  fake_.forget_delta_tokens();
  // The removal comes after all issued tokens were forgotten, so no old delta can be continued to
  // report it; the stored copy has to go all the same.
  fake_.remove_event(a);
  const std::string e = fake_.add_event(calendar_, single("E", 5));
  SyncReport again = sync();
  EXPECT_EQ(again.deleted, 1u);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{b, "B"}, {e, "E"}}));
}

TEST_F(GraphSyncTest, ASeriesWithAnExceptionAnsweredAndTrimmed) {
  json series = single("Seguimiento", 1);
  series["isOrganizer"] = false;
  series["organizer"] = {{"emailAddress", {{"address", "jefa@x.example"}, {"name", "Jefa"}}}};
  // The attendee has the account's own address and the organiser is someone else, so this is an
  // invitation the account can answer.
  series["attendees"] = json::array({{{"emailAddress", {{"address", "yo@x.example"}, {"name", "Yo"}}},
                                      {"type", "required"},
                                      {"status", {{"response", "none"}}}}});
  // Four daily occurrences from 2026-06-18, the day single() gives for an offset of 1, fall on 18,
  // 19, 20 and 21 June.
  series["recurrence"] = {{"pattern", {{"type", "daily"}, {"interval", 1}}},
                          {"range", {{"type", "numbered"}, {"startDate", "2026-06-18"}, {"numberOfOccurrences", 4}}}};
  const std::string master = fake_.add_series(calendar_, series);
  const auto occ = fake_.instances(master);
  ASSERT_EQ(occ.size(), 4u);
  fake_.change_event(occ[2], {{"subject", "Seguimiento (movido)"}, {"type", "exception"}});

  sync();
  auto got = stored();
  EXPECT_EQ(got.size(), 4u);  // the occurrences and the exception; never the master
  EXPECT_EQ(got[occ[2]], "Seguimiento (movido)");
  EXPECT_FALSE(got.contains(master));
  auto first = object(occ[0]);
  ASSERT_TRUE(first);
  EXPECT_NE(first->ics.find("X-ZUMBREL-GRAPH-SERIES:" + master), std::string::npos);
  EXPECT_NE(first->ics.find("X-ZUMBREL-GRAPH-RESPONSE:none"), std::string::npos);

  // Answered through the service, recorded on the stored occurrence.
  auto answered = engine_->respond_event(first->id, std::nullopt, PartStat::Accepted, std::string("Allí estaré"));
  ASSERT_TRUE(answered) << answered.error().full_text();
  EXPECT_TRUE(answered->viaProvider);
  // No sync() lies between the answer and these checks, so the response must have reached both the
  // service and the stored object within respond_event() itself.
  EXPECT_EQ(fake_.event(occ[0])->at("responseStatus")["response"], "accepted");
  EXPECT_EQ(fake_.event(occ[0])->at("lastComment"), "Allí estaré");
  EXPECT_NE(object(occ[0])->ics.find("X-ZUMBREL-GRAPH-RESPONSE:accepted"), std::string::npos);

  // One occurrence deleted here goes from the service too.
  auto victim = object(occ[1]);
  ASSERT_TRUE(victim);
  ASSERT_TRUE(engine_->delete_event(victim->id, std::nullopt, Scope::This));
  SyncReport pushed = sync();
  EXPECT_EQ(pushed.pushed, 1u);
  EXPECT_EQ(fake_.instances(master), (std::vector<std::string>{occ[0], occ[2], occ[3]}));
  EXPECT_FALSE(stored().contains(occ[1]));

  // A title for the whole series patches the master; its occurrences follow.
  retitle(occ[3], "Seguimiento semanal", Scope::All);
  SyncReport whole = sync();
  EXPECT_EQ(whole.pushed, 1u);
  EXPECT_EQ(fake_.event(master)->at("subject"), "Seguimiento semanal");
  got = stored();
  EXPECT_EQ(got[occ[0]], "Seguimiento semanal");
  EXPECT_EQ(got[occ[3]], "Seguimiento semanal");
  EXPECT_FALSE(got.contains("series:" + master));
  EXPECT_TRUE(engine_->store().outbox()->empty());

  // And the whole series deleted here goes from the service at once.
  auto any = object(occ[0]);
  ASSERT_TRUE(any);
  auto deleted = engine_->delete_event(any->id, std::nullopt, Scope::All);
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  // The local rows are gone before any pass has run; the service is checked after the next one.
  EXPECT_TRUE(stored().empty());
  sync();
  EXPECT_FALSE(fake_.event(master));
  EXPECT_TRUE(fake_.instances(master).empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(engine_->store().outbox()->empty());
}

TEST_F(GraphSyncTest, ALocalEventIsCreatedOnTheService) {
  // This first pass brings in the calendar, without which local_calendar() has no id for the
  // draft.
  sync();
  EventDraft draft;
  draft.calendarId = local_calendar();
  draft.summary = "Dentista";
  draft.tzid = "UTC";
  draft.start = date::local_seconds(std::chrono::seconds(fake_.now() + 2 * kDay));
  draft.end = draft.start + std::chrono::hours(1);
  auto created = engine_->create_event(draft);
  ASSERT_TRUE(created) << created.error().full_text();
  SyncReport r = sync();
  EXPECT_EQ(r.pushed, 1u);
  auto got = stored();
  ASSERT_EQ(got.size(), 1u);
  // Once pushed, the object must carry the id the service gave it; the next line uses that id to
  // find the event there.
  EXPECT_FALSE(got.begin()->first.starts_with("pending:"));
  EXPECT_EQ(fake_.event(got.begin()->first)->at("subject"), "Dentista");
}

// Two years of use, synchronised every ten days: events far ahead still
// arrive as the window moves, a local edit queued while the window is
// renewed reaches the service, and the history stays.
TEST_F(GraphSyncTest, TwoYearsOfUseMoveTheWindow) {
  const std::int64_t t0 = fake_.now();
  const std::string early = fake_.add_event(calendar_, single("Al principio", 5));
  const std::string far = fake_.add_event(calendar_, single("Dentro de 700 días", 700));
  sync();
  EXPECT_EQ(stored().size(), 1u);  // the far one is past the first window

  std::string later;
  // The loop makes 73 passes. At its end, day 730, the first event is 725 days past, the one for
  // day 700 is 30 days past, and the one added on day 400 lies at day 900, 170 days ahead.
  for (int day = 10; day <= 730; day += 10) {
    fake_.advance_days(10);
    if (day == 180) {
      // The push of the queued edit fails once: it stays queued through the
      // pass that renews the window.
      fake_.fail_next(400, {{"error", {{"code", "ErrorInvalidRequest"}, {"message", "una vez"}}}});
    }
    if (day == 400) later = fake_.add_event(calendar_, single("Dentro de 500 días", 500));
    SyncReport r = sync();
    // The edit is made after the pass of day 170, so it is first pushed on day 180, where the
    // prepared 400 meets it. The passes from day 190 on have to deliver it.
    if (day == 170) retitle(early, "Al principio (editado aquí)");
    if (day == 180) {
      EXPECT_EQ(r.pushed, 0u);
      EXPECT_EQ(engine_->store().outbox()->size(), 1u);
      EXPECT_EQ(stored()[early], "Al principio (editado aquí)");  // not overwritten by the renewal
    }
  }
  EXPECT_EQ(fake_.now() - t0, 730 * kDay);
  auto got = stored();
  EXPECT_EQ(got[early], "Al principio (editado aquí)");
  EXPECT_EQ(fake_.event(early)->at("subject"), "Al principio (editado aquí)");
  EXPECT_EQ(got[far], "Dentro de 700 días");
  EXPECT_EQ(got[later], "Dentro de 500 días");
  EXPECT_TRUE(engine_->store().outbox()->empty());
}

// The same two years in one jump: the state is stale, the window is listed
// afresh around the new today, and the queued edit still wins.
TEST_F(GraphSyncTest, AJumpOfTwoYearsListsANewWindow) {
  const std::string soon = fake_.add_event(calendar_, single("Pronto", 5));
  sync();
  retitle(soon, "Pronto (editado aquí)");
  fake_.advance_days(730);
  const std::string ahead = fake_.add_event(calendar_, single("Dentro de un año", 365));
  fake_.fail_next(503, nullptr, "30");  // the push meets an outage first
  // Called directly because sync() would count the expected error as a test failure.
  SyncReport down = engine_->sync_account("ms");
  EXPECT_EQ(down.error_kind, SyncErrorKind::offline);
  EXPECT_EQ(engine_->store().outbox()->size(), 1u);
  EXPECT_EQ(engine_->store().outbox()->front().attempts, 0);  // an outage is no failed attempt

  SyncReport r = sync();
  // The edited event now lies 725 days in the past, yet its queued change still has to be pushed.
  EXPECT_EQ(r.pushed, 1u);
  EXPECT_EQ(fake_.event(soon)->at("subject"), "Pronto (editado aquí)");
  EXPECT_EQ(stored()[ahead], "Dentro de un año");
}

}  // namespace
