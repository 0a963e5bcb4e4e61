// Accounts, calendars and settings: ordering, upserts that keep rows in
// place, JSON columns, cascades, and the choice of the default calendar.
#include "store_fixture.h"

namespace {

using store_test::ObjectRow;
using store_test::StoreTest;

std::vector<std::string> account_ids(Store& s) {
  std::vector<std::string> ids;
  auto all = s.accounts();
  for (const auto& a : *all) ids.push_back(a.id);
  return ids;
}

std::vector<std::string> calendar_ids(Store& s) {
  std::vector<std::string> ids;
  auto all = s.calendars();
  for (const auto& c : *all) ids.push_back(c.id);
  return ids;
}

TEST_F(StoreTest, AccountsKeepTheirPlaceAndFields) {
  add_account("b", 1);
  add_account("a", 1);
  add_account("first", -1);
  // The positions are -1, 0 for the fixture's local account, then 1 twice. In that tie b stays
  // ahead of a, which an order by id or name would reverse: the account added first comes first.
  EXPECT_EQ(account_ids(store()), (std::vector<std::string>{"first", "local", "b", "a"}));

  // Updating an account of equal position does not move it.
  Account b = **store().account("b");
  b.name = "Bee";
  b.config = {{"url", "https://dav.example/"}, {"user", "ana"}};
  b.last_sync = 1234;
  b.last_error = "offline";
  // Only a row updated in place is sure to keep its rank in the tie; deleting b and inserting it
  // anew could drop it behind a.
  ASSERT_TRUE(store().put_account(b));
  EXPECT_EQ(account_ids(store()), (std::vector<std::string>{"first", "local", "b", "a"}));
  EXPECT_EQ(**store().account("b"), b);
  // An unknown id is a successful result holding an empty optional, so the check is on the inner
  // value.
  EXPECT_FALSE(store().account("nobody")->has_value());

  // The two optionals work differently: an absent time leaves last_sync at 1234, while an absent
  // error, as in the next call, clears last_error.
  ASSERT_TRUE(store().set_sync_result("b", std::nullopt, "auth"));
  EXPECT_EQ((*store().account("b"))->last_sync, std::optional<std::int64_t>(1234)) << "a failure keeps last_sync";
  EXPECT_EQ((*store().account("b"))->last_error, std::optional<std::string>("auth"));
  ASSERT_TRUE(store().set_sync_result("b", 5678, std::nullopt));
  EXPECT_EQ((*store().account("b"))->last_sync, std::optional<std::int64_t>(5678));
  EXPECT_EQ((*store().account("b"))->last_error, std::nullopt);
  EXPECT_TRUE(store().set_sync_result("nobody", 1, std::nullopt));
}

TEST_F(StoreTest, JsonColumnsReadBack) {
  EXPECT_EQ((*store().account("local"))->config, nlohmann::json::object()) << "stored as {}";
  // Text that does not parse reads back as JSON null instead of failing the lookup, which keeps it
  // distinct from the empty object above.
  sql("UPDATE accounts SET config='{\"broken' WHERE id='local';"
      "UPDATE calendars SET sync_state='not json' WHERE id='local:personal';");
  EXPECT_TRUE((*store().account("local"))->config.is_null());
  EXPECT_TRUE((*store().calendar("local:personal"))->sync_state.is_null());

  ASSERT_TRUE(store().set_sync_state("local:personal", {{"syncToken", "t1"}, {"ctag", "c"}}));
  // Read as plain text, because going through the store would parse it and hide the key order:
  // syncToken is given first but ctag is stored first.
  auto text = raw_->prepare("SELECT sync_state FROM calendars WHERE id='local:personal'");
  ASSERT_TRUE(*text->step());
  EXPECT_EQ(text->column_text(0), "{\"ctag\":\"c\",\"syncToken\":\"t1\"}") << "compact, keys in byte order";
}

TEST_F(StoreTest, CalendarsInAccountThenCalendarOrder) {
  add_account("remote", -1);
  add_calendar("local:b", "local", 1);
  add_calendar("local:a-name-z", "local", 1);
  add_calendar("remote:1", "remote", 5);
  // Same position: by name (the fixture names calendars after their ids).
  Calendar named = **store().calendar("local:a-name-z");
  named.name = "z";
  ASSERT_TRUE(store().put_calendar(named));
  // remote:1 leads despite its position 5, because its account's -1 ranks before local's 0.
  // local:b and the calendar now named z share position 1; by id the latter would come first.
  EXPECT_EQ(calendar_ids(store()), (std::vector<std::string>{"remote:1", "local:personal", "local:b", "local:a-name-z"}));

  // An upsert never moves a calendar to another account.
  Calendar moved = **store().calendar("remote:1");
  // The put succeeds with this field ignored while the other changes take effect, so a caller sees
  // that the account stayed only by reading the calendar back.
  moved.account_id = "local";
  moved.remote_id = "renamed";
  moved.color = "#ff0000";
  moved.readonly = true;
  moved.is_default = true;
  ASSERT_TRUE(store().put_calendar(moved));
  Calendar stored = **store().calendar("remote:1");
  EXPECT_EQ(stored.account_id, "remote");
  EXPECT_EQ(stored.remote_id, "renamed");
  EXPECT_EQ(stored.color, std::optional<std::string>("#ff0000"));
  EXPECT_TRUE(stored.readonly);
  EXPECT_TRUE(stored.is_default);

  // UNIQUE(account_id, remote_id).
  Calendar twin = stored;
  // With a new id there is no row to update, so this is an insert, and its pair of remote and
  // renamed already belongs to remote:1. The put fails rather than overwriting that calendar.
  twin.id = "remote:2";
  EXPECT_FALSE(store().put_calendar(twin));
  EXPECT_FALSE(store().calendar("nothing")->has_value());
}

TEST_F(StoreTest, DeletingAnAccountTakesItsCalendarsObjectsAndPushes) {
  add_account("remote", 1);
  add_calendar("remote:1", "remote", 0);
  insert_object(ObjectRow("r").calendar("remote:1"));
  insert_object(ObjectRow("l"));
  ASSERT_TRUE(store().queue_outbox("remote:1", "r", OutboxOp::put, std::nullopt));
  ASSERT_TRUE(store().queue_outbox("local:personal", "l", OutboxOp::put, std::nullopt));

  // A queued push may name a calendar that has no row, as other-cal does in RenameAfterAPush, so
  // the deletion cannot leave pushes to a foreign key. The local object and push show that nothing
  // else is taken.
  ASSERT_TRUE(store().delete_account("remote"));
  EXPECT_EQ(account_ids(store()), std::vector<std::string>{"local"});
  EXPECT_EQ(calendar_ids(store()), std::vector<std::string>{"local:personal"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects WHERE calendar_id='remote:1'"), 0);
  EXPECT_EQ(*store().outbox_remote_ids("local:personal"), std::vector<std::string>{"l"});
  EXPECT_EQ(store().outbox()->size(), 1u);
  EXPECT_TRUE(store().delete_account("remote"));
}

TEST_F(StoreTest, DeletionsAreWholeOrNothing) {
  add_account("remote", 1);
  add_calendar("remote:1", "remote", 0);
  ASSERT_TRUE(store().queue_outbox("remote:1", "r", OutboxOp::put, std::nullopt));
  // RAISE(ABORT) undoes only the statement that fired the trigger. Pushes removed by an earlier
  // statement come back only if the whole operation is rolled back. The triggers live in the
  // schema, so they also fire for the store's connection.
  sql("CREATE TRIGGER keep_accounts BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'no'); END;"
      "CREATE TRIGGER keep_calendars BEFORE DELETE ON calendars BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_FALSE(store().delete_account("remote"));
  EXPECT_EQ(store().outbox()->size(), 1u) << "the queued push survives the failed delete";
  EXPECT_FALSE(store().delete_calendar("remote:1"));
  EXPECT_EQ(store().outbox()->size(), 1u);
  EXPECT_EQ(calendar_ids(store()).size(), 2u);
}

TEST_F(StoreTest, Settings) {
  EXPECT_EQ(*store().setting("ui"), std::nullopt);
  ASSERT_TRUE(store().set_setting("ui", "{}"));
  // A second write to the same key replaces the value, hence the single row counted below.
  ASSERT_TRUE(store().set_setting("ui", "{\"theme\":\"dark\"}"));
  EXPECT_EQ(*store().setting("ui"), std::optional<std::string>("{\"theme\":\"dark\"}"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
}

// The flags are positional: true, false, false means provider default, writable and disabled.
// Fields not set here keep their defaults.
Calendar cal(std::string id, std::string account, std::int64_t position, bool is_default = false,
             bool readonly = false, bool enabled = true) {
  Calendar c;
  c.id = std::move(id);
  c.account_id = std::move(account);
  c.position = position;
  c.is_default = is_default;
  c.readonly = readonly;
  c.enabled = enabled;
  return c;
}

TEST(ChooseDefaultCalendar, Table) {
  struct Case {
    const char* name;
    std::vector<Calendar> calendars;
    std::optional<std::string> chosen;
  };
  // Read-only and disabled calendars drop out first, even when flagged as default. Among the rest
  // the account outranks the flag and the flag outranks the position: dav:1 at 5 beats local at 0,
  // and dav:2 at 1 with the flag beats dav:1 at 0. A full tie keeps the earlier entry.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"synchronised before local", {cal("local:personal", "local", 0), cal("dav:1", "dav", 5)}, "dav:1"},
      {"provider default first", {cal("dav:1", "dav", 0), cal("dav:2", "dav", 1, true)}, "dav:2"},
      {"then lower position", {cal("dav:1", "dav", 3), cal("dav:2", "dav", 1)}, "dav:2"},
      {"equal keys: list order", {cal("dav:1", "dav", 1), cal("g:1", "g", 1)}, "dav:1"},
      {"read-only never", {cal("dav:1", "dav", 0, true, true), cal("local:personal", "local", 0)}, "local:personal"},
      {"disabled never", {cal("dav:1", "dav", 0, true, false, false)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = choose_default_calendar(c.calendars);
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen);
  }
}

}  // namespace
