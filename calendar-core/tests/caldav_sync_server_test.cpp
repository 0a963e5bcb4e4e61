// Synchronisation of a CalDAV account through the engine against real
// Radicale and Xandikos servers started by the test. A second client edits
// the server with plain HTTP; local edits go through Engine::commit, as the
// commands make them. After each run every object is compared with the
// server's copy, event by event, so nothing is lost on either side.
#include <algorithm>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dav_server.h"
#include "ical/document.h"
#include "engine/engine.h"
#include "provider/caldav/caldav.h"
#include "temp_dir.h"

namespace {

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

VCalendar parse(const std::string& text) {
  auto doc = ical::parse_calendar(text);
  EXPECT_TRUE(doc) << text;
  return doc ? std::move(*doc) : VCalendar{};
}

// Event `i` of the fixture, written by our own writer (which adds the
// VTIMEZONE blocks): weekly series with two overrides, all-day days, zoned,
// UTC and floating times, and texts that need escaping.
std::string event_text(int i, const std::string& summary) {
  const std::string uid = fmt::format("ev-{}@zc.test", i);
  const std::string head = fmt::format("BEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20260101T000000Z\r\n", uid);
  std::string events;
  switch (i % 5) {
    case 0:
      events = head + "DTSTART;TZID=Europe/Madrid:20260105T090000\r\nDTEND;TZID=Europe/Madrid:20260105T100000\r\n"
                      "RRULE:FREQ=WEEKLY;COUNT=10\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n" +
               head + "RECURRENCE-ID;TZID=Europe/Madrid:20260112T090000\r\n"
                      "DTSTART;TZID=Europe/Madrid:20260112T110000\r\nDTEND;TZID=Europe/Madrid:20260112T120000\r\n"
                      "SUMMARY:" + summary + " (movida)\r\nEND:VEVENT\r\n" +
               head + "RECURRENCE-ID;TZID=Europe/Madrid:20260119T090000\r\n"
                      "DTSTART;TZID=Europe/Madrid:20260119T090000\r\nDTEND;TZID=Europe/Madrid:20260119T093000\r\n"
                      "SUMMARY:" + summary + " (corta)\r\nEND:VEVENT\r\n";
      break;
    case 1:
      events = head + fmt::format("DTSTART;VALUE=DATE:202602{:02}\r\nDTEND;VALUE=DATE:202602{:02}\r\n", i % 27 + 1,
                                  i % 27 + 2) + "SUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
      break;
    case 2:
      events = head + "DTSTART;TZID=America/New_York:20260310T180000\r\nDURATION:PT90M\r\nSUMMARY:" + summary +
               "\r\nLOCATION:Sala 3\\, planta 2\r\nEND:VEVENT\r\n";
      break;
    case 3:
      events = head + "DTSTART:20260401T070000Z\r\nDTEND:20260401T080000Z\r\nSUMMARY:" + summary +
               "\r\nDESCRIPTION:Reunión\\; orden del día\\nañadir notas\r\nEND:VEVENT\r\n";
      break;
    default:
      events = head + "DTSTART:20260502T120000\r\nDTEND:20260502T130000\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
  }
  return ical::write_vcalendar(parse("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//zc test//\r\n" + events +
                                     "END:VCALENDAR\r\n"));
}

// The events of a text, master first, then overrides by recurrence id, so
// two servers' orderings compare equal.
std::vector<Event> events_of(const std::string& text) {
  std::vector<Event> events = parse(text).events;
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    auto key = [](const Event& e) { return std::pair(e.recurrence_id.has_value(), ical::write_vcalendar(VCalendar::from_event(e))); };
    return key(a) < key(b);
  });
  return events;
}

struct Server {
  const char* name;
  bool radicale;
};

class CalDavSync : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    setenv("ZENTCAL_KEYRING", "off", 1);
    setenv("TZ", "Europe/Madrid", 1);
    if (GetParam().radicale) {
      const auto root = dir_ / "store" / "collection-root" / "ana";
      write_file(root / "work" / ".Radicale.props", R"({"tag": "VCALENDAR", "D:displayname": "Work"})");
      write_file(root / "shared" / ".Radicale.props", R"({"tag": "VCALENDAR", "D:displayname": "Shared"})");
      write_file(dir_ / "users", "ana:s3cret\n");
      write_file(dir_ / "rights", kRadicaleRights);
      server_ = start_radicale(dir_.path());
      collection_ = "/ana/work/";
    } else {
      server_ = start_xandikos(dir_.path());
      collection_ = "/user/calendars/calendar/";
    }
    ASSERT_TRUE(server_->ready()) << server_->log();
    auto client = http::Client::create({});
    ASSERT_TRUE(client);
    client_ = std::make_unique<http::Client>(std::move(*client));
    auto engine = Engine::open(dir_ / "data", std::nullopt, std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    engine_ = std::move(*engine);
  }

  // The second client: one plain request as ana.
  http::Answer send(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request r;
    r.method = method;
    r.url = server_->base() + path;
    r.credentials = {http::Credentials::Kind::basic, "ana", "s3cret"};
    r.headers = std::move(headers);
    if (body) {
      r.headers.emplace_back("Content-Type", "text/calendar; charset=utf-8");
      r.body = std::move(body);
    }
    auto answer = client_->send(r);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? std::move(*answer) : http::Answer{};
  }
  std::string href(int i, const std::string& collection = {}) const {
    return fmt::format("{}ev-{}.ics", collection.empty() ? collection_ : collection, i);
  }
  void seed(int count, const std::string& collection = {}) {
    for (int i = 0; i < count; ++i) {
      auto a = send("PUT", href(i, collection), event_text(i, fmt::format("Evento {}", i)), {{"If-None-Match", "*"}});
      ASSERT_EQ(a.status / 100, 2) << a.status << " " << a.body;
    }
  }
  // Replaces an object on the server as another client would: If-Match.
  void server_edit(int i, const std::string& summary) {
    auto now = send("GET", href(i));
    ASSERT_EQ(now.status, 200);
    auto a = send("PUT", href(i), event_text(i, summary), {{"If-Match", now.headers["ETag"]}});
    ASSERT_EQ(a.status / 100, 2) << a.status << " " << a.body;
  }
  void server_delete(int i) { ASSERT_EQ(send("DELETE", href(i)).status / 100, 2); }

  Account add_account() {
    auto provider = CalDavProvider::create(server_->base() + "/", "ana", "s3cret");
    EXPECT_TRUE(provider);
    auto account = engine_->add_account(std::move(*provider), "caldav", "Servidor", "",
                                        {{"url", server_->base() + "/"}, {"user", "ana"}},
                                        AccountSecret{"password", "s3cret"});
    EXPECT_TRUE(account) << account.error().full_text();
    return account ? *account : Account{};
  }
  std::string calendar_id(const std::string& collection = {}) {
    const std::string want = server_->base() + (collection.empty() ? collection_ : collection);
    auto calendars = engine_->store().calendars();
    EXPECT_TRUE(calendars);
    for (const Calendar& c : *calendars)
      if (c.remote_id == want) return c.id;
    ADD_FAILURE() << "no calendar " << want;
    return {};
  }
  SyncReport sync(const Account& a) {
    SyncReport r = engine_->sync_account(a.id);
    EXPECT_FALSE(r.error) << *r.error;
    return r;
  }
  // A local edit of event `i`, through the engine: every event's summary changes.
  std::string local_edit(const std::string& calendar, int i, const std::string& summary,
                         const std::string& collection = {}) {
    auto stored = engine_->store().object_by_remote_id(calendar, href(i, collection));
    EXPECT_TRUE(stored && *stored);
    VCalendar doc = parse((*stored)->ics);
    for (Event& e : doc.events) e.summary = summary;
    auto where = engine_->calendar(calendar);
    EXPECT_TRUE(where);
    std::string text = ical::write_vcalendar(doc);
    auto done = engine_->commit(where->calendar, where->account, {**stored}, std::move(doc), "update");
    EXPECT_TRUE(done) << done.error().full_text();
    return text;
  }

  // Every object of the server's collection, by href, read by the second client.
  std::map<std::string, std::string> server_objects(const std::string& collection = {}) {
    const std::string path = collection.empty() ? collection_ : collection;
    auto listing = send("PROPFIND", path,
                        std::nullopt, {{"Depth", "1"}, {"Content-Type", "application/xml"}});
    EXPECT_EQ(listing.status, 207);
    auto root = xml::parse(listing.body);
    EXPECT_TRUE(root);
    std::map<std::string, std::string> out;
    for (const DavResponse& r : parse_multistatus(*root)) {
      if (!r.href.ends_with(".ics")) continue;
      auto got = send("GET", r.href);
      EXPECT_EQ(got.status, 200) << r.href;
      out[r.href] = got.body;
    }
    return out;
  }
  // The store holds exactly the server's objects, each with the same events.
  void expect_same_as_server(const std::string& calendar, const std::string& collection = {}) {
    auto server = server_objects(collection);
    auto stored = engine_->store().objects_of_calendar(calendar);
    ASSERT_TRUE(stored);
    std::map<std::string, std::string> local;
    for (const StoredObject& o : *stored) local[o.remote_id] = o.ics;
    std::vector<std::string> server_ids, local_ids;
    for (const auto& [id, text] : server) server_ids.push_back(id);
    for (const auto& [id, text] : local) local_ids.push_back(id);
    ASSERT_EQ(local_ids, server_ids);
    for (const auto& [id, text] : server) {
      SCOPED_TRACE(id);
      EXPECT_EQ(events_of(local[id]), events_of(text));
    }
  }
  // The trash item of that summary, taken out: its reason and text.
  std::optional<std::pair<std::string, std::string>> take_trashed(const std::string& summary) {
    auto items = engine_->store().trash_items();
    EXPECT_TRUE(items);
    for (const TrashItem& t : *items) {
      if (t.summary != summary) continue;
      auto taken = engine_->store().take_trash_item(t.id);
      EXPECT_TRUE(taken && *taken);
      return std::pair{t.reason, (*taken)->ics};
    }
    return std::nullopt;
  }

  TempDir dir_;
  std::unique_ptr<DavServer> server_;
  std::string collection_;
  std::unique_ptr<http::Client> client_;
  std::shared_ptr<Engine> engine_;
};

TEST_P(CalDavSync, FirstSyncThenEditsOnBothSides) {
  constexpr int kEvents = 300;
  seed(kEvents);
  Account account = add_account();
  const std::string cal = calendar_id();

  SyncReport first = sync(account);
  EXPECT_EQ(first.pulled, static_cast<std::uint64_t>(kEvents));
  expect_same_as_server(cal);

  SyncReport quiet = sync(account);
  EXPECT_EQ(quiet.pulled + quiet.deleted + quiet.pushed, 0u);

  // Another client changes one, removes one and adds one; here one is edited.
  server_edit(1, "Cambiada fuera");
  server_delete(2);
  ASSERT_EQ(send("PUT", href(kEvents), event_text(kEvents, "Nueva fuera"), {{"If-None-Match", "*"}}).status, 201);
  const std::string mine = local_edit(cal, 3, "Cambiada aquí");
  SyncReport both = sync(account);
  EXPECT_EQ(both.pushed, 1u);
  EXPECT_EQ(both.pulled, 2u);
  EXPECT_EQ(both.deleted, 1u);
  EXPECT_EQ(both.conflicts, 0u);
  expect_same_as_server(cal);
  EXPECT_EQ(events_of(server_objects()[href(3)]), events_of(mine));

  // A deletion here reaches the server; an event made here is created there.
  auto where = engine_->calendar(cal);
  ASSERT_TRUE(where);
  auto gone = engine_->store().object_by_remote_id(cal, href(4));
  ASSERT_TRUE(gone && *gone);
  ASSERT_TRUE(engine_->commit(where->calendar, where->account, {**gone}, VCalendar{}, "delete"));
  const std::string made = event_text(kEvents + 1, "Nueva aquí");
  ASSERT_TRUE(engine_->commit(where->calendar, where->account, {}, parse(made), "create"));
  SyncReport pushed = sync(account);
  EXPECT_EQ(pushed.pushed, 2u);
  EXPECT_EQ(pushed.conflicts, 0u);
  expect_same_as_server(cal);
  EXPECT_EQ(server_objects().count(href(4)), 0u);
}

TEST_P(CalDavSync, ConflictAndGoneKeepTheLocalEditInTheTrash) {
  seed(10);
  Account account = add_account();
  const std::string cal = calendar_id();
  sync(account);

  // Both sides changed event 5: the server's copy wins here, ours is kept.
  server_edit(5, "Servidor gana");
  const std::string ours = local_edit(cal, 5, "Edición perdida");
  // Event 6 was edited here and deleted there.
  const std::string orphan = local_edit(cal, 6, "Borrada fuera");
  server_delete(6);

  SyncReport r = sync(account);
  EXPECT_EQ(r.conflicts, 2u);  // the conflict and the gone object
  expect_same_as_server(cal);
  auto conflict = take_trashed("Edición perdida");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->first, "conflict");
  EXPECT_EQ(events_of(conflict->second), events_of(ours));
  auto removed = take_trashed("Borrada fuera");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->first, "gone");
  EXPECT_EQ(events_of(removed->second), events_of(orphan));
  EXPECT_EQ(sync(account).conflicts, 0u);  // settled
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavSync,
                         ::testing::Values(Server{"Radicale", true}, Server{"Xandikos", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Radicale alone grants per-collection rights: "shared" is read-only to ana.
class CalDavSyncRadicale : public CalDavSync {};

TEST_P(CalDavSyncRadicale, AnEditOfAReadOnlyCalendarGoesToTheTrash) {
  // Written into the storage as its owner would have: ana may only read it.
  const std::string shared = "/ana/shared/";
  for (int i = 0; i < 3; ++i)
    write_file(dir_ / "store" / "collection-root" / "ana" / "shared" / fmt::format("ev-{}.ics", i),
               event_text(i, fmt::format("Compartido {}", i)));
  Account account = add_account();
  const std::string cal = calendar_id(shared);
  sync(account);
  expect_same_as_server(cal, shared);

  const std::string ours = local_edit(cal, 1, "No se puede", shared);
  SyncReport r = sync(account);
  EXPECT_EQ(r.pushed, 0u);
  auto refused = take_trashed("No se puede");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->first, "readonly");
  EXPECT_EQ(events_of(refused->second), events_of(ours));
  // The server's copy is back in its place.
  expect_same_as_server(cal, shared);
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavSyncRadicale, ::testing::Values(Server{"Radicale", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
