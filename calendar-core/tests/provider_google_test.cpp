/*
 * Drives GoogleProvider over HTTP against a fake Google server and a scripted token source. A test
 * seeds calendars, events or a failure, calls the provider, and then checks both the result and
 * the server's log of requests, because which requests were made, in what order and with which tag
 * is as much the contract as the answer. The log grows until clear_requests, so counts and indexes
 * into it depend on the calls made before. Covered are tokens, error mapping, calendar listing,
 * full and incremental sync, and writing and deleting events.
 */
#include "provider/google/google.h"

#include <memory>

#include <gtest/gtest.h>

#include "ical/document.h"
#include "google_server.h"
#include "provider/google/google_map.h"

namespace {

using google_test::FakeGoogle;
using nlohmann::json;

// The account's OAuth client as the provider sees it: a stored token, and
// another after a forced refresh.
struct TokenScript {
  std::string stored = "t1";
  std::string refreshed = "t2";
  // While set, each request for a token fails with this error. It stays set until a test replaces
  // it.
  std::optional<oauth::OAuthError> failure;
  std::vector<google::TokenRefresh> asked;

  // The returned function keeps a pointer to this object, so the script must outlive the provider
  // and must not be moved. In return, a test can change the tokens or the failure after the
  // provider is made.
  google::TokenSource source() {
    return [this](google::TokenRefresh r) -> tl::expected<std::string, oauth::OAuthError> {
      // Recorded before the failure check, so refused requests are counted too.
      asked.push_back(r);
      if (failure) return tl::unexpected(*failure);
      return r == google::TokenRefresh::force ? refreshed : stored;
    };
  }
};

class GoogleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    server_.accept_token("t1");
    server_.add_calendar({{"id", "yo@example.com"}, {"summary", "Yo"}, {"accessRole", "owner"}, {"primary", true}});
    // The trailing slashes must be trimmed, as ConstantsAndIds compares api_base with the bare
    // address. The account is given in mixed case, while WhoIsToldOfAChange names the organizer in
    // lower case and expects a match.
    auto made = GoogleProvider::create(server_.base() + "//", tokens_.source(), "Yo@Example.com");
    // A fatal failure in SetUp keeps the test body from running, so tests can use provider_
    // without checking it.
    ASSERT_TRUE(made) << made.error().full_text();
    provider_ = std::move(*made);
  }

  // The returned JSON is the stored event, including the etag that tests pass back as a known or
  // expected tag.
  json add(const std::string& id, const std::string& summary, const json& extra = json::object()) {
    return server_.add_timed(kCal, id, summary, extra);
  }

  static constexpr const char* kCal = "yo@example.com";
  FakeGoogle server_;
  TokenScript tokens_;
  // Declared last so that it is destroyed first, while the server and the token script it uses
  // still exist.
  std::unique_ptr<GoogleProvider> provider_;
};

std::string uid_of(const std::string& ics) {
  auto doc = ical::parse_calendar(ics);
  return doc && !doc->events.empty() ? doc->events.front().uid : std::string();
}

std::vector<std::string> ids(const std::vector<RemoteObject>& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o.remote_id);
  return out;
}

// Tests edit copies of this text by searching for END:VEVENT and SUMMARY:Nuevo, so both must stay
// in it. It has no organizer, attendees or status, which the checks on sendUpdates and on reviving
// an event rely on.
const char* kEventIcs =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:local-1@zumbrel\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART;TZID=Europe/Madrid:20260105T103000\r\nDTEND;TZID=Europe/Madrid:20260105T113000\r\nSUMMARY:Nuevo\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

TEST_F(GoogleProviderTest, ConstantsAndIds) {
  EXPECT_EQ(provider_->kind(), "google");
  EXPECT_EQ(provider_->oauth_service(), OAuthService::Google);
  EXPECT_EQ(provider_->api_base(), server_.base());
  auto id = provider_->new_remote_id(kCal, "uid");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same calendar and UID give a different id on each call, so the id is not derived from
  // them.
  EXPECT_NE(provider_->new_remote_id(kCal, "uid"), id);
  EXPECT_EQ(provider_->instance_remote_id("abc", When::on(date::year(2026) / 1 / 5)), "abc_20260105");
  // The call succeeds with the value false, which is not an error, and as the next line shows it
  // sends nothing.
  EXPECT_EQ(provider_->respond(kCal, "x", PartStat::Accepted, ""), false);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GoogleProviderTest, RefusedTokenIsRefreshedOnce) {
  server_.revoke_token("t1");
  server_.accept_token("t2");
  auto listed = provider_->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  // The stored token is tried first, and a forced refresh is asked for only after the server has
  // refused it.
  EXPECT_EQ(tokens_.asked, (std::vector{google::TokenRefresh::if_expired, google::TokenRefresh::force}));
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].token, "t1");
  EXPECT_EQ(log[1].token, "t2");

  // Refused again after the refresh: Auth with Google's message, no third try.
  server_.revoke_token("t2");
  tokens_.asked.clear();
  auto again = provider_->list_calendars();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), SyncError::auth("Invalid Credentials"));
  // Again one normal request and one forced one. A token that is still refused after a refresh
  // must end in an error, not in a loop.
  EXPECT_EQ(tokens_.asked.size(), 2u);
}

TEST_F(GoogleProviderTest, TokenFailuresBecomeSyncErrors) {
  struct Case {
    const char* name;
    oauth::OAuthError failure;
    SyncError::Kind kind;
  };
  // A lost sign-in needs the user, while an unreachable token endpoint passes by itself, so the
  // two must not end up as the same kind.
  const Case cases[] = {
      {"sign in again", oauth::OAuthError::reauth("invalid_grant"), SyncError::Kind::Auth},
      {"token endpoint unreachable", oauth::OAuthError::offline(), SyncError::Kind::Offline},
      {"refused otherwise", oauth::OAuthError::denied("server_error"), SyncError::Kind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tokens_.failure = c.failure;
    auto r = provider_->list_calendars();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
  }
  tokens_.failure = oauth::OAuthError::offline();
  EXPECT_EQ(provider_->list_calendars().error(), SyncError::offline("oauth"));
  EXPECT_EQ(tokens_.failure->text(), oauth::OAuthError::offline().text());
  EXPECT_TRUE(server_.requests().empty());
}

// Rate limits and outages pass; they must never count against a change.
TEST_F(GoogleProviderTest, ErrorAnswersByStatusAndReason) {
  struct Case {
    const char* name;
    int status;
    const char* reason;
    std::optional<std::string> raw;
    SyncError expected;
  };
  // The status alone does not decide. A 403 is read-only, offline or other depending on its
  // reason, and a 409 is a duplicate only when the reason says so. A 429 and the 5xx answers count
  // as offline. The text is built from the status, its phrase and the server's message, or the raw
  // body when that is not JSON, as in the plain-text 500.
  const Case cases[] = {
      {"not the organizer", 403, "forbiddenForNonOrganizer", {}, SyncError::read_only()},
      {"reader only", 403, "requiredAccessLevel", {}, SyncError::read_only()},
      {"rate limit", 403, "rateLimitExceeded", {}, SyncError::offline("Google 403 Forbidden: fallo simulado")},
      {"user rate limit", 403, "userRateLimitExceeded", {}, SyncError::offline("Google 403 Forbidden: fallo simulado")},
      {"other 403", 403, "quotaExceeded", {}, SyncError::other("Google 403 Forbidden: fallo simulado")},
      {"too many requests", 429, "rateLimitExceeded", {}, SyncError::offline("Google 429 Too Many Requests: fallo simulado")},
      {"plain-text 500", 500, "", std::string("oops, not json"),
       SyncError::offline("Google 500 Internal Server Error: oops, not json")},
      {"503", 503, "backendError", {}, SyncError::offline("Google 503 Service Unavailable: fallo simulado")},
      {"404", 404, "notFound", {}, SyncError::not_found()},
      {"duplicate", 409, "duplicate", {}, SyncError::duplicate()},
      {"other 409", 409, "conflict", {}, SyncError::other("Google 409 Conflict: fallo simulado")},
      {"410 outside a sync", 410, "deleted", {}, SyncError::not_found()},
      {"412", 412, "conditionNotMet", {}, SyncError::conflict()},
      {"400", 400, "invalid", {}, SyncError::other("Google 400 Bad Request: fallo simulado")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.fail_next(c.status, c.reason, "fallo simulado", c.raw);
    auto r = provider_->list_calendars();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST_F(GoogleProviderTest, OnlyTheFirstReasonCounts) {
  // The fake writes one reason; a body with two is sent raw.
  server_.fail_next(403, "", "", json{{"error",
                                       {{"errors", json::array({{{"reason", "somethingElse"}},
                                                                {{"reason", "forbiddenForNonOrganizer"}}})},
                                        {"message", "No"}}}}
                                     .dump());
  // The second reason alone would have given read_only. Since the first is not one the provider
  // knows, the answer stays a general error.
  auto r = provider_->list_calendars();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SyncError::other("Google 403 Forbidden: No"));
}

TEST_F(GoogleProviderTest, UnreachableServiceIsOffline) {
  // Nothing normally listens on port 1, so the connection is refused at once. Creating the
  // provider still succeeds, which shows that it does not need the service to be up.
  auto made = GoogleProvider::create("http://127.0.0.1:1/calendar/v3", tokens_.source(), "yo@example.com");
  ASSERT_TRUE(made);
  auto r = (*made)->list_calendars();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::Offline);
}

TEST_F(GoogleProviderTest, CalendarListIsPagedAndFiltered) {
  server_.add_calendar({{"id", "reader"}, {"summary", "Festivos"}, {"accessRole", "reader"}});
  server_.add_calendar({{"id", "busy"}, {"summary", "Ocupado"}, {"accessRole", "freeBusyReader"}});
  server_.add_calendar({{"id", "gone"}, {"summary", "Borrado"}, {"accessRole", "owner"}, {"deleted", true}});
  server_.add_calendar({{"id", "norole"}, {"summary", "Sin rol"}});
  server_.add_calendar({{"id", "shared"},
                        {"summary", "Equipo"},
                        {"summaryOverride", "Mi equipo"},
                        {"accessRole", "writer"},
                        {"backgroundColor", "#9fe1e7"}});
  server_.set_page_size(2);
  auto listed = provider_->list_calendars();
  ASSERT_TRUE(listed) << listed.error().text();
  // The last three fields are colour, read-only and primary. Of six calendars, the free/busy one
  // and the deleted one are left out. One without a role is kept but taken as read-only, and the
  // user's own name for a calendar wins over the shared one.
  const std::vector<RemoteCalendar> expected = {
      {"yo@example.com", "Yo", std::nullopt, false, true},
      {"reader", "Festivos", std::nullopt, true, false},
      {"norole", "Sin rol", std::nullopt, true, false},
      {"shared", "Mi equipo", "#9fe1e7", false, false},
  };
  EXPECT_EQ(*listed, expected);
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/calendar/v3/users/me/calendarList?maxResults=250");
  // The page token is pg+/2. An unescaped plus sign would be read as a space by a server that
  // decodes form-style queries.
  EXPECT_EQ(log[1].target, "/calendar/v3/users/me/calendarList?maxResults=250&pageToken=pg%2B%2F2");
}

TEST_F(GoogleProviderTest, FirstSyncThenIncrementalChanges) {
  add("a", "Uno");
  add("b", "Dos");
  add("c", "Tres");
  server_.set_page_size(2);
  auto first = provider_->sync(kCal, json::object(), {});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(ids(first->changed), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(first->present, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(first->deleted.empty());
  ASSERT_TRUE(first->state["syncToken"].is_string());
  EXPECT_EQ(uid_of(first->changed[0].ics), "a@google.com");
  EXPECT_EQ(first->changed[0].etag, server_.event(kCal, "a")["etag"].get<std::string>());
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  // Deleted events are asked for so that removals can be reported, and singleEvents=false keeps a
  // series as one master and not a list of occurrences.
  EXPECT_EQ(log[0].target,
            "/calendar/v3/calendars/yo%40example.com/events?maxResults=250&showDeleted=true&singleEvents=false");
  EXPECT_EQ(log[1].query.at("pageToken"), "pg+/2");

  server_.edit_event(kCal, "b", {{"summary", "Dos bis"}});
  server_.delete_event(kCal, "c");
  add("d", "Cuatro");
  auto next = provider_->sync(kCal, first->state, {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(ids(next->changed), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(next->deleted, (std::vector<std::string>{"c"}));
  // An incremental answer holds only what changed, so it has no list of present events. An empty
  // list in its place would read as a calendar with nothing in it.
  EXPECT_FALSE(next->present);
  EXPECT_NE(next->state, first->state);
  EXPECT_EQ(server_.requests().back().query.at("syncToken"), first->state["syncToken"]);
}

TEST_F(GoogleProviderTest, FullListingSkipsKnownTagsButIncrementalConvertsAll) {
  json a = add("a", "Uno");
  add("b", "Dos");
  // The tag for a is current and the one for b is old, so a full listing converts only b. It still
  // names both as present, or a would look deleted.
  const KnownEtags known = {{"a", a["etag"].get<std::string>()}, {"b", "\"old\""}};
  auto full = provider_->sync(kCal, json::object(), known);
  ASSERT_TRUE(full);
  EXPECT_EQ(ids(full->changed), (std::vector<std::string>{"b"}));
  EXPECT_EQ(full->present, (std::vector<std::string>{"a", "b"}));

  server_.edit_event(kCal, "a", {{"summary", "Uno"}});
  auto state = full->state;
  // This tag is current, yet the event must be reported: the known tags are not used to skip
  // anything in an incremental sync.
  const KnownEtags now = {{"a", server_.event(kCal, "a")["etag"].get<std::string>()}};
  auto incremental = provider_->sync(kCal, state, now);
  ASSERT_TRUE(incremental);
  EXPECT_EQ(ids(incremental->changed), (std::vector<std::string>{"a"}));
}

TEST_F(GoogleProviderTest, ExpiredTokenRestartsWithACompleteListing) {
  add("a", "Uno");
  auto first = provider_->sync(kCal, json::object(), {});
  ASSERT_TRUE(first);
  server_.expire_sync_tokens();
  add("b", "Dos");
  auto restarted = provider_->sync(kCal, first->state, {});
  ASSERT_TRUE(restarted) << restarted.error().text();
  EXPECT_EQ(restarted->present, (std::vector<std::string>{"a", "b"}));
  auto log = server_.requests();
  // The three requests are the first sync, the one refused for its expired token, and a full
  // listing without a token. The caller sees a single successful call.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].query.contains("syncToken"));
  EXPECT_FALSE(log[2].query.contains("syncToken"));
  // A state whose token is not text is a first sync.
  auto odd = provider_->sync(kCal, json{{"syncToken", 7}}, {});
  ASSERT_TRUE(odd);
  // Having a present list is the sign that a full listing was made and the numeric token was
  // ignored.
  EXPECT_TRUE(odd->present);
}

TEST_F(GoogleProviderTest, SeriesWithOverridesAndCancelledOccurrences) {
  // Overrides made at the service for a weekly series; one listed before its
  // master (no UID of its own and no master seen yet) keeps its own id.
  server_.add_event(kCal, {{"id", "early_20260112T093000Z"},
                           {"recurringEventId", "early"},
                           {"iCalUID", nullptr},
                           {"originalStartTime", {{"dateTime", "2026-01-12T09:30:00Z"}}},
                           {"start", {{"dateTime", "2026-01-12T11:30:00Z"}}}});
  add("s", "Semanal", {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=5"}}, {"iCalUID", "serie@google.com"}});
  // One occurrence cancelled, listed after its master, with neither its own
  // UID nor a start: only the original start says which one it was.
  server_.delete_event(kCal, "s_20260119T093000Z");
  server_.edit_event(kCal, "s_20260119T093000Z", {{"iCalUID", nullptr}, {"start", nullptr}, {"end", nullptr}});
  // A whole event deleted.
  add("gone", "Borrado");
  server_.delete_event(kCal, "gone");
  auto pulled = provider_->sync(kCal, json::object(), {});
  ASSERT_TRUE(pulled) << pulled.error().text();
  // A cancelled event counts as deleted only when it stands alone. A cancelled occurrence is
  // reported as changed, because it must be stored as an exception or the series would show that
  // date again.
  ASSERT_EQ(ids(pulled->changed), (std::vector<std::string>{"early_20260112T093000Z", "s", "s_20260119T093000Z"}));
  EXPECT_EQ(pulled->deleted, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(uid_of(pulled->changed[0].ics), "early_20260112T093000Z");

  auto doc = ical::parse_calendar(pulled->changed[2].ics);
  ASSERT_TRUE(doc && doc->events.size() == 1);
  const Event& cancelled = doc->events[0];
  EXPECT_EQ(cancelled.uid, "serie@google.com");  // the master's, remembered from earlier in the pull
  EXPECT_EQ(cancelled.status, "CANCELLED");
  ASSERT_TRUE(cancelled.recurrence_id);
  // With no start of its own, the occurrence takes its original start, and its end is set to the
  // same moment.
  EXPECT_EQ(cancelled.start, *cancelled.recurrence_id);
  EXPECT_EQ(cancelled.end, cancelled.start);
}

TEST_F(GoogleProviderTest, InsertTakesGooglesIdAndCopy) {
  auto put = provider_->put(kCal, "placeholder", std::nullopt, kEventIcs, IsNew::yes);
  ASSERT_TRUE(put) << put.error().text();
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/calendar/v3/calendars/yo%40example.com/events?sendUpdates=none&conferenceDataVersion=1");
  EXPECT_EQ(log[0].body["iCalUID"], "local-1@zumbrel");
  EXPECT_FALSE(log[0].body.contains("id"));
  const json stored = server_.events(kCal).front();
  EXPECT_EQ(put->remote_id, stored["id"]);
  EXPECT_EQ(put->etag, stored["etag"].get<std::string>());
  EXPECT_FALSE(put->dropped);
  ASSERT_TRUE(put->ics);
  auto doc = ical::parse_calendar(*put->ics);
  ASSERT_TRUE(doc && doc->events.size() == 1);
  EXPECT_EQ(doc->events[0].uid, "local-1@zumbrel");
  EXPECT_EQ(doc->events[0].summary, "Nuevo");
  EXPECT_EQ(doc->events[0].start, When::zoned("Europe/Madrid", date::local_days(date::year(2026) / 1 / 5) +
                                                                   std::chrono::hours(10) + std::chrono::minutes(30)));
}

TEST_F(GoogleProviderTest, WhoIsToldOfAChange) {
  struct Case {
    const char* name;
    const char* people;
    const char* updates;
  };
  // Notices go out only when there are attendees and the event is the user's own, or has no
  // organizer. For someone else's event it is not the user's place to notify the others, even
  // though the user is listed as an attendee.
  const Case cases[] = {
      {"no attendees", "", "none"},
      {"mine, with attendees", "ORGANIZER:mailto:yo@example.com\r\nATTENDEE:mailto:ana@example.com\r\n", "all"},
      {"no organizer, attendees", "ATTENDEE:mailto:ana@example.com\r\n", "all"},
      {"someone else's", "ORGANIZER:mailto:jefa@example.com\r\nATTENDEE:mailto:yo@example.com\r\n", "none"},
  };
  json existing = add("e", "Existente");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ics = kEventIcs;
    ics.insert(ics.find("END:VEVENT"), c.people);
    server_.clear_requests();
    ASSERT_TRUE(provider_->put(kCal, "e", std::nullopt, ics, IsNew::no));
    EXPECT_EQ(server_.requests().back().query.at("sendUpdates"), c.updates);
  }
  server_.clear_requests();
  ASSERT_TRUE(provider_->delete_object(kCal, "e", std::nullopt));
  // A delete is given only the id, with no event text in which to look for attendees, and it asks
  // for notices to all.
  EXPECT_EQ(server_.requests().back().query.at("sendUpdates"), "all");
}

TEST_F(GoogleProviderTest, UpdateCarriesTheTagAndAStaleOneIsAConflict) {
  json e = add("e", "Viejo");
  const std::string tag = e["etag"];
  auto put = provider_->put(kCal, "e", tag, kEventIcs, IsNew::no);
  ASSERT_TRUE(put) << put.error().text();
  auto log = server_.requests();
  EXPECT_EQ(log.back().method, "PATCH");
  EXPECT_EQ(log.back().if_match, tag);
  EXPECT_EQ(server_.event(kCal, "e")["summary"], "Nuevo");
  EXPECT_NE(put->etag, tag);

  // Changed at the service since: the old tag no longer matches.
  auto stale = provider_->put(kCal, "e", tag, kEventIcs, IsNew::no);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), SyncError::conflict());
  auto del = provider_->delete_object(kCal, "e", tag);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), SyncError::conflict());
  // The refused delete must have left the event as it was.
  EXPECT_EQ(server_.event(kCal, "e")["status"], "confirmed");
}

TEST_F(GoogleProviderTest, InsertOfADeletedUidRevivesThatEvent) {
  json old = add("old", "Borrado", {{"iCalUID", "local-1@zumbrel"}});
  server_.delete_event(kCal, "old");
  auto put = provider_->put(kCal, "placeholder", std::nullopt, kEventIcs, IsNew::yes);
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(put->remote_id, "old");
  auto log = server_.requests();
  // The insert is refused as a duplicate, the event holding that UID is looked up with deleted
  // ones included, and that event is patched. The result therefore carries the id old, not a new
  // one.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].query.at("iCalUID"), "local-1@zumbrel");
  EXPECT_EQ(log[1].query.at("showDeleted"), "true");
  EXPECT_EQ(log[2].method, "PATCH");
  // The caller had no tag for the event that was found, so the patch is sent without a condition.
  EXPECT_FALSE(log[2].if_match);
  // The text has no STATUS line, so the provider has to add this value itself. Without it the
  // patched event would remain cancelled.
  EXPECT_EQ(log[2].body["status"], "confirmed");
  EXPECT_FALSE(log[2].body.contains("iCalUID"));
  EXPECT_EQ(server_.event(kCal, "old")["status"], "confirmed");
}

TEST_F(GoogleProviderTest, OverridesArePatchedAsOccurrences) {
  json series = add("s", "Semanal", {{"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=5"}}, {"iCalUID", "serie@g"}});
  // 10:30 in the Windows-named zone is 09:30 UTC in January, the form used in the occurrence id.
  // The start is the moved time and must not affect that id.
  const std::string override_ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:serie@g\r\nDTSTAMP:20260101T000000Z\r\n"
      "RECURRENCE-ID;TZID=W. Europe Standard Time:20260112T103000\r\n"
      "DTSTART;TZID=Europe/Madrid:20260113T120000\r\nDTEND;TZID=Europe/Madrid:20260113T130000\r\n"
      "SUMMARY:Movida\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string id = google::google_instance_id("s", *ical::parse_calendar(override_ics)->events[0].recurrence_id);
  EXPECT_EQ(id, "s_20260112T093000Z");
  auto put = provider_->put(kCal, id, std::nullopt, override_ics, IsNew::yes);
  ASSERT_TRUE(put) << put.error().text();
  auto log = server_.requests();
  // Although passed as new, an override is patched under its derived id and not inserted. UID and
  // recurrence belong to the series and stay out of the body.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PATCH");
  EXPECT_FALSE(log[0].body.contains("iCalUID"));
  EXPECT_FALSE(log[0].body.contains("recurrence"));
  EXPECT_EQ(put->remote_id, id);
  json stored = server_.event(kCal, id);
  EXPECT_EQ(stored["recurringEventId"], "s");
  EXPECT_EQ(stored["summary"], "Movida");

  // A placeholder series id (the series got Google's id on its insert): the
  // occurrence is found through the UID.
  server_.clear_requests();
  auto relinked = provider_->put(kCal, "0123abcd_20260112T093000Z", std::nullopt, override_ics, IsNew::yes);
  ASSERT_TRUE(relinked) << relinked.error().text();
  log = server_.requests();
  // The first patch goes to an id the server does not have. The series is then looked up by UID,
  // this time without deleted events, and the occurrence id is rebuilt on the series id found,
  // giving s_20260112T093000Z again.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].query.at("showDeleted"), "false");
  EXPECT_EQ(log[2].path, "/calendar/v3/calendars/yo@example.com/events/" + id);
  EXPECT_EQ(relinked->remote_id, id);
}

TEST_F(GoogleProviderTest, UnreadableObjectsAreNotSent) {
  // The first text closes an event it never opened and does not parse. The second parses but holds
  // no event. Both must fail before a request is made.
  auto bad = provider_->put(kCal, "x", std::nullopt, "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n", IsNew::yes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SyncError::Kind::Other);
  auto empty = provider_->put(kCal, "x", std::nullopt, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", IsNew::yes);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), SyncError::other("objeto vacío"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GoogleProviderTest, TextThatIsNotUtf8IsSentReplaced) {
  std::string ics = kEventIcs;
  // 13 is the length of SUMMARY:Nuevo. Neither byte is valid UTF-8 by itself, and nlohmann::json
  // throws by default when it writes such a string, so each byte has to become U+FFFD for the
  // event to be sent at all.
  ics.replace(ics.find("SUMMARY:Nuevo"), 13, "SUMMARY:Caf\xE9 \xFF");
  auto put = provider_->put(kCal, "placeholder", std::nullopt, ics, IsNew::yes);
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(server_.events(kCal).front()["summary"], "Caf\uFFFD \uFFFD");
}

TEST_F(GoogleProviderTest, DeleteOfAnEventAlreadyGoneSucceeds) {
  json e = add("e", "Uno");
  ASSERT_TRUE(provider_->delete_object(kCal, "e", e["etag"].get<std::string>()));
  EXPECT_EQ(server_.requests().back().if_match, e["etag"].get<std::string>());
  EXPECT_TRUE(provider_->delete_object(kCal, "e", std::nullopt));        // 410 deleted
  EXPECT_TRUE(provider_->delete_object(kCal, "never", std::nullopt));    // 404
  // Only an event that is gone counts as a finished delete. A rate limit must stay an error, or
  // the event would remain at Google while the caller believed it removed.
  server_.fail_next(429, "rateLimitExceeded");
  auto limited = provider_->delete_object(kCal, "x", std::nullopt);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind, SyncError::Kind::Offline);
}

}  // namespace
