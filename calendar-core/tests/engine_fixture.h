// engine_fixture.h: what the engine tests share: an engine opened on a
// temporary data folder (no system keyring, UTC as the system zone) whose
// CalDAV, Google and Microsoft kinds are served by scripted fakes, accounts
// and calendars of each kind, and a second connection that reads the tables
// the engine offers no query for.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fake_provider.h"
#include "vault/secrets.h"
#include "store/sqlite.h"
#include "temp_dir.h"

namespace engine_test {

inline oauth::OAuthConfig test_oauth_config(std::string client_id) {
  oauth::OAuthConfig c;
  c.client_id = std::move(client_id);
  c.token_endpoint = "http://127.0.0.1:1/token";
  return c;
}

// A one-event calendar text with its own UID and summary; `extra` adds
// content lines (LF-separated) inside the VEVENT.
inline std::string event_ics(const std::string& uid, const std::string& summary,
                             const std::string& start = "20240301T090000Z", const std::string& extra = "") {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\n" +
                  "DTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n";
  std::size_t pos = 0;
  while (pos < extra.size()) {
    std::size_t end = extra.find('\n', pos);
    if (end == std::string::npos) end = extra.size();
    s += extra.substr(pos, end - pos) + "\r\n";
    pos = end + 1;
  }
  return s + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

inline VCalendar parse(const std::string& ics) {
  auto doc = ical::parse_calendar(ics);
  EXPECT_TRUE(doc) << ics;
  return doc ? *doc : VCalendar{};
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    open_engine();
  }

  void open_engine(bool with_oauth = true) {
    engine_.reset();
    ProviderRegistry registry;
    registry.add("caldav", caldav_->factory());
    registry.add("fastmail", caldav_->factory());
    registry.add("google", google_->factory());
    registry.add("microsoft", microsoft_->factory());
    auto opened = Engine::open(dir_.path(), with_oauth ? std::optional(test_oauth_config("google-client")) : std::nullopt,
                               with_oauth ? std::optional(test_oauth_config("ms-client")) : std::nullopt,
                               std::move(registry));
    ASSERT_TRUE(opened) << opened.error().full_text();
    engine_ = std::move(*opened);
  }

  // Reopens the engine on a vault that stays locked: a vault file no known
  // key opens, and a system keyring that does not answer (no bus there).
  void open_with_locked_vault() {
    engine_.reset();
    { std::ofstream(dir_ / "vault.bin") << "not a vault"; }
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
    ::unsetenv("ZENTCAL_KEYRING");
    ::setenv("ZENT_SECRET_PROBE", "off", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    open_engine();
    if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::unsetenv("ZENT_SECRET_PROBE");
    ASSERT_TRUE(engine_ && engine_->vault()->is_locked());
  }

  Engine& engine() { return *engine_; }
  Store& store() { return engine_->store(); }

  Account add_account(const std::string& id, const std::string& kind, nlohmann::json config = nlohmann::json::object(),
                      const std::string& email = "") {
    Account a;
    a.id = id;
    a.kind = kind;
    a.name = id;
    a.email = email;
    a.config = std::move(config);
    a.position = 10;
    EXPECT_TRUE(store().put_account(a));
    return a;
  }

  Calendar add_calendar(const std::string& id, const std::string& account_id, bool readonly = false,
                        const std::string& ink = "azul") {
    Calendar c;
    c.id = id;
    c.account_id = account_id;
    c.remote_id = "/remote/" + id + "/";
    c.name = id;
    c.ink = ink;
    c.readonly = readonly;
    auto put = store().put_calendar(c);
    EXPECT_TRUE(put) << put.error().full_text();
    return c;
  }

  Engine::CalendarWithAccount target(const std::string& calendar_id) {
    auto c = engine().calendar(calendar_id);
    EXPECT_TRUE(c) << c.error().full_text();
    return *c;
  }

  // An object stored as a pull would leave it: clean, with its tag.
  StoredObject stored(const std::string& calendar_id, const std::string& remote_id, const std::string& ics,
                      std::optional<std::string> etag = std::nullopt) {
    auto put = store().put_object(calendar_id, remote_id, etag, ics, Dirty::no);
    EXPECT_TRUE(put) << put.error().full_text();
    auto row = store().object_by_remote_id(calendar_id, remote_id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : StoredObject{};
  }

  std::optional<StoredObject> object(const std::string& calendar_id, const std::string& remote_id) {
    auto row = store().object_by_remote_id(calendar_id, remote_id);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  std::vector<StoredObject> objects(const std::string& calendar_id) {
    auto rows = store().objects_of_calendar(calendar_id);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<StoredObject>{};
  }

  std::vector<OutboxEntry> outbox() {
    auto rows = store().outbox();
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<OutboxEntry>{};
  }

  // SQL on a second connection, for rows the store would refuse to write.
  void sql(const std::string& batch) {
    auto conn = sqlite::Connection::open((dir_.path() / "calendar.db").string());
    ASSERT_TRUE(conn);
    auto done = conn->exec(batch);
    ASSERT_TRUE(done) << batch << ": " << done.error().full_text();
  }

  // Rows of the journal, which the store only hands out one by one to undo.
  std::int64_t journal_rows() {
    auto conn = sqlite::Connection::open((dir_.path() / "calendar.db").string());
    EXPECT_TRUE(conn);
    if (!conn) return -1;
    auto st = conn->prepare("SELECT count(*) FROM journal");
    EXPECT_TRUE(st);
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_int64(0);
  }

  TempDir dir_;
  std::shared_ptr<FakeService> caldav_ = FakeService::make("caldav", OAuthService::None);
  std::shared_ptr<FakeService> google_ = FakeService::make("google", OAuthService::Google);
  std::shared_ptr<FakeService> microsoft_ = FakeService::make("microsoft", OAuthService::Microsoft);
  std::shared_ptr<Engine> engine_;
};

}  // namespace engine_test
