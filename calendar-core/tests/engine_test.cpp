// The engine's opening, the built-in local rows, and its account, calendar
// and object services, on a real store and vault in a temporary folder.
#include "engine/engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using namespace engine_test;

// Opening an empty folder creates these rows by itself; the test adds nothing. The counts matter
// as much as the values, since a second row would also be an error.
TEST_F(EngineTest, FreshFolderGetsExactlyTheLocalAccountAndCalendar) {
  auto accounts = store().accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  const Account& a = accounts->front();
  EXPECT_EQ(a.id, "local");
  EXPECT_EQ(a.kind, "local");
  EXPECT_EQ(a.name, "");
  // An empty JSON object and not null, so that keys can be looked up in it.
  EXPECT_EQ(a.config, nlohmann::json::object());
  EXPECT_EQ(a.position, 1000);
  EXPECT_FALSE(a.last_sync);

  auto calendars = store().calendars();
  ASSERT_TRUE(calendars);
  ASSERT_EQ(calendars->size(), 1u);
  const Calendar& c = calendars->front();
  EXPECT_EQ(c.id, "local:personal");
  EXPECT_EQ(c.account_id, "local");
  EXPECT_EQ(c.remote_id, "personal");
  EXPECT_EQ(c.ink, "verde");
  EXPECT_TRUE(c.enabled);
  EXPECT_TRUE(c.is_default);
  EXPECT_FALSE(c.readonly);
  EXPECT_FALSE(c.color);
}

// Opening adds the local rows only where they are missing. Both rows are changed and then compared
// whole after the reopening, so a default written over a name or an ink would show.
TEST_F(EngineTest, ReopeningLeavesTheLocalRowsAsTheyWere) {
  Calendar renamed = *store().calendar("local:personal").value();
  renamed.name = "Casa";
  renamed.ink = "rojo";
  ASSERT_TRUE(store().put_calendar(renamed));
  Account local = *store().account("local").value();
  local.name = "Yo";
  ASSERT_TRUE(store().put_account(local));

  open_engine();
  EXPECT_EQ(*store().calendar("local:personal").value(), renamed);
  EXPECT_EQ(*store().account("local").value(), local);
  EXPECT_EQ(store().calendars()->size(), 1u);
}

// The fallbacks of default_calendar and trash_restore name local:personal:
// an account `local` left without it gets it back at the next opening.
TEST_F(EngineTest, ReopeningRestoresAMissingLocalCalendar) {
  // Only the calendar goes and the account stays, so the engine has to check for each of the two
  // rows separately instead of taking the account as proof of both.
  ASSERT_TRUE(store().delete_calendar("local:personal"));
  open_engine();
  auto c = store().calendar("local:personal");
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->ink, "verde");
  EXPECT_TRUE((*c)->is_default);
  EXPECT_EQ(store().accounts()->size(), 1u);
}

// One call returns the calendar and the account that owns it; an unknown id is an error with the
// id in its text, not an empty result.
TEST_F(EngineTest, CalendarComesWithItsAccount) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  auto found = engine().calendar("dav:1");
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(found->calendar.id, "dav:1");
  EXPECT_EQ(found->account.id, "dav");

  auto missing = engine().calendar("nada:1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "calendario nada:1 no existe");
}

// The choice and the fallback follow different rules. A chosen calendar has to exist and be
// writable, but may be disabled; the fallback looks for one that is both writable and enabled, and
// prefers the synchronised account to the local calendar.
TEST_F(EngineTest, DefaultCalendar) {
  add_account("dav", "caldav");
  Calendar off = add_calendar("dav:off", "dav");
  // Stored again once changed, as the row is already in the store. The calendar precedes dav:work,
  // so a fallback that overlooked the flag could pick it.
  off.enabled = false;
  ASSERT_TRUE(store().put_calendar(off));
  add_calendar("dav:ro", "dav", /*readonly=*/true);
  add_calendar("dav:work", "dav");

  struct Case {
    const char* name;
    std::optional<std::string> setting;
    const char* expected;
  };
  const Case cases[] = {
      {"no setting: the synchronised account first", std::nullopt, "dav:work"},
      {"a disabled but writable choice stands", "dav:off", "dav:off"},
      {"a read-only choice falls back", "dav:ro", "dav:work"},
      {"an unknown choice falls back", "dav:gone", "dav:work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().set_setting("default_calendar", c.setting.value_or("")));
    auto chosen = engine().default_calendar();
    ASSERT_TRUE(chosen) << chosen.error().full_text();
    EXPECT_EQ(*chosen, c.expected);
  }

  // Nothing writable and enabled anywhere: the built-in calendar all the same.
  for (const char* id : {"dav:work", "local:personal"}) {
    Calendar c = *store().calendar(id).value();
    c.enabled = false;
    ASSERT_TRUE(store().put_calendar(c));
  }
  // A choice that cannot stand, so the result comes from the last fallback, which returns
  // local:personal even though it is disabled.
  ASSERT_TRUE(store().set_setting("default_calendar", "dav:ro"));
  EXPECT_EQ(engine().default_calendar().value(), "local:personal");
}

// The cases fit one rule: take the least used ink, and among equals the first one met going round
// the palette from `from`. With ten calendars azul is used twice and the others once, so indigo
// wins. From 11 the walk starts at 11 mod 9 = 2, verde; verde and ambar are used, so it gives
// rojo.
TEST_F(EngineTest, NextInk) {
  struct Case {
    const char* name;
    std::vector<std::string> inks;  // of the calendars besides local:personal (verde)
    const char* expected;
    std::size_t from = 0;
  };
  // With the verde of local:personal these make all nine inks, each used once. The repeated azul
  // below then makes azul the most used.
  const std::vector<std::string> eight = {"azul", "indigo", "ambar", "rojo", "magenta", "naranja", "marron", "gris"};
  std::vector<std::string> nine = eight;
  nine.push_back("azul");
  const Case cases[] = {
      {"only the local calendar", {}, "azul"},
      {"azul and verde used", {"azul"}, "indigo"},
      {"all nine used by nine calendars", eight, "azul"},
      {"all nine used by ten calendars", nine, "indigo"},
      {"from verde, which is used", {}, "ambar", 2},
      {"from gris, used, round to azul", {"gris"}, "azul", 8},
      {"from past the end", {"ambar"}, "rojo", 11},
      {"from verde, all nine used by nine calendars", eight, "verde", 2},
  };
  add_account("dav", "caldav");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto existing = store().calendars();
    ASSERT_TRUE(existing);
    // Clears the calendars of the previous case; local:personal stays, so verde counts as used
    // once in each case. The loop runs over a list already read, so deleting rows does not disturb
    // it.
    for (const Calendar& cal : *existing) {
      if (cal.account_id == "dav") {
        ASSERT_TRUE(store().delete_calendar(cal.id));
      }
    }
    // The ids dav:0, dav:1 and so on come free again through the clearing above.
    for (std::size_t i = 0; i < c.inks.size(); ++i) add_calendar("dav:" + std::to_string(i), "dav", false, c.inks[i]);
    EXPECT_EQ(engine().next_ink(c.from).value(), c.expected);
  }
}

// Without calendars every ink is equally unused, so the walk stops at its first step.
TEST_F(EngineTest, NextInkWithNoCalendarsIsAzul) {
  ASSERT_TRUE(store().delete_calendar("local:personal"));
  EXPECT_EQ(engine().next_ink().value(), "azul");
}

// Asking twice for one account has to give the same lock, or two operations on it would not wait
// for each other. Another account gets its own, so they do not hold each other up.
TEST_F(EngineTest, AccountLockIsOnePerAccount) {
  auto a = engine().account_lock("dav");
  EXPECT_EQ(engine().account_lock("dav"), a);
  EXPECT_NE(engine().account_lock("google-1"), a);
}

// Three outcomes are kept apart: a provider, success with a null pointer for the local account,
// and an error. Of the errors, one is for a kind the engine does not know and the other for a
// known kind that has no provider.
TEST_F(EngineTest, ProviderForAccountKinds) {
  struct Case {
    const char* name;
    const char* kind;
    const char* error;  // nullptr: a provider (or none for local)
  };
  const Case cases[] = {
      {"local: no provider", "local", nullptr},
      {"caldav", "caldav", nullptr},
      {"fastmail is served as CalDAV", "fastmail", nullptr},
      {"google", "google", nullptr},
      {"microsoft", "microsoft", nullptr},
      {"unknown kind", "exchange", "tipo de cuenta desconocido: exchange"},
      {"known kind no provider serves yet", "icloud", "esta compilación no tiene proveedor para icloud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a;
    a.id = std::string("acc-") + c.kind;
    a.kind = c.kind;
    auto p = engine().provider_for(a);
    if (c.error) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().full_text(), c.error);
      continue;
    }
    ASSERT_TRUE(p) << p.error().full_text();
    if (std::string(c.kind) == "local") {
      // Success does not promise a provider: callers have to check the pointer as well as the
      // result.
      EXPECT_EQ(*p, nullptr);
    } else {
      ASSERT_NE(*p, nullptr);
      // The provider has to agree with what the engine derives from the account's kind, whether or
      // not that kind uses OAuth.
      EXPECT_EQ((*p)->oauth_service(), oauth_service(a));
    }
  }
}

// The missing configuration is noticed before the factory is called, as the empty list of Google
// builds shows.
TEST_F(EngineTest, ProviderForOAuthKindWithoutConfiguration) {
  open_engine(/*with_oauth=*/false);
  for (const char* kind : {"google", "microsoft"}) {
    Account a;
    a.id = "x";
    a.kind = kind;
    auto p = engine().provider_for(a);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().full_text(), fmt::format("esta compilación no tiene cliente OAuth para {}", kind));
  }
  EXPECT_TRUE(google_->builds().empty());
}

// CalDAV gets address, user and password; Google gets the OAuth settings, the name of the vault
// entry for its token, and the account's email. The fakes record what they were given, in the
// order of the calls.
TEST_F(EngineTest, ProviderForHandsTheFactoryWhatTheKindNeeds) {
  // Secrets lie in the vault under the account's id, as in "acc/dav/password", and not in the
  // account's row.
  ASSERT_TRUE(engine().vault()->set("acc/dav/password", "s3creto"));
  Account dav = add_account("dav", "caldav", {{"url", "https://dav.example/"}, {"user", "ana"}}, "ana@example.org");
  // A number where a text belongs, and no password in the vault: neither stops the provider from
  // being built.
  Account bare = add_account("bare", "caldav", {{"url", 7}});
  Account g = add_account("g1", "google", {{"user", "x"}}, "ana@gmail.example");
  ASSERT_TRUE(engine().provider_for(dav));
  ASSERT_TRUE(engine().provider_for(bare));
  ASSERT_TRUE(engine().provider_for(g));

  auto dav_builds = caldav_->builds();
  ASSERT_EQ(dav_builds.size(), 2u);
  EXPECT_EQ(dav_builds[0].url, "https://dav.example/");
  // The user comes from the configuration and not from the account's email, which is a different
  // text here.
  EXPECT_EQ(dav_builds[0].user, "ana");
  EXPECT_EQ(dav_builds[0].password, "s3creto");
  EXPECT_FALSE(dav_builds[0].oauth);
  EXPECT_EQ(dav_builds[1].url, "");       // not a text
  EXPECT_EQ(dav_builds[1].password, "");  // no entry: the empty password

  auto google_builds = google_->builds();
  ASSERT_EQ(google_builds.size(), 1u);
  ASSERT_TRUE(google_builds[0].oauth);
  EXPECT_EQ(google_builds[0].oauth->config.client_id, "google-client");
  EXPECT_EQ(google_builds[0].oauth->token_entry, "acc/g1/oauth");
  EXPECT_EQ(google_builds[0].email, "ana@gmail.example");
  EXPECT_EQ(google_builds[0].password, "");
}

// The factory's error reaches the caller with its text unchanged.
TEST_F(EngineTest, ProviderConstructionErrorIsReturned) {
  caldav_->fail_construction(CoreError::message("dirección inservible"));
  auto p = engine().provider_for(add_account("dav", "caldav"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().full_text(), "dirección inservible");
}

TEST_F(EngineTest, MyIdentities) {
  add_account("dav", "caldav", {{"user", "ana@example.org"}}, "Ana@Example.ORG");
  add_account("g1", "google", {{"user", "not-an-address"}}, "ÉLODIE@Correo.example");
  add_account("ics", "ics", {{"user", 5}}, "");
  ASSERT_TRUE(store().set_setting("identities", " Bea@Work.example ,,  nombre\nbea@work.example zed@z.example"));
  EXPECT_EQ(engine().my_identities().value(),
            (std::vector<std::string>{"ana@example.org", "bea@work.example", "zed@z.example", "élodie@correo.example"}));
}

// A store that cannot be read is a failure, never an empty answer that
// looks true: no addresses would hide every invitation, and an ink chosen
// blind would repeat one already in use.
TEST_F(EngineTest, UnreadableRowsFailInsteadOfLookingEmpty) {
  // Renaming the table makes reads of it fail while the database itself stays open, which imitates
  // an unreadable store.
  sql("ALTER TABLE accounts RENAME TO accounts_gone");
  EXPECT_FALSE(engine().my_identities());
  EXPECT_FALSE(engine().invitations(false));
  const tz::Instant from(std::chrono::seconds(1'767'225'600));  // 2026-01-01
  EXPECT_FALSE(engine().instances(from, from + std::chrono::days(7)));
  // The accounts come back before the calendars go, so the failure of next_ink can only be due to
  // the calendars.
  sql("ALTER TABLE accounts_gone RENAME TO accounts; ALTER TABLE calendars RENAME TO calendars_gone");
  EXPECT_FALSE(engine().next_ink());
}

// Removal takes everything that hangs on the account: its row, its calendars, the pushes still
// queued for them and its secrets.
TEST_F(EngineTest, RemoveAccount) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  stored("dav:1", "/a.ics", event_ics("a", "A"), "e1");
  ASSERT_TRUE(store().queue_outbox("dav:1", "/a.ics", OutboxOp::put, "e1"));
  ASSERT_TRUE(engine().vault()->set("acc/dav/password", "p"));
  // This id begins with the one being removed. Secrets have to be matched by "acc/dav/", with the
  // final slash; by "acc/dav" alone the removal would take this password as well.
  ASSERT_TRUE(engine().vault()->set("acc/dav2/password", "q"));

  ASSERT_TRUE(engine().remove_account("dav"));
  EXPECT_FALSE(store().account("dav").value());
  EXPECT_FALSE(store().calendar("dav:1").value());
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(engine().vault()->get("acc/dav/password"));
  EXPECT_EQ(engine().vault()->get("acc/dav2/password"), "q");

  // Removing an account that does not exist succeeds, so a repeated removal does no harm; only the
  // built-in one is refused.
  EXPECT_TRUE(engine().remove_account("nobody"));
  auto refused = engine().remove_account("local");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "el calendario local no se borra");
  EXPECT_TRUE(store().account("local").value());
}

// A keyring that does not answer cannot take the secrets out: the account
// stays, whole, for a removal once the vault opens, rather than go and
// leave its password in vault.bin for good.
TEST_F(EngineTest, RemovingAnAccountWhileTheVaultIsLockedKeepsItWhole) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  stored("dav:1", "/r/1.ics", event_ics("u1", "Uno"), "e1");
  // Written while the vault still opens, so that there is a secret which the removal would have to
  // take out.
  ASSERT_TRUE(engine().vault()->set("acc/dav/password", "p"));
  open_with_locked_vault();
  // An ASSERT inside a helper leaves only the helper, so the test has to stop by itself if the
  // reopening failed.
  ASSERT_FALSE(HasFatalFailure());
  // Read after the reopening, so the comparison at the end covers the removal alone.
  const std::string vault_before = read_text(dir_ / "vault.bin");

  auto removed = engine().remove_account("dav");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().full_text(), "la bóveda está bloqueada: el llavero del sistema no responde");
  // Account, calendar and object are all still there, so the secrets have to be dealt with before
  // any row is deleted; the other order would leave an account half removed.
  EXPECT_TRUE(store().account("dav").value());
  EXPECT_TRUE(store().calendar("dav:1").value());
  EXPECT_TRUE(object("dav:1", "/r/1.ics"));
  EXPECT_EQ(read_text(dir_ / "vault.bin"), vault_before);
}

// A new password makes the old error out of date, so it is cleared at once without waiting for the
// next sync.
TEST_F(EngineTest, SetPasswordStoresItAndClearsTheLastError) {
  add_account("dav", "caldav");
  ASSERT_TRUE(store().set_sync_result("dav", 1'700'000'000, std::nullopt));
  // The second call gives an error and no time, and the time set by the first one stays. The row
  // then holds both, which lets the test show that only the error is cleared.
  ASSERT_TRUE(store().set_sync_result("dav", std::nullopt, "auth"));

  ASSERT_TRUE(engine().set_password("dav", "nueva"));
  EXPECT_EQ(engine().vault()->get("acc/dav/password"), "nueva");
  Account a = *store().account("dav").value();
  EXPECT_FALSE(a.last_error);
  EXPECT_EQ(a.last_sync, 1'700'000'000);
}

// The change is a function that receives the stored text and returns the rows to write. Reading
// and writing are thus one step of the engine, and the caller does not build on a text it read
// earlier.
TEST_F(EngineTest, ChangeSettingWritesWhatTheChangeMakesOfTheStoredText) {
  // Two layers: the read succeeds, and the optional inside it is empty because the setting was
  // never written.
  ASSERT_TRUE(engine().setting("ui").has_value());
  EXPECT_FALSE(*engine().setting("ui"));

  // Unset: the change is handed nullopt; both rows are written together.
  auto first = engine().change_setting("ui", [](const std::optional<std::string>& stored) -> Result<Engine::SettingRows> {
    EXPECT_FALSE(stored);
    return Engine::SettingRows{{"ui", "uno"}, {"mirror", "espejo"}};
  });
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(engine().setting("ui").value(), "uno");
  EXPECT_EQ(engine().setting("mirror").value(), "espejo");

  // The next change builds on the stored text.
  ASSERT_TRUE(engine().change_setting("ui", [](const std::optional<std::string>& stored) -> Result<Engine::SettingRows> {
    return Engine::SettingRows{{"ui", stored.value_or("") + "+dos"}};
  }));
  EXPECT_EQ(engine().setting("ui").value(), "uno+dos");

  // A failing change writes nothing and its error comes back.
  auto refused = engine().change_setting("ui", [](const std::optional<std::string>&) -> Result<Engine::SettingRows> {
    return tl::unexpected(CoreError::message("no se puede"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "no se puede");
  EXPECT_EQ(engine().setting("ui").value(), "uno+dos");
}

// In a CalDAV account an object is a whole series in itself, so another object with the same UID
// is not merged in, not even when it holds an override.
TEST_F(EngineTest, LoadObjectOfACalDavAccountIsItsOwnDocument) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  StoredObject own = stored("dav:1", "/a.ics", event_ics("same", "Mine"));
  stored("dav:1", "/b.ics", event_ics("same", "Other", "20240302T090000Z", "RECURRENCE-ID:20240302T090000Z"));
  auto doc = engine().load_object(own);
  ASSERT_TRUE(doc) << doc.error().full_text();
  EXPECT_EQ(*doc, parse(own.ics));
}

// In a Google account a series is spread over objects that share a UID, and loading the master
// joins them. The search stays within the object's own calendar: the override in g1:2 has the same
// UID and is left out.
TEST_F(EngineTest, LoadObjectOfAGoogleAccountGathersTheSeries) {
  add_account("g1", "google");
  add_calendar("g1:1", "g1");
  add_calendar("g1:2", "g1");
  StoredObject master = stored("g1:1", "m", event_ics("s", "Master", "20240301T090000Z", "RRULE:FREQ=DAILY"));
  stored("g1:1", "o", event_ics("s", "Moved", "20240302T100000Z", "RECURRENCE-ID:20240302T090000Z"));
  stored("g1:2", "x", event_ics("s", "Elsewhere", "20240303T100000Z", "RECURRENCE-ID:20240303T090000Z"));

  auto doc = engine().load_object(master);
  ASSERT_TRUE(doc) << doc.error().full_text();
  // The master comes first and then its override, both in the joined document and in the list of
  // objects below.
  ASSERT_EQ(doc->events.size(), 2u);
  EXPECT_EQ(doc->events[0].summary, "Master");
  EXPECT_EQ(doc->events[1].summary, "Moved");

  auto series = engine().series_objects(master, *store().account("g1").value());
  ASSERT_TRUE(series);
  std::vector<std::string> ids;
  for (const auto& o : *series) ids.push_back(o.remote_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m", "o"}));
}

// Both objects are changed only in memory while their stored rows stay good, so the errors show
// that load_object works from the object it is given.
TEST_F(EngineTest, LoadObjectErrors) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  StoredObject unreadable = stored("dav:1", "/a.ics", event_ics("a", "A"));
  // The text breaks off inside the event, without either END line.
  unreadable.ics = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n";
  EXPECT_FALSE(engine().load_object(unreadable));

  StoredObject orphan = stored("dav:1", "/b.ics", event_ics("b", "B"));
  // The account decides how an object is loaded and is reached through the calendar, so an unknown
  // calendar is an error even though the text itself can be parsed.
  orphan.calendar_id = "gone:1";
  auto missing = engine().load_object(orphan);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "calendario gone:1 no existe");
}

// The counterpart of the Google case: in a CalDAV account a shared UID does not make a series, so
// the list holds just the object given and b.ics stays out.
TEST_F(EngineTest, SeriesObjectsOfOtherAccountsIsTheObjectAlone) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  StoredObject a = stored("dav:1", "/a.ics", event_ics("same", "A"));
  stored("dav:1", "/b.ics", event_ics("same", "B"));
  auto series = engine().series_objects(a, *store().account("dav").value());
  ASSERT_TRUE(series);
  EXPECT_EQ(*series, std::vector<StoredObject>{a});
}

}  // namespace
