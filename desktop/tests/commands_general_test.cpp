// The application and account commands driven as the page drives them,
// over a real engine, store and vault; the asynchronous ones also through
// the real runtime, answering on the main context.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "commands/app_commands.h"
#include "commands/runtime.h"
#include "commands_fixture.h"
#include "env_scope.h"
#include "vault/secrets.h"

namespace {

using commands_test::CommandsTest;
using commands_test::kLocalChange;
using nlohmann::json;

// LANGUAGE is split at colons and read before LC_ALL and LANG. Each entry loses its charset and
// gets a hyphen for the underscore, while empty entries, C, POSIX and repeats are dropped. So
// "fr.UTF-8::C" with LANG "fr" yields just "fr", and LC_ALL "POSIX" does not keep
// "de_DE.ISO-8859-1" in LANG from giving "de-DE".
TEST(SystemLangs, FromTheLocaleVariablesInOrder) {
  struct Case {
    const char *language, *lc_all, *lang;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"es_ES:en", nullptr, "es_ES.UTF-8", {"es-ES", "en"}},
      {nullptr, nullptr, "C.UTF-8", {}},
      {"pt_BR:pt", nullptr, nullptr, {"pt-BR", "pt"}},
      {"", "POSIX", "de_DE.ISO-8859-1", {"de-DE"}},
      {"fr.UTF-8::C", nullptr, "fr", {"fr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "-");
    EnvScope env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    // Cleared in each case, so the locale of the machine running the tests cannot add an entry to
    // the expected list.
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", c.lang);
    EXPECT_EQ(commands::app::system_langs(), c.expected);
  }
}

TEST_F(CommandsTest, AppInfoTellsThePageItsEnvironment) {
  EnvScope env;
  env.set("ZENTCAL_FAKE_NOW", "2026-01-05T09:00:00Z");
  env.set("LANGUAGE", "pt_BR:pt");
  auto out = call("app_info");
  ASSERT_TRUE(out.ok()) << out.error();
  const json info = out.value();
  EXPECT_EQ(info["version"], "0.1.11");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["fakeNow"], "2026-01-05T09:00:00Z");
  EXPECT_EQ(info["tz"], "UTC");
  EXPECT_EQ(info["oauth"], (json{{"google", false}, {"microsoft", false}}));
  EXPECT_EQ(info["vaultLocked"], false);
  EXPECT_EQ(info["customTitlebar"], false);
  EXPECT_EQ(info["dataDir"], dir_.path().string());
  // Only the first entry is checked, because the other locale variables are left as the machine
  // has them and may add more.
  EXPECT_EQ(info["systemLangs"][0], "pt-BR");
  // The nine keys checked above are the whole answer; a new key has to be added here too.
  EXPECT_EQ(info.size(), 9u);

  // An empty variable counts as no fake time, so the page gets null instead of an empty string.
  // The second half also shows that app_info reads the environment and the settings afresh on each
  // call.
  env.set("ZENTCAL_FAKE_NOW", "");
  ASSERT_TRUE(call("settings_set", {{"patch", {{"titlebar", "integrated"}}}}).ok());
  const json again = call("app_info").value();
  EXPECT_TRUE(again["fakeNow"].is_null());
  EXPECT_EQ(again["customTitlebar"], true);
}

// The patch is laid over the stored settings: the answer, the event and a later settings_get must
// all equal the earlier settings with just the theme replaced.
TEST_F(CommandsTest, SettingsSetMergesRefreshesAndAnnouncesTheWhole) {
  const json before = call("settings_get").value();
  EXPECT_EQ(before["theme"], "system");

  auto out = call("settings_set", {{"patch", {{"theme", "dark"}}}});
  ASSERT_TRUE(out.ok()) << out.error();
  json expected = before;
  expected["theme"] = "dark";
  EXPECT_EQ(out.value(), expected);
  // The agenda is refreshed before the event goes out, the reverse of a local change, and the sync
  // loop is not woken. The event carries the full settings, not the patch.
  EXPECT_EQ(calls(), (std::vector<std::string>{"agenda", "emit settings " + expected.dump()}));
  EXPECT_EQ(call("settings_get").value(), expected);

  // Anything but an object changes nothing, and is still saved and announced.
  calls().clear();
  auto list = call("settings_set", {{"patch", json::array({1})}});
  EXPECT_EQ(list.value(), expected);
  EXPECT_EQ(calls(), (std::vector<std::string>{"agenda", "emit settings " + expected.dump()}));

  EXPECT_EQ(call("settings_set").error(), "command settings_set missing required key patch");
}

// The scheme is matched exactly at the start of the address: upper case, a leading space or plain
// http is refused. Nothing after the scheme is required, as the bare "mailto:" shows.
TEST_F(CommandsTest, OpenUrlHandsOnlyTheAllowedAddresses) {
  std::vector<std::string> opened;
  // The recorder's handle leaves this hook unset, so the test supplies its own. Each call passes
  // the fixture's context again, so replacing the hook later takes effect at once.
  ctx_.app.open_uri = [&opened](const std::string& uri) -> Result<void> {
    opened.push_back(uri);
    return {};
  };
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/a?b=1", true}, {"mailto:", true},
      {"mailto:ana@example.org", true},    {"zenttalk:room/42", true},
      {"http://example.org", false},       {"HTTPS://example.org", false},
      {"file:///etc/passwd", false},       {"javascript:alert(1)", false},
      {" https://example.org", false},     {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    auto out = call("open_url", {{"url", c.url}});
    if (c.allowed) {
      EXPECT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(opened, std::vector<std::string>{c.url});
    } else {
      // A refused address must never reach the hook, so both the error and the empty list are
      // checked.
      EXPECT_EQ(out.error(), "url no permitida");
      EXPECT_TRUE(opened.empty());
    }
  }
  // When the hook itself fails, its message reaches the page unchanged.
  ctx_.app.open_uri = [](const std::string&) -> Result<void> {
    return tl::unexpected(CoreError::message("no hay navegador"));
  };
  EXPECT_EQ(call("open_url", {{"url", "https://example.org"}}).error(), "no hay navegador");
}

class AccountCommands : public CommandsTest {
 protected:
  // A CalDAV account whose server is a closed port: its runs fail offline
  // at once, without a network.
  void add_caldav_account() {
    Account a;
    a.id = "caldav-1";
    a.kind = "caldav";
    a.name = "Trabajo";
    // The mixed case is deliberate: the accounts command must give this address back in lower case
    // among the user's own.
    a.email = "Ana@Example.org";
    a.config = {{"url", "http://127.0.0.1:9/dav/"}, {"user", "ana"}};
    a.position = 1;
    ASSERT_TRUE(engine().store().put_account(a));
    Calendar c;
    c.id = "caldav-1:0";
    c.account_id = a.id;
    c.remote_id = "/dav/cal/";
    c.name = "Trabajo";
    // Gives the calendar a sync state, so that a test can check that it is kept from the page.
    c.sync_state = {{"syncToken", "t1"}};
    ASSERT_TRUE(engine().store().put_calendar(c));
  }
};

TEST_F(AccountCommands, AccountsListsCalendarsWithTheirQueuedChanges) {
  add_caldav_account();
  // Three different object ids make three queued changes, which the accounts command must count
  // against this calendar and not the local one.
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(engine().store().queue_outbox("caldav-1:0", id, OutboxOp::put, std::nullopt));
  auto out = call("accounts");
  ASSERT_TRUE(out.ok()) << out.error();
  const json r = out.value();
  // Finds an entry by its id, so the checks do not depend on the order of the lists; an unknown id
  // gives null.
  const auto by_id = [](const json& list, const char* id) {
    for (const json& item : list)
      if (item["id"] == id) return item;
    return json();
  };
  ASSERT_EQ(r["accounts"].size(), 2u);
  EXPECT_EQ(by_id(r["accounts"], "caldav-1")["config"]["user"], "ana");
  EXPECT_EQ(by_id(r["accounts"], "local")["kind"], "local");
  ASSERT_EQ(r["calendars"].size(), 2u);
  EXPECT_EQ(by_id(r["calendars"], "local:personal")["pending"], 0);
  const json work = by_id(r["calendars"], "caldav-1:0");
  EXPECT_EQ(work["pending"], 3);
  EXPECT_FALSE(work.contains("syncState"));
  EXPECT_EQ(work["accountId"], "caldav-1");
  EXPECT_EQ(r["defaultCalendar"], "caldav-1:0");  // a synchronised calendar before the local one
  EXPECT_EQ(r["myEmails"], json::array({"ana@example.org"}));
  // Listing is a pure read: no event, agenda refresh or wake-up.
  EXPECT_TRUE(calls().empty());
}

// The refusal comes before any notification. A successful removal is announced as a local change
// and leaves the local account as the only one.
TEST_F(AccountCommands, RemoveAccountRefusesTheLocalOne) {
  add_caldav_account();
  EXPECT_EQ(call("remove_account", {{"id", "local"}}).error(), "el calendario local no se borra");
  EXPECT_TRUE(calls().empty());
  auto out = call("remove_account", {{"id", "caldav-1"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(calls(), kLocalChange);
  EXPECT_EQ(call("accounts").value()["accounts"].size(), 1u);
}

// A missing accountId and a null one both mean every account except the local one, so with no
// other account the report list is empty. Failures of a run travel inside its report, and the
// command itself still answers ok.
TEST_F(AccountCommands, SyncNowReportsEachAccountAndSaysSync) {
  const std::vector<std::string> sync_said = {R"(emit changed {"why":"sync"})", "agenda"};
  auto none = call("sync_now");  // key absent: every account but local
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value(), json::array());
  EXPECT_EQ(calls(), sync_said);

  add_caldav_account();
  calls().clear();
  auto all = call("sync_now", {{"accountId", nullptr}});
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all.value().size(), 1u);
  const json report = all.value()[0];
  EXPECT_EQ(report["accountId"], "caldav-1");
  EXPECT_FALSE(report["errorKind"].is_null());  // nothing listens there
  EXPECT_EQ(report.size(), 7u);
  EXPECT_EQ(calls(), sync_said);  // no `sync` event and no wake-up

  // An unknown id is not a command error either: it gets a report with zero counts and the reason.
  // The raw text is compared because the parsed json type sorts its keys and would hide a change
  // of order.
  auto one = call("sync_now", {{"accountId", "nadie"}});
  ASSERT_TRUE(one.ok());
  // The report keeps its own key order to the page.
  EXPECT_EQ(one.text, R"({"ok":true,"value":[{"accountId":"nadie","pushed":0,"pulled":0,"deleted":0,"conflicts":0,)"
                      R"("error":"cuenta nadie no existe","errorKind":"other"}]})");
  // Text that is not UTF-8 goes out replaced: the answer is never lost.
  auto odd = call("sync_now", {{"accountId", "nadie\xff"}});
  ASSERT_TRUE(odd.ok()) << odd.text;
  // The lone byte 0xFF becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(odd.value()[0]["accountId"], "nadie\xef\xbf\xbd");
}

// The password is stored even though the run that follows fails against the closed port. The
// command answers ok with that run's report, a single object rather than the list sync_now gives.
TEST_F(AccountCommands, SetPasswordStoresItAndReportsTheRun) {
  add_caldav_account();
  auto out = call("set_password", {{"id", "caldav-1"}, {"password", " s3cr3t "}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["accountId"], "caldav-1");
  EXPECT_FALSE(out.value()["error"].is_null());
  EXPECT_EQ(commands_test::keys(out.sent()),
            (std::vector<std::string>{"accountId", "pushed", "pulled", "deleted", "conflicts", "error", "errorKind"}));
  EXPECT_EQ(calls(), kLocalChange);
  // The spaces at both ends must survive, since trimming them would change the password. The vault
  // key is built from the account id.
  EXPECT_EQ(engine().vault()->get("acc/caldav-1/password"), " s3cr3t ");  // exactly as typed
  EXPECT_EQ(call("set_password", {{"id", "caldav-1"}}).error(),
            "command set_password missing required key password");
}

// The value tells whether the vault is still locked, so false is the good outcome.
TEST_F(AccountCommands, VaultRetryOnAnOpenVaultSaysUnlockedAndEmitsNothing) {
  auto out = call("vault_retry");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), false);
  EXPECT_TRUE(calls().empty());
}

// The asynchronous commands as the application runs them: a task on the
// runtime's threads, the answer handed back to the main context.
TEST_F(AccountCommands, AsynchronousCommandsAnswerThroughTheMainContext) {
  auto runtime = std::make_shared<commands::Runtime>(2);
  // The hook holds a plain pointer to a runtime local to this test, while the context belongs to
  // the fixture and outlives it. Nothing may be dispatched through the hook after the body ends.
  ctx_.app.spawn = [pool = runtime.get()](std::function<void()> task) { pool->spawn(std::move(task)); };
  // Stays null until the reply has run, which is what the loop below waits for. The reply runs on
  // this thread inside the main context iteration, so the slot needs no lock.
  auto answer = std::make_shared<json>();
  auto inv = commands_test::invocation("sync_now", json::object(), answer);
  ASSERT_TRUE(commands::dispatch(commands::command_table(), ctx_, inv));
  // The answer arrives as a source on the main context; wait for it there.
  while (answer->is_null()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(*answer, (json{{"ok", true}, {"value", json::array()}}));

  auto bad = std::make_shared<json>();
  auto refused = commands_test::invocation("respond", {{"inviteId", "x"}}, bad);
  // Dispatch returns true because the command name is known; the missing argument is reported
  // through the reply, not through the return value.
  ASSERT_TRUE(commands::dispatch(commands::command_table(), ctx_, refused));
  while (bad->is_null()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ((*bad)["error"], "command respond missing required key partstat");
}

// Three runs waiting for sync.lock, held by another process's stand-in,
// must not keep a short command from its answer: a long wait does not hold
// one of the runtime's three threads.
TEST_F(AccountCommands, LongWaitsLeaveTheRuntimeFreeForShortCommands) {
  // A flock belongs to the open file description, not the process, so this separate open blocks
  // the engine's own attempt just as another process would.
  const int held = ::open((dir_.path() / "sync.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  bool released = false;
  // Closing the descriptor drops the lock. The flag keeps a second call from closing a number that
  // may have been reused since.
  const auto release = [&] {
    if (!released) ::close(held);
    released = true;
  };

  // As many threads as waiting runs: if the runs took pool threads, none would be left for the
  // short command and its answer would not come.
  auto runtime = std::make_shared<commands::Runtime>(3);
  ctx_.app.spawn = [pool = runtime.get()](std::function<void()> task) { pool->spawn(std::move(task)); };
  ctx_.app.spawn_long = [pool = runtime.get()](std::function<void()> task) { pool->spawn_long(std::move(task)); };
  std::vector<std::shared_ptr<json>> runs;
  for (int i = 0; i < 3; ++i) {
    // Each run gets its own slot, so the test can tell that all three are still waiting and later
    // that all three have finished.
    runs.push_back(std::make_shared<json>());
    auto inv = commands_test::invocation("sync_now", {{"accountId", "local"}}, runs.back());
    ASSERT_TRUE(commands::dispatch(commands::command_table(), ctx_, inv));
  }
  auto quick = std::make_shared<json>();
  auto inv = commands_test::invocation("vault_retry", json::object(), quick);
  ASSERT_TRUE(commands::dispatch(commands::command_table(), ctx_, inv));

  // A generous bound, far below the 120 s a run waits for the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls without blocking, so the deadline is checked even when no source is ready. Both waits
  // share the one deadline, so together they get 60 seconds.
  const auto wait_for = [&](const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
  };
  EXPECT_TRUE(wait_for([&] { return !quick->is_null(); }));
  EXPECT_EQ(*quick, (json{{"ok", true}, {"value", false}}));
  for (const auto& run : runs) EXPECT_TRUE(run->is_null());  // still waiting for the lock

  // From here the runs can take the lock in turn, and their answers arrive through the same main
  // context.
  release();
  EXPECT_TRUE(wait_for([&] {
    return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return !r->is_null(); });
  }));
  // That text is what a run reports when it gives up on the lock; its absence shows that the runs
  // did not end by timing out.
  for (const auto& run : runs) EXPECT_NE((*run)["value"][0]["error"], "otra sincronización sigue en marcha");
}

}  // namespace
