// The engine's synchronisation run with the Google provider against the
// fake Google Calendar API: what the user has, here and there, after each
// run, compared as texts.
#include <gtest/gtest.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "google_server.h"
#include "provider/google/google.h"
#include "provider/google/google_map.h"
#include "temp_dir.h"

namespace {

using google_test::FakeGoogle;
using nlohmann::json;

// Runs the engine against the fake service over HTTP and checks both sides after each run. The
// fixture holds the server, opens an engine in a temporary directory and stores one account; a
// test then changes the service directly through server_, changes the local copy through the
// engine, and calls run to bring them together. Local edits wait in the outbox until a run pushes
// them. The tests run once before they use calendar_id, so that the calendar is known locally.
// Stored texts are compared with the provider's own mapping of the service's event.
constexpr const char* kCal = "yo@example.com";

class GoogleSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    server_.accept_token("tok");
    // The calendar's id, the account's email and the server's default organizer are one address,
    // so events added without an organizer belong to the user.
    server_.add_calendar({{"id", kCal}, {"summary", "Yo"}, {"accessRole", "owner"}, {"primary", true}});
    ProviderRegistry registry;
    // The token source returns "tok" at once, the token accepted above, so it does not ask the
    // token endpoint set in config.
    registry.add("google", google::factory(
                               [](const ProviderSettings&) -> Result<google::TokenSource> {
                                 return google::TokenSource(
                                     [](google::TokenRefresh) -> tl::expected<std::string, oauth::OAuthError> {
                                       return std::string("tok");
                                     });
                               },
                               server_.base()));
    oauth::OAuthConfig config;
    config.client_id = "google-client";
    config.token_endpoint = "http://127.0.0.1:1/token";
    auto opened = Engine::open(dir_.path(), config, std::nullopt, std::move(registry));
    ASSERT_TRUE(opened) << opened.error().full_text();
    engine_ = std::move(*opened);
    Account a;
    a.id = "g";
    a.kind = "google";
    a.name = "Google";
    a.email = "yo@example.com";
    a.config = json::object();
    a.position = 10;
    ASSERT_TRUE(store().put_account(a));
  }

  Store& store() { return engine_->store(); }

  SyncReport run() { return engine_->sync_account("g"); }

  std::string calendar_id() {
    auto calendars = store().calendars();
    EXPECT_TRUE(calendars);
    for (const Calendar& c : *calendars)
      if (c.account_id == "g" && c.remote_id == kCal) return c.id;
    ADD_FAILURE() << "calendar not listed";
    return {};
  }

  std::optional<StoredObject> stored(const std::string& remote_id) {
    auto row = store().object_by_remote_id(calendar_id(), remote_id);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // What the service holds, in the form the pull stores it.
  std::string service_text(const std::string& id) {
    auto text = google::google_event_to_ical(server_.event(kCal, id));
    EXPECT_TRUE(text) << id;
    return text.value_or("");
  }

  json add(const std::string& id, const std::string& summary, const json& extra = json::object()) {
    return server_.add_timed(kCal, id, summary, extra);
  }

  // A local edit of the stored object's first event, as the editor commits it.
  void edit_locally(const std::string& remote_id, const std::function<void(Event&)>& change) {
    // An ASSERT in a helper ends only the helper; the test itself goes on to the checks that
    // follow the edit.
    auto row = stored(remote_id);
    ASSERT_TRUE(row);
    auto doc = ical::parse_calendar(row->ics);
    ASSERT_TRUE(doc && !doc->events.empty());
    change(doc->events.front());
    auto target = engine_->calendar(row->calendar_id);
    ASSERT_TRUE(target);
    // Passing the stored row as the object being replaced goes with "update"; the series test
    // passes an empty list with "create".
    auto committed = engine_->commit(target->calendar, target->account, {*row}, *doc, "update");
    ASSERT_TRUE(committed) << committed.error().full_text();
  }

  std::vector<OutboxEntry> outbox() {
    auto entries = store().outbox();
    EXPECT_TRUE(entries);
    return entries ? *entries : std::vector<OutboxEntry>{};
  }

  FakeGoogle server_;
  TempDir dir_;
  // Declared last, so it is released before the server and the directory it works on.
  std::shared_ptr<Engine> engine_;
};

TEST_F(GoogleSyncTest, FirstAndIncrementalSyncStoreWhatTheServiceHolds) {
  add("a", "Uno");
  // The recurrence is what lets delete_event below build an exception from the series; 12 January
  // is the second of the five weekly starts.
  add("s", "Semanal", {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=5"}}, {"iCalUID", "serie@google.com"}});
  server_.edit_event(kCal, "s", {});  // nothing changes but the tag
  server_.delete_event(kCal, "s_20260112T093000Z");
  SyncReport first = run();
  ASSERT_FALSE(first.error) << *first.error;
  EXPECT_EQ(first.pulled, 3u);
  for (const char* id : {"a", "s", "s_20260112T093000Z"}) {
    SCOPED_TRACE(id);
    auto row = stored(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ics, service_text(id));
    // Each object has its own tag: the four changes so far leave "3001" on a, "3003" on the series
    // and "3004" on the occurrence.
    EXPECT_EQ(row->etag, server_.event(kCal, id)["etag"].get<std::string>());
  }

  // These changes take the counter from 4 to 7, past the "sync-4" of the first listing, so the
  // incremental one returns a, s and b, with s in the short form of a deleted event.
  server_.edit_event(kCal, "a", {{"summary", "Uno, cambiado"}, {"location", "Sala 3"}});
  add("b", "Dos");
  server_.delete_event(kCal, "s");
  SyncReport next = run();
  ASSERT_FALSE(next.error) << *next.error;
  EXPECT_EQ(stored("a")->ics, service_text("a"));
  EXPECT_EQ(stored("b")->ics, service_text("b"));
  EXPECT_FALSE(stored("s"));
  // The second pass asked only for the changes.
  bool incremental = false;
  // The log still holds the first run, which had no token to send, so a single request with one is
  // enough.
  for (const auto& r : server_.requests()) incremental |= r.query.contains("syncToken");
  EXPECT_TRUE(incremental);
}

TEST_F(GoogleSyncTest, ExpiredTokenRestartKeepsQueuedEdits) {
  add("a", "Uno");
  add("c", "Tres");
  ASSERT_FALSE(run().error);
  edit_locally("a", [](Event& e) { e.summary = "Editado aquí"; });
  const std::string local_text = stored("a")->ics;

  // The push is refused once (a failed attempt, the entry stays), and the
  // token expired: the pull lists everything again.
  server_.fail_next(400, "invalid", "Invalid value");
  // With the counter at 2, tokens below 3 are refused. The two changes after this raise it to 4,
  // so the complete listing ends with a token that is valid again.
  server_.expire_sync_tokens();
  // The deletion of c cannot arrive as an incremental change, as the token is refused; the
  // complete listing has to lead to its removal.
  server_.delete_event(kCal, "c");
  add("b", "Dos");
  SyncReport restarted = run();
  ASSERT_FALSE(restarted.error) << *restarted.error;
  EXPECT_EQ(stored("a")->ics, local_text);  // not overwritten by the complete listing
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].attempts, 1);
  EXPECT_EQ(stored("b")->ics, service_text("b"));
  EXPECT_FALSE(stored("c"));

  // No fault is queued now and a has not changed at the service, so the waiting edit goes through
  // as it is.
  SyncReport pushed = run();
  ASSERT_FALSE(pushed.error) << *pushed.error;
  EXPECT_EQ(pushed.pushed, 1u);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(server_.event(kCal, "a")["summary"], "Editado aquí");
  EXPECT_EQ(stored("a")->ics, service_text("a"));
}

TEST_F(GoogleSyncTest, EditConflictGoesToTheTrashAndTheServiceVersionIsPulled) {
  add("a", "Uno");
  ASSERT_FALSE(run().error);
  // The service's tag moves to "3002" while the stored row keeps "3001", so a push that sends its
  // tag in If-Match gets a 412.
  server_.edit_event(kCal, "a", {{"summary", "Cambiado allí"}});
  edit_locally("a", [](Event& e) { e.summary = "Cambiado aquí"; });
  const std::string local_text = stored("a")->ics;

  SyncReport report = run();
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.conflicts, 1u);
  auto trash = store().trash_items();
  ASSERT_TRUE(trash);
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_EQ((*trash)[0].reason, "conflict");
  auto taken = store().take_trash_item((*trash)[0].id);
  // The outer check is for a store error, the inner one for an item that is not there.
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->ics, local_text);  // the local edit is kept, whole
  EXPECT_EQ(stored("a")->ics, service_text("a"));
  EXPECT_EQ(server_.event(kCal, "a")["summary"], "Cambiado allí");
}

// Rate limits and outages pass: the edit waits, counts no failed attempt
// and never reaches the trash, however often they repeat.
TEST_F(GoogleSyncTest, RateLimitsAndOutagesLeaveTheEditQueued) {
  add("a", "Uno");
  ASSERT_FALSE(run().error);
  edit_locally("a", [](Event& e) { e.summary = "Editado"; });
  struct Fault {
    int status;
    const char* reason;
  };
  // A 403 alone does not say whether the refusal will pass; the reason does, so both rate-limit
  // reasons are tried with it.
  const Fault faults[] = {{403, "rateLimitExceeded"}, {403, "userRateLimitExceeded"}, {429, "rateLimitExceeded"},
                          {500, "backendError"},      {503, "backendError"},          {403, "rateLimitExceeded"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.status);
    // One fault covers one request, so a second try within the same run would be answered normally
    // and the edit would leave the outbox.
    server_.fail_next(f.status, f.reason);
    SyncReport report = run();
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error_kind, SyncErrorKind::offline);
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].attempts, 0);
  }
  auto trash = store().trash_items();
  ASSERT_TRUE(trash);
  EXPECT_TRUE(trash->empty());
  SyncReport report = run();
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(server_.event(kCal, "a")["summary"], "Editado");
}

TEST_F(GoogleSyncTest, AnsweringAnInvitationPatchesTheAttendee) {
  add("inv", "Invitación",
      {{"organizer", {{"email", "jefa@example.com"}, {"displayName", "Jefa"}}},
       {"attendees", json::array({{{"email", "jefa@example.com"}, {"responseStatus", "accepted"}},
                                  {{"email", "yo@example.com"}, {"responseStatus", "needsAction"}}})}});
  ASSERT_FALSE(run().error);
  auto row = stored("inv");
  ASSERT_TRUE(row);
  auto outcome = engine_->respond_event(row->id, std::nullopt, PartStat::Accepted, std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().full_text();
  EXPECT_TRUE(outcome->viaProvider);  // the answer is the pushed attendee list
  // Clearing the log leaves only this run's requests, so the PATCH found below is the one that
  // carries the answer.
  server_.clear_requests();
  SyncReport report = run();
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.pushed, 1u);
  const auto log = server_.requests();
  auto patch = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.method == "PATCH"; });
  ASSERT_NE(patch, log.end());
  EXPECT_EQ(patch->query.at("sendUpdates"), "none");  // the organizer's service tells her
  // A patch replaces the attendees array whole, so the other attendee must be sent back unchanged
  // or she would be lost.
  EXPECT_EQ(server_.event(kCal, "inv")["attendees"],
            json::parse(R"([{"email":"jefa@example.com","responseStatus":"accepted"},
                            {"email":"yo@example.com","responseStatus":"accepted"}])"));
  EXPECT_EQ(stored("inv")->ics, service_text("inv"));
}

// A series made here in a zone named the Windows way: Google gets IANA names
// for its start and its exception date, so the skipped occurrence is the one
// the user removed.
TEST_F(GoogleSyncTest, DeletingOneOccurrenceOfASeriesSendsItsExceptionDate) {
  // The first run only brings in the calendar, which calendar_id needs.
  ASSERT_FALSE(run().error);
  const std::string cal = calendar_id();
  auto target = engine_->calendar(cal);
  ASSERT_TRUE(target);
  auto doc = ical::parse_calendar(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:serie-local@zumbrel\r\nDTSTAMP:20260101T000000Z\r\n"
      "DTSTART;TZID=W. Europe Standard Time:20260105T100000\r\n"
      "DTEND;TZID=W. Europe Standard Time:20260105T110000\r\nRRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Diaria\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(engine_->commit(target->calendar, target->account, {}, *doc, "create"));
  auto objects = store().objects_of_calendar(cal);
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 1u);

  // Removed before the series was ever pushed: the insert carries the
  // exception date as the editor wrote it, in the Windows-named zone.
  const When third = When::zoned("W. Europe Standard Time",
                                 date::local_days(date::year(2026) / 1 / 7) + std::chrono::hours(10));
  // Daily from 5 January, the third start is 7 January at 10:00 local time, given in the zone name
  // the series uses.
  auto deleted = engine_->delete_event(objects->front().id, third, Scope::This);
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  SyncReport pushed = run();
  ASSERT_FALSE(pushed.error) << *pushed.error;
  const auto held = server_.events(kCal);
  // events also returns cancelled entries, so a single one shows that the removal travelled in the
  // series' recurrence and made no separate exception.
  ASSERT_EQ(held.size(), 1u);
  const json remote = held.front();
  EXPECT_EQ(remote["start"]["timeZone"], "Europe/Berlin");
  EXPECT_EQ(remote["recurrence"], json::parse(R"(["RRULE:FREQ=DAILY;COUNT=5",
                                                  "EXDATE;TZID=Europe/Berlin:20260107T100000"])"));
  auto row = stored(remote["id"].get<std::string>());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ics, service_text(remote["id"]));

  // A second occurrence removed after the push: the stored copy is the
  // service's, so its dates already name the IANA zone.
  const When fourth = When::zoned("Europe/Berlin", date::local_days(date::year(2026) / 1 / 8) + std::chrono::hours(10));
  ASSERT_TRUE(engine_->delete_event(row->id, fourth, Scope::This));
  ASSERT_FALSE(run().error);
  // The recurrence array is replaced whole, so the second push has to repeat the first exception
  // date beside the new one.
  EXPECT_EQ(server_.event(kCal, remote["id"])["recurrence"],
            json::parse(R"(["RRULE:FREQ=DAILY;COUNT=5", "EXDATE;TZID=Europe/Berlin:20260107T100000",
                            "EXDATE;TZID=Europe/Berlin:20260108T100000"])"));
  EXPECT_EQ(stored(remote["id"])->ics, service_text(remote["id"]));
}

}  // namespace
