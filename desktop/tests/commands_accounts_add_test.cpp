// The account-adding commands against a real Radicale server, iCalendar
// feeds and web pages served on 127.0.0.1, and a port nobody listens on.
#include <fstream>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "dav_server.h"
#include "http_stand_in.h"
#include "vault/secrets.h"

namespace {

using commands_test::CommandsTest;
using nlohmann::json;

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A password no error text, answer or account row may ever show.
constexpr const char* kPassword = " s3cret Pw ";

// The value of X-WR-CALNAME, "Festivos", is the name an account takes when the user gives only
// blanks.
constexpr const char* kFeed =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nX-WR-CALNAME:Festivos\r\n"
    "BEGIN:VEVENT\r\nUID:f1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:20240501\r\n"
    "SUMMARY:Fiesta\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Radicale with the user "ana" (one event calendar, "Work") and the user
// "tareas", whose only collection holds tasks; plus a stand-in that serves
// a web page, a feed and a feed behind a login.
class AddAccountTest : public CommandsTest {
 protected:
  // The store and the users file are written before the process starts, so both exist at the paths
  // it is launched with.
  void SetUp() override {
    CommandsTest::SetUp();
    // Radicale keeps its collections under "collection-root", with one directory for each user
    // name. That is why "ana" and "tareas" below must match the logins in the users file.
    const auto root = server_dir_.path() / "store" / "collection-root";
    // The props file turns the directory into a collection. Its display name, "Work", is the
    // calendar name the tests expect after discovery.
    write_file(root / "ana" / "work" / ".Radicale.props",
               R"({"tag": "VCALENDAR", "D:displayname": "Work", "C:supported-calendar-component-set": "VEVENT"})");
    write_file(root / "ana" / "work" / "e1.ics",
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:e1\r\n"
               "DTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\nDTEND:20240102T110000Z\r\n"
               "SUMMARY:Reunión\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // This collection accepts only VTODO, so the login for "tareas" succeeds but finds nothing
    // that can hold events, which gives the no_calendars case.
    write_file(root / "tareas" / "todo" / ".Radicale.props",
               R"({"tag": "VCALENDAR", "C:supported-calendar-component-set": "VTODO"})");
    // The blanks around ana's password go into the file as they are, so the server holds the same
    // untrimmed text that the vault is later expected to hold.
    write_file(server_dir_.path() / "users", std::string("ana:") + kPassword + "\ntareas:x\n");
    // The port is chosen before the launch because the same number goes into the command line and
    // into the DavServer.
    const int port = DavServer::free_port();
    const auto dir = server_dir_.path();
    // Radicale logs "Listening on" at info level, so the logging level set here has to let through
    // the line named in the last argument.
    radicale_ = std::make_unique<DavServer>(
        std::vector<std::string>{"radicale", "--server-hosts", "127.0.0.1:" + std::to_string(port),
                                 "--storage-filesystem-folder", (dir / "store").string(), "--auth-type", "htpasswd",
                                 "--auth-htpasswd-filename", (dir / "users").string(), "--auth-htpasswd-encryption",
                                 "plain", "--rights-type", "owner_only", "--logging-level", "info"},
        port, "Listening on");
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start
    // shows its log instead of a row of unrelated failures.
    ASSERT_TRUE(radicale_->ready()) << radicale_->log();

    // A working server that answers 200 with HTML: reachable, yet neither CalDAV nor a calendar.
    // Both failure tables use it.
    web_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Hola</title><p>Una página.</p>", "text/html");
    });
    web_.server().Get("/feed.ics", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFeed, "text/calendar");
    });
    web_.server().Get("/private.ics", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  }

  json caldav(const std::string& url, const std::string& user, const std::string& password,
              const std::string& name = "") {
    return {{"kind", "caldav"}, {"url", url}, {"user", user}, {"password", password}, {"name", name}};
  }
  // Tests compare this with a count taken before the calls, not with zero, so rows that were
  // already there do not matter.
  std::size_t account_count() { return engine().store().accounts()->size(); }
  // Lets a test skip itself in a build whose registry lacks the provider it depends on.
  static bool has_provider(const char* kind) { return provider::builtin_registry().find(kind) != nullptr; }

  // Declared before the server because members are destroyed in reverse order: the directory
  // outlives the DavServer that was given paths inside it.
  TempDir server_dir_;
  std::unique_ptr<DavServer> radicale_;
  StandIn web_;
};

TEST_F(AddAccountTest, EachFailureOfACalDavServerHasItsKindAndLeavesNoAccount) {
  struct Case {
    const char* name;
    std::string url, user, password, kind;
  };
  // The port is picked but no server is started on it, so a connection finds no listener.
  const std::string closed = "http://127.0.0.1:" + std::to_string(DavServer::free_port()) + "/";
  const Case cases[] = {
      {"wrong password", radicale_->base() + "/", "ana", "nope", "auth|credenciales rechazadas: 401"},
      {"nobody listens", closed, "ana", kPassword, "offline|"},
      {"a web page", web_.base() + "/", "ana", kPassword, "not_caldav|"},
      {"tasks only", radicale_->base() + "/", "tareas", "x", "no_calendars|no_calendars"},
      {"unusable address", "http://exa mple.org/", "ana", kPassword, "other|"},
  };
  const std::size_t before = account_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = call("add_caldav", caldav(c.url, c.user, c.password));
    ASSERT_FALSE(out.ok());
    // Only the prefix counts. "offline|" accepts whatever detail follows, while
    // "no_calendars|no_calendars" also fixes the start of the detail.
    EXPECT_TRUE(out.error().starts_with(c.kind)) << out.error();
    // Searching for the middle of the password also catches a form whose blanks were trimmed or
    // percent-encoded.
    EXPECT_EQ(out.error().find("s3cret"), std::string::npos) << out.error();
  }
  EXPECT_EQ(account_count(), before);
  // A refused account must not be announced to the page either.
  EXPECT_TRUE(calls().empty());
}

// The address, the user and the name all arrive with stray blanks, and the address lacks its final
// slash. The stored row must have the blanks removed and the slash added.
TEST_F(AddAccountTest, ACalDavAccountIsStoredAnnouncedAndSynchronisedOnce) {
  const auto out = call("add_caldav", caldav("  " + radicale_->base() + "/ana  ", " ana ", kPassword, "  "));
  ASSERT_TRUE(out.ok()) << out.error();
  const json account = out.value()["account"];
  EXPECT_EQ(account["kind"], "caldav");
  EXPECT_EQ(account["name"], "ana");  // a blank name: the trimmed user
  EXPECT_EQ(account["email"], "");    // no "@" in the user name
  // Comparing the whole object also proves that no password entry sits beside the address and the
  // user.
  EXPECT_EQ(account["config"], (json{{"url", radicale_->base() + "/ana/"}, {"user", "ana"}}));
  EXPECT_EQ(out.value()["report"]["accountId"], account["id"]);
  EXPECT_EQ(out.value().dump().find("s3cret"), std::string::npos);

  // The password exactly as typed, blanks included, and only in the vault.
  const std::string id = account["id"];
  auto stored = engine().vault()->get(secrets::account_key(id, "password"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kPassword);

  auto calendars = engine().store().calendars();
  ASSERT_TRUE(calendars);
  std::vector<std::string> names;
  for (const Calendar& c : *calendars)
    if (c.account_id == id) names.push_back(c.name);
  // Filtering by account leaves out calendars that belong to others, such as the local one.
  EXPECT_EQ(names, std::vector<std::string>{"Work"});

  // The account event comes first, then the usual local-change sequence. Comparing the whole list
  // makes a second announcement fail the test.
  std::vector<std::string> want = {R"(emit changed {"why":"account"})"};
  want.insert(want.end(), commands_test::kLocalChange.begin(), commands_test::kLocalChange.end());
  EXPECT_EQ(calls(), want);
}

// A user and password typed inside the address become the account's own;
// the stored address, the answer and the calendars' ids carry neither.
TEST_F(AddAccountTest, CredentialsTypedInTheAddressGoToTheAccountAndTheVault) {
  const std::string base = radicale_->base();  // "http://127.0.0.1:{port}"
  const std::string typed = "http://ana:%20s3cret%20Pw%20@" + base.substr(7) + "/ana";
  const auto out = call("add_caldav", caldav(typed, "", ""));
  ASSERT_TRUE(out.ok()) << out.error();
  const json account = out.value()["account"];
  EXPECT_EQ(account["config"], (json{{"url", base + "/ana/"}, {"user", "ana"}}));
  EXPECT_EQ(account["name"], "ana");
  EXPECT_EQ(out.value().dump().find("s3cret"), std::string::npos);

  const std::string id = account["id"];
  auto stored = engine().vault()->get(secrets::account_key(id, "password"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kPassword);
  auto accounts = engine().store().accounts();
  ASSERT_TRUE(accounts);
  for (const Account& a : *accounts) EXPECT_EQ(a.config.dump().find("s3cret"), std::string::npos);
  auto calendars = engine().store().calendars();
  ASSERT_TRUE(calendars);
  std::size_t own = 0;
  for (const Calendar& c : *calendars) {
    if (c.account_id != id) continue;
    ++own;
    EXPECT_EQ(c.remote_id.find("s3cret"), std::string::npos) << c.remote_id;
  }
  // Without this count, the loop above would pass even if no calendar had been stored for the
  // account.
  EXPECT_EQ(own, 1u);
}

TEST_F(AddAccountTest, TheFirstSynchronisationOfACalDavAccountPullsItsEvents) {
  if (!has_provider("caldav")) GTEST_SKIP() << "this build registers no provider for the kind caldav";
  // The address is the server root, not ana's own path, so the calendar has to be found from
  // there.
  const auto out = call("add_caldav", caldav(radicale_->base() + "/", "ana", kPassword, "Trabajo"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["report"]["error"], nullptr) << out.value().dump();
  // The one event is e1.ics, written in SetUp.
  EXPECT_EQ(out.value()["report"]["pulled"], 1);
  EXPECT_EQ(out.value()["account"]["name"], "Trabajo");
  EXPECT_NE(out.value()["account"]["lastSync"], nullptr);
}

TEST_F(AddAccountTest, EachFailureOfASubscriptionHasItsKindAndLeavesNoAccount) {
  if (!has_provider("ics")) GTEST_SKIP() << "this build registers no provider for the kind ics";
  const std::string closed = "http://127.0.0.1:" + std::to_string(DavServer::free_port()) + "/x.ics";
  const std::pair<std::string, std::string> cases[] = {
      {web_.base() + "/", "not_calendar|no es un calendario"},
      {closed, "offline|"},
      {web_.base() + "/private.ics", "auth|"},
      {web_.base() + "/missing.ics", "other|GET 404"},
  };
  const std::size_t before = account_count();
  for (const auto& [url, kind] : cases) {
    SCOPED_TRACE(url);
    const auto out = call("add_ics", {{"url", url}, {"name", ""}});
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().starts_with(kind)) << out.error();
  }
  EXPECT_EQ(account_count(), before);
}

TEST_F(AddAccountTest, ASubscriptionIsNamedAfterTheFeedOrTheGivenName) {
  if (!has_provider("ics")) GTEST_SKIP() << "this build registers no provider for the kind ics";
  // Blanks alone fall back to the feed's name, and " Fiestas " is trimmed. Both rounds add the
  // same address, so a second subscription to one feed must succeed as well.
  for (const auto& [given, want] : {std::pair<std::string, std::string>{" ", "Festivos"}, {" Fiestas ", "Fiestas"}}) {
    SCOPED_TRACE(want);
    const auto out = call("add_ics", {{"url", "  " + web_.base() + "/feed.ics"}, {"name", given}});
    ASSERT_TRUE(out.ok()) << out.error();
    const json account = out.value()["account"];
    EXPECT_EQ(account["kind"], "ics");
    EXPECT_EQ(account["name"], want);
    EXPECT_EQ(account["config"], (json{{"url", web_.base() + "/feed.ics"}}));
    EXPECT_EQ(out.value()["report"]["error"], nullptr);
    const auto calendars = engine().store().calendars();  // kept: the loop reads into it
    ASSERT_TRUE(calendars);
    for (const Calendar& c : *calendars) {
      if (c.account_id != account["id"]) continue;
      // The calendar takes the same name as its account, and a subscription cannot be written to.
      EXPECT_EQ(c.name, want);
      EXPECT_TRUE(c.readonly);
    }
  }
}

}  // namespace
