// Saving a new remote account once its provider has listed calendars.
#include <set>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "vault/vault_file.h"

namespace {

using namespace engine_test;

// Drives engine().add_account with a fake provider scripted to return one calendar listing, then
// checks what the call left in the store and the vault. Each test passes its listing, and
// optionally a secret and a kind, through the fixture's add(), which builds a fresh provider for
// that call. The tests cover a full save, a failed or empty listing, a locked vault and a refused
// account row. The counts they compare start at one account and one calendar, which exist before
// anything is added.
RemoteCalendar listed(std::string remote_id, std::string name, std::optional<std::string> color = {},
                      bool readonly = false, bool is_default = false) {
  return RemoteCalendar{std::move(remote_id), std::move(name), std::move(color), readonly, is_default};
}

class AddAccountTest : public EngineTest {
 protected:
  // A provider of the caller's making, scripted with one listing.
  std::unique_ptr<Provider> provider_listing(SyncResult<std::vector<RemoteCalendar>> listing) {
    auto service = FakeService::make("caldav", OAuthService::None);
    service->script_list_calendars(std::move(listing));
    // The listing has to be scripted before this call, since the service handle is local and only
    // the built provider leaves the function.
    auto built = service->factory()(ProviderSettings{});
    EXPECT_TRUE(built);
    // EXPECT_TRUE does not stop the test, so a failed build is recorded and null goes on to the
    // engine.
    return built ? std::move(*built) : nullptr;
  }

  // Passing nullopt as the secret adds an account without one. The kind changes only what the
  // engine is told: the fake service behind the provider is "caldav" in every case.
  Result<Account> add(SyncResult<std::vector<RemoteCalendar>> listing,
                      std::optional<AccountSecret> secret = AccountSecret{"password", "s3creto"},
                      const std::string& kind = "caldav") {
    return engine().add_account(provider_listing(std::move(listing)), kind, "Trabajo", "ana@example.com",
                                {{"url", "https://dav.example/"}, {"user", "ana"}}, secret);
  }

  std::size_t account_count() { return store().accounts()->size(); }
};

TEST_F(AddAccountTest, SavesTheSecretTheAccountAndEveryListedCalendar) {
  auto account =
      add(std::vector<RemoteCalendar>{listed("/c/home/", "Casa", "#ff0000", false, true), listed("/c/work/", "Trabajo"),
                                      listed("/c/ro/", "Festivos", std::nullopt, true)});
  ASSERT_TRUE(account) << account.error().full_text();

  EXPECT_TRUE(account->id.starts_with("caldav-"));
  // The prefix takes 7 characters and the random-looking part 10, so the search for a character
  // that is not lowercase hex starts at offset 7.
  ASSERT_EQ(account->id.size(), std::string("caldav-").size() + 10);
  EXPECT_EQ(account->id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << account->id;
  // Only the built-in account was stored before it (at 1000): it comes first.
  EXPECT_EQ(account->position, 1);
  EXPECT_FALSE(account->last_sync);
  EXPECT_FALSE(account->last_error);
  EXPECT_EQ(*store().account(account->id).value(), *account);
  EXPECT_EQ(store().accounts()->front().id, account->id);
  EXPECT_EQ(account->config, (nlohmann::json{{"url", "https://dav.example/"}, {"user", "ana"}}));
  EXPECT_EQ(engine().vault()->get("acc/" + account->id + "/password"), "s3creto");

  std::vector<Calendar> calendars;
  // Kept in a named vector because looping straight over value() of a temporary result could read
  // a destroyed object.
  const std::vector<Calendar> all = store().calendars().value();
  for (auto& c : all)
    if (c.account_id == account->id) calendars.push_back(c);
  ASSERT_EQ(calendars.size(), 3u);
  std::set<std::string> inks;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Ids count from 0 in listing order, so "/c/home/" gets the suffix ":0" and "/c/ro/" gets
    // ":2".
    EXPECT_EQ(calendars[i].id, account->id + ":" + std::to_string(i));
    EXPECT_EQ(calendars[i].position, static_cast<std::int64_t>(i));
    EXPECT_TRUE(calendars[i].enabled);
    EXPECT_EQ(calendars[i].sync_state, nlohmann::json::object());
    inks.insert(calendars[i].ink);
  }
  // The set drops duplicates, so a size of 3 means no two of the new calendars share an ink.
  EXPECT_EQ(inks.size(), 3u);
  EXPECT_EQ(inks.count("verde"), 0u);  // local:personal has it
  EXPECT_EQ(calendars[0].remote_id, "/c/home/");
  EXPECT_EQ(calendars[0].color, "#ff0000");
  EXPECT_TRUE(calendars[0].is_default);
  EXPECT_TRUE(calendars[2].readonly);
  EXPECT_EQ(calendars[1].name, "Trabajo");

  // The next account goes after both stored ones.
  auto second = add(std::vector<RemoteCalendar>{listed("/d/", "D")}, std::nullopt);
  ASSERT_TRUE(second);
  // Position 2 sorts behind the first added account at 1, yet still ahead of the built-in one at
  // 1000.
  EXPECT_EQ(second->position, 2);
  EXPECT_NE(second->id, account->id);
}

TEST_F(AddAccountTest, NothingIsWrittenWhenTheListingFailsOrIsEmpty) {
  struct Case {
    const char* name;
    SyncResult<std::vector<RemoteCalendar>> listing;
    const char* error;
  };
  const Case cases[] = {
      {"empty", std::vector<RemoteCalendar>{}, "no_calendars"},
      {"refused", tl::unexpected(SyncError::auth("401")), "credenciales rechazadas: 401"},
  };
  // Read before the first attempt, so the comparison at the end spans all three failing calls.
  const std::string vault_before = read_text(dir_ / "vault.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto account = add(c.listing);
    ASSERT_FALSE(account);
    EXPECT_EQ(account.error().full_text(), c.error);
    EXPECT_EQ(account_count(), 1u);
    EXPECT_EQ(store().calendars()->size(), 1u);
  }
  // The provider's own failure stays recognisable.
  auto refused = add(tl::unexpected(SyncError::auth("401")));
  // The engine returns its own error type, so the SyncError has to be found inside it rather than
  // compared directly.
  ASSERT_NE(refused.error().innermost<SyncError>(), nullptr);
  EXPECT_EQ(read_text(dir_ / "vault.bin"), vault_before);  // each write seals anew: this one never came
}

TEST_F(AddAccountTest, LockedVaultRefusesASecretBeforeAnyRow) {
  open_with_locked_vault();
  // A fatal assertion inside a helper only leaves that helper, so the test must stop itself here.
  ASSERT_FALSE(HasFatalFailure());
  auto account = add(std::vector<RemoteCalendar>{listed("/c/", "C")});
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().full_text(), "la bóveda está bloqueada: el llavero del sistema no responde");
  EXPECT_EQ(account_count(), 1u);
  EXPECT_EQ(store().calendars()->size(), 1u);

  // A subscription brings no secret: the vault is not asked.
  auto feed = add(std::vector<RemoteCalendar>{listed("https://feed.example/a.ics", "Feed")}, std::nullopt, "ics");
  ASSERT_TRUE(feed) << feed.error().full_text();
  EXPECT_TRUE(feed->id.starts_with("ics-"));
  EXPECT_EQ(account_count(), 2u);
}

// No row would ever name the secret of an account that was not saved: it
// must not stay in the vault.
TEST_F(AddAccountTest, AnAccountRowRefusedTakesItsSecretOutAgain) {
  // The trigger aborts any insert into accounts, which makes the save fail at the row itself and
  // not at the listing.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto account = add(std::vector<RemoteCalendar>{listed("/c/", "C")});
  ASSERT_FALSE(account);
  EXPECT_EQ(account_count(), 1u);
  auto key = secrets::decode_key(read_text(dir_ / "vault.key"));
  ASSERT_TRUE(key);
  // Unsealing the file shows what is really on disk, whatever the engine's open vault holds in
  // memory.
  auto entries = secrets::unseal(*key, read_text(dir_ / "vault.bin"));
  ASSERT_TRUE(entries) << entries.error().full_text();
  // The failed call returns no account id, so the search goes by the prefix that any caldav secret
  // would have. Only the entry's name is printed on failure, not its value.
  for (const auto& [name, value] : *entries) EXPECT_FALSE(name.starts_with("acc/caldav-")) << name;
}

}  // namespace
