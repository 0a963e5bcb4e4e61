// The browser sign-in: the pure pieces (addresses, page, identity), then
// whole sign-ins against the fake authorization server, with a test browser
// and an engine whose Google and Microsoft kinds are scripted fakes.
#include "engine/oauth_sign_in.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "engine_fixture.h"
#include "base/log.h"
#include "oauth_server.h"
#include "vault/secrets.h"
#include "test_browser.h"

namespace {

using oauth::CancelChannel;
using oauth_test::FakeAuthServer;
using oauth_test::TestBrowser;

TEST(SignInPieces, TheConsentAddressUsesAPlainDomainAsTenant) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    const char* tenant;
  };
  const Case kCases[] = {
      {"upper-case domain", "ana@Contoso.COM", "contoso.com"},
      {"blanks around", "ana@ contoso.com ", "contoso.com"},
      {"last @ counts", "a@b@sub.contoso.es", "sub.contoso.es"},
      {"no dot", "ana@contoso", "organizations"},
      {"underscore", "ana@con_toso.com", "organizations"},
      {"no @", "contoso.com", "organizations"},
      {"no e-mail", std::nullopt, "organizations"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The underscore in the client id must come out as %5F while the hyphen stays, which is
    // stricter than the usual URL encoding, where both are left alone.
    EXPECT_EQ(oauth::admin_consent_url("0b5e-1c7a_x", c.email),
              fmt::format("https://login.microsoftonline.com/{}/adminconsent?client_id=0b5e-1c7a%5Fx"
                          "&redirect_uri=http%3A%2F%2Flocalhost",
                          c.tenant));
  }
}

// The message is placed as text inside a paragraph, where a quote has no special meaning, so only
// the ampersand and the two angle brackets are replaced.
TEST(SignInPieces, ThePageEscapesOnlyTheMarkupCharacters) {
  const std::string ok = oauth::callback_page(true, R"(a<b & c>"d")");
  EXPECT_NE(ok.find(R"(<p>a&lt;b &amp; c&gt;"d"</p>)"), std::string::npos);
  EXPECT_NE(ok.find("h1{color:#4F46C8;font-size:22px}"), std::string::npos);
  // rfind with start position 0 can only match at the very beginning, so comparing its result with
  // 0 is a "starts with" check. The same idiom is used in the tests below.
  EXPECT_EQ(ok.rfind("<!doctype html><html><head><meta charset=utf-8><title>Zumbrel Calendar</title>", 0), 0u);
  EXPECT_NE(oauth::callback_page(false, "x").find("color:#C2412A;"), std::string::npos);
}

// A usable e-mail claim wins over preferred_username, which steps in when the e-mail is absent or
// not a string. A token that cannot be read gives two empty optionals instead of an error, and a
// missing signature part does not matter, because only the payload is read.
TEST(SignInPieces, TheIdentityComesFromTheIdTokensClaims) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> email, display;
  };
  const Case kCases[] = {
      {"email and name", oauth_test::id_token({{"email", "a@x.es"}, {"name", "Ana"}}), "a@x.es", "Ana"},
      {"preferred_username", oauth_test::id_token({{"preferred_username", "b@x.es"}}), "b@x.es", std::nullopt},
      {"email not a text", oauth_test::id_token({{"email", 3}, {"preferred_username", "c@x.es"}}), "c@x.es",
       std::nullopt},
      {"one part only", "eyJhbGciOiJub25lIn0", std::nullopt, std::nullopt},
      {"payload not base64", "h.!!!.s", std::nullopt, std::nullopt},
      {"payload not an object", "h." + oauth::base64url("[1]") + ".s", std::nullopt, std::nullopt},
      {"no signature part", "h." + oauth::base64url(R"({"email":"d@x.es"})"), "d@x.es", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto who = oauth::id_token_identity(c.token);
    EXPECT_EQ(who.email, c.email);
    EXPECT_EQ(who.name, c.display);
  }
}

TEST(SignInPieces, VerifierChallengeAndStateHaveTheirForms) {
  // RFC 7636, appendix B.
  EXPECT_EQ(oauth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string verifier = oauth::random_token(48);
  // Base64url turns 3 bytes into 4 characters: 48 bytes give 48 / 3 * 4 = 64, which is inside the
  // 43 to 128 characters PKCE allows for a verifier.
  EXPECT_EQ(verifier.size(), 64u);
  // 16 bytes are 128 bits, and at 6 bits a character that rounds up to 22. With padding it would
  // be 24, so this also shows that no "=" is added.
  EXPECT_EQ(oauth::random_token(16).size(), 22u);
  EXPECT_NE(verifier, oauth::random_token(48));
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(SignInPieces, QueryValuesAreFormDecoded) {
  // The first of two equal names wins. An escaped %2B becomes a plus sign, while a bare plus
  // becomes a blank, so the plus must be turned into a blank before the escapes are decoded or
  // both would end up alike.
  EXPECT_EQ(oauth::query_value("a=1&code=x%2By+z&code=2", "code"), "x+y z");
  // A name without "=" is present with an empty value, which is not the same as the empty optional
  // returned for a name that is absent.
  EXPECT_EQ(oauth::query_value("state", "state"), "");
  // Names are decoded as well, so st%61te matches "state". An escape that is not hexadecimal stays
  // as it was written.
  EXPECT_EQ(oauth::query_value("st%61te=%zz", "state"), "%zz");
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF
  // BD. The caller gets valid UTF-8 even from a broken query.
  EXPECT_EQ(oauth::query_value("e=%FF", "e"), "\xEF\xBF\xBD");
  EXPECT_FALSE(oauth::query_value("codes=1", "code"));
}

// Asked of the host itself, not of the listener under test.
bool host_has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // Zero-initialising leaves the port at 0, so the system picks a free one and a port in use
  // cannot be mistaken for a host without ::1.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// An engine whose configurations point at the fake server, and what a
// sign-in needs around it.
class SignIn : public engine_test::EngineTest {
 protected:
  // The environment is set before the engine opens, so whatever it reads while opening already
  // sees these values. A fatal failure in here keeps the test body from running, so the tests can
  // rely on engine_ being there.
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    ProviderRegistry registry;
    registry.add("google", google_->factory());
    registry.add("microsoft", microsoft_->factory());
    auto opened = Engine::open(dir_.path(), server_.google(), server_.microsoft(), std::move(registry));
    ASSERT_TRUE(opened) << opened.error().full_text();
    engine_ = std::move(*opened);
  }

  // The two texts are what the browser's page shows: "Hecho" once the redirect brought a usable
  // code, "Algo falló" when the redirect itself failed. The tests look for them to tell which page
  // was served.
  oauth::SignInRequest request(std::string kind = "google") {
    return oauth::SignInRequest{std::move(kind), {"Hecho", "Algo falló"}, std::nullopt};
  }

  // A sign-in with this browser, a cancel signal nobody fires, short limits.
  tl::expected<Account, oauth::SignInFailure> run(TestBrowser& browser, const oauth::SignInRequest& r,
                                                  oauth::SignInLimits limits = quick()) {
    // The handle that belongs to this signal stays in channel_ for the whole test. It must not be
    // dropped meanwhile, because losing the handle counts as a cancel.
    return oauth::sign_in(engine(), r, browser.opener(), channel_.signal, limits);
  }
  // The wait is a generous upper bound that a working sign-in does not reach. The read limit is
  // short because a connection that sends nothing holds up the listener for that long. The other
  // limits keep their defaults.
  static oauth::SignInLimits quick() {
    oauth::SignInLimits l;
    l.wait = std::chrono::seconds(30);
    l.read = std::chrono::milliseconds(200);
    return l;
  }

  // Adding a new account needs a listing with at least one calendar; an empty one ends the sign-in
  // with no_calendars. Renewing an existing account does not list, so tests of that path can do
  // without this.
  static void one_calendar(engine_test::FakeService& service) {
    service.script_list_calendars(std::vector<RemoteCalendar>{{"primary", "Ana", "#ff0000", false, true}});
  }

  // The account with the id "local" is left out, so an empty result means that no sign-in has left
  // an account behind.
  std::vector<Account> remote_accounts() {
    std::vector<Account> out;
    auto all = store().accounts();
    EXPECT_TRUE(all);
    for (auto& a : *all)
      if (a.id != "local") out.push_back(a);
    return out;
  }

  // The raw file is compared before and after, which shows a leftover entry even when the test
  // does not know its key. A file that does not exist yet reads as an empty string, so the
  // comparison also works before the first write.
  std::string vault_bytes() {
    std::ifstream in(dir_ / "vault.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Built together with the fixture, so its endpoints are already known when SetUp passes them to
  // the engine. Each test gets its own server, and scripted answers do not carry over to the next
  // one.
  FakeAuthServer server_;
  CancelChannel channel_ = CancelChannel::make();
};

TEST_F(SignIn, ANewGoogleAccountIsAddedWithTheTokensOfItsTemporaryEntry) {
  one_calendar(*google_);
  std::string token_seen_by_provider;
  // This runs inside the listing, when the new account does not exist yet and its tokens are still
  // under the temporary id. The token noted here must turn up in the final account's entry, which
  // shows that the tokens were carried over and not requested again.
  google_->during("list_calendars", [&] {
    auto t = google_->builds().back().oauth->client->access_token(false);
    token_seen_by_provider = t ? *t : t.error().full_text();
  });
  TestBrowser browser;
  // The listener gets a request for another path before the redirect. It must not take that first
  // request for the answer and has to keep waiting for the real one.
  browser.fetch_favicon_first();
  auto r = request();
  r.login_hint = "ana@example.com";
  auto added = run(browser, r);
  ASSERT_TRUE(added) << added.error().reply << added.error().error.full_text();
  EXPECT_EQ(browser.visit().failure, "");
  EXPECT_EQ(browser.visit().callback_status, 200);
  EXPECT_NE(browser.visit().page.find("<p>Hecho</p>"), std::string::npos);
  EXPECT_EQ(server_.problems(), "");

  EXPECT_EQ(added->kind, "google");
  EXPECT_EQ(added->email, "ana@example.com");
  EXPECT_EQ(added->name, "ana@example.com");
  EXPECT_EQ(added->config, (nlohmann::json{{"name", "Ana Pérez"}}));
  // The provider listed with the tokens kept under the temporary id, which
  // are gone now; the account holds them under its own.
  const ProviderSettings built = google_->builds().front();
  EXPECT_EQ(built.account_id.rfind("tmp-", 0), 0u);
  EXPECT_EQ(built.account_id.size(), 4u + 32u);
  // The entry is looked up by the key the provider was given, so this checks the temporary entry
  // that was really used.
  EXPECT_FALSE(engine().vault()->get(built.oauth->token_entry));
  auto stored = engine().vault()->get(secrets::account_key(added->id, "oauth"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(oauth::StoredTokens::parse(*stored)->access_token, token_seen_by_provider);
  EXPECT_EQ(remote_accounts().size(), 1u);

  const auto query = server_.authorize_queries().front();
  EXPECT_EQ(query.back(), (std::pair<std::string, std::string>{"login_hint", "ana@example.com"}));
  EXPECT_EQ(query[2].second.rfind("http://127.0.0.1:", 0), 0u);
}

TEST_F(SignIn, AMicrosoftRedirectToLocalhostIsTakenOnIpv6) {
  if (!host_has_ipv6_loopback()) GTEST_SKIP() << "this host has no ::1";
  one_calendar(*microsoft_);
  TestBrowser browser(TestBrowser::Loopback::ipv6);
  auto added = run(browser, request("microsoft"));
  ASSERT_TRUE(added) << added.error().reply << browser.visit().failure;
  EXPECT_EQ(browser.visit().redirect.rfind("http://localhost:", 0), 0u);
  EXPECT_EQ(added->kind, "microsoft");
  EXPECT_EQ(server_.problems(), "");
}

TEST_F(SignIn, SigningInAgainRenewsTheAccountOfThatKindAndEmail) {
  Account existing = add_account("google-abc", "google", nlohmann::json{{"name", "Ana"}}, "ana@example.com");
  // The account starts with an error on record, so that the check further down can see the sign-in
  // clear it.
  ASSERT_TRUE(store().set_sync_result(existing.id, std::nullopt, std::string("auth")));
  const std::string entry = secrets::account_key(existing.id, "oauth");
  ASSERT_TRUE(oauth::put_tokens(*engine().vault(), entry, {"at-revoked", "rt-revoked", 1}));
  auto before = store().account(existing.id);
  ASSERT_TRUE(before && *before);

  TestBrowser browser;
  auto renewed = run(browser, request());
  ASSERT_TRUE(renewed) << renewed.error().reply << renewed.error().error.full_text();
  EXPECT_EQ(*renewed, **before);  // as read, its last error still shown
  EXPECT_EQ(remote_accounts().size(), 1u);
  EXPECT_EQ(store().account(existing.id).value()->last_error, std::nullopt);
  EXPECT_NE(oauth::StoredTokens::parse(*engine().vault()->get(entry))->access_token, "at-revoked");
  // Renewing replaces the tokens without building a provider, which is why no calendar listing is
  // scripted in this test.
  EXPECT_TRUE(google_->builds().empty());
}

TEST_F(SignIn, AReplyWithoutIdTokenMakesANewAccountWithoutEmail) {
  add_account("google-empty", "google");  // no e-mail: never matched
  // Without an ID token there is no e-mail to match by. Two empty addresses must not count as the
  // same account, or this sign-in would replace the tokens of google-empty.
  server_.identity(std::nullopt);
  one_calendar(*google_);
  TestBrowser browser;
  auto added = run(browser, request());
  ASSERT_TRUE(added) << added.error().reply;
  EXPECT_NE(added->id, "google-empty");
  EXPECT_EQ(added->email, "");
  EXPECT_EQ(added->name, "");
  EXPECT_EQ(remote_accounts().size(), 2u);
}

TEST_F(SignIn, TheGrantedScopeDecides) {
  struct Case {
    const char* name;
    std::optional<std::string> scope;
    bool passes;
  };
  // The scope is compared as a whole word of the blank-separated list. The last case begins with
  // the required scope, so a plain substring search would wrongly accept it. A reply without any
  // scope is taken as granted in full.
  const Case kCases[] = {
      {"no scope in the reply", std::nullopt, true},
      {"events scope among others", "openid https://www.googleapis.com/auth/calendar.events email", true},
      {"only a longer scope", "https://www.googleapis.com/auth/calendar.events.readonly", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.granted_scope(c.scope);
    if (c.passes) one_calendar(*google_);
    // Both snapshots are taken anew in each round, because the passing cases before it leave an
    // account and its tokens behind. The first of them adds the account, and the second finds the
    // same e-mail and renews it.
    const std::string vault_before = vault_bytes();
    const std::size_t accounts_before = remote_accounts().size();
    TestBrowser browser;
    auto r = run(browser, request());
    EXPECT_EQ(bool(r), c.passes);
    if (!c.passes) {
      EXPECT_EQ(r.error().reply, "scope|");
      EXPECT_EQ(vault_bytes(), vault_before);  // SI1
      EXPECT_EQ(remote_accounts().size(), accounts_before);
    }
  }
}

// What the browser brings back, and what the code exchange answers.
TEST_F(SignIn, EachFailureOfTheRedirectOrTheExchangeHasItsReply) {
  struct Case {
    const char* name;
    std::function<void(FakeAuthServer&)> arrange;
    // A kind and a detail joined by a bar, as in "admin|AADSTS65001: consent needed". The detail
    // is empty where the kind says enough, as in "cancelled|".
    std::string reply;
    bool failure_page = true;
  };
  using R = FakeAuthServer::Redirect;
  // An administrator code in the description outweighs the error code: access_denied alone is a
  // cancel, but with AADSTS65001 it becomes "admin", and invalid_grant with AADSTS90094 does too.
  const Case kCases[] = {
      {"state one character off", [](auto& s) { s.redirect_with(R::wrong_state); },
       "other|respuesta con otro «state»"},
      {"neither code nor error", [](auto& s) { s.redirect_with(R::no_code); }, "other|sin código"},
      {"the user cancels", [](auto& s) { s.redirect_with(R::error, "access_denied"); }, "cancelled|"},
      {"access_denied naming an admin code",
       [](auto& s) { s.redirect_with(R::error, "access_denied", "AADSTS65001: consent needed"); },
       "admin|AADSTS65001: consent needed"},
      {"another error at the redirect",
       [](auto& s) { s.redirect_with(R::error, "server_error", "try later"); },
       "other|el proveedor dijo: server_error: try later"},
      {"invalid_grant at the exchange",
       [](auto& s) { s.script({400, R"({"error":"invalid_grant","error_description":"Malformed auth code."})"}); },
       "other|hay que volver a iniciar sesión: invalid_grant: Malformed auth code.", false},
      {"another code at the exchange",
       [](auto& s) { s.script({400, R"({"error":"invalid_client","error_description":"Unauthorized"})"}); },
       "other|el proveedor dijo: invalid_client: Unauthorized", false},
      {"admin code at the exchange",
       [](auto& s) { s.script({400, R"({"error":"invalid_grant","error_description":"AADSTS90094: admin"})"}); },
       "admin|AADSTS90094: admin", false},
      {"a 500 page at the exchange is an outage", [](auto& s) { s.script({500, "oops", "text/plain"}); },
       "offline|", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange(server_);
    TestBrowser browser;
    auto r = run(browser, request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, oauth::SignInFailure::Stage::sign_in);
    EXPECT_EQ(r.error().reply, c.reply);
    // The page is sent before the code is exchanged, so a failure at the token endpoint still
    // leaves the browser with the success text. Only failures carried by the redirect itself can
    // show the other one.
    EXPECT_NE(browser.visit().page.find(c.failure_page ? "<p>Algo falló</p>" : "<p>Hecho</p>"), std::string::npos);
    // The redirect setting stays until it is changed, so it goes back to the default for the next
    // case. A scripted token answer needs no such step, since a single request uses it up.
    server_.redirect_with(R::code);
  }
  EXPECT_TRUE(remote_accounts().empty());
}

TEST_F(SignIn, AStalledOrUnreachableTokenEndpointIsOffline) {
  server_.stall();
  oauth::SignInLimits short_exchange = quick();
  // The server holds the request until it is dropped, so only this 300 ms limit can end the
  // exchange.
  short_exchange.exchange_timeout_ms = 300;
  TestBrowser stalled;
  auto held = run(stalled, request(), short_exchange);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().reply, "offline|");

  ProviderRegistry registry;
  oauth::OAuthConfig closed = server_.google();
  closed.token_endpoint = "http://127.0.0.1:1/token";
  // The running engine is closed before the same folder is opened again, so two engines never work
  // on one store and vault at once.
  engine_.reset();
  auto opened = Engine::open(dir_.path(), closed, std::nullopt, std::move(registry));
  ASSERT_TRUE(opened);
  engine_ = std::move(*opened);
  TestBrowser browser;
  auto r = run(browser, request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reply, "offline|");
  // This engine was opened with no Microsoft configuration, so the request is turned down as
  // "unavailable" and not reported as a network failure.
  auto none = run(browser, request("microsoft"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().reply, "unavailable|esta compilación no trae ese inicio de sesión");
}

// SI2: the temporary entry goes whether the provider could not be built or
// the service listed nothing, and no account is left.
TEST_F(SignIn, ASavingFailureRemovesTheTemporaryEntry) {
  struct Case {
    const char* name;
    std::function<void(engine_test::FakeService&)> arrange;
    std::string error;
  };
  const Case kCases[] = {
      {"no calendars", [](auto& s) { s.script_list_calendars(std::vector<RemoteCalendar>{}); }, "no_calendars"},
      {"refused while listing", [](auto& s) { s.script_list_calendars(tl::unexpected(SyncError::auth("401"))); },
       "credenciales rechazadas: 401"},
      {"no provider", [](auto& s) { s.fail_construction(CoreError::message("cliente HTTP")); }, "cliente HTTP"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service, so the build count below covers this sign-in alone and no
    // scripted answer is left over from an earlier case.
    auto service = engine_test::FakeService::make("google", OAuthService::Google);
    c.arrange(*service);
    ProviderRegistry registry;
    registry.add("google", service->factory());
    engine_.reset();
    auto opened = Engine::open(dir_.path(), server_.google(), std::nullopt, std::move(registry));
    ASSERT_TRUE(opened);
    engine_ = std::move(*opened);

    TestBrowser browser;
    auto r = run(browser, request());
    ASSERT_FALSE(r);
    // The exchange has succeeded by now, so the failure belongs to the saving stage and its text
    // is read from the error, not from the reply.
    EXPECT_EQ(r.error().stage, oauth::SignInFailure::Stage::saving);
    EXPECT_EQ(r.error().error.full_text(), c.error);
    // The attempt is recorded even when construction fails, and that record supplies the key of
    // the temporary entry checked next.
    ASSERT_EQ(service->builds().size(), 1u);
    EXPECT_FALSE(engine().vault()->get(service->builds().front().oauth->token_entry));
    EXPECT_TRUE(remote_accounts().empty());
  }
}

TEST_F(SignIn, AnIdleConnectionDelaysTheSignInByTheReadLimitOnly) {
  one_calendar(*google_);
  TestBrowser browser;
  // The browser first opens a connection and sends nothing on it. The listener must give it up
  // after the read limit, 200 ms here, and go on to the connection that carries the redirect.
  browser.idle_connection_first();
  auto added = run(browser, request());
  ASSERT_TRUE(added) << added.error().reply << browser.visit().failure;
  EXPECT_EQ(browser.idle_answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(SignIn, CancellingTheWaitEndsItAtOnceAndLeavesNothing) {
  const std::string vault_before = vault_bytes();
  // The handle is moved out of the fixture so that the other thread can fire it, and it lives
  // until the end of the test, so the wait ends by cancel() and not by the handle being dropped.
  std::optional<oauth::CancelHandle> handle(std::move(channel_.handle));
  std::thread canceller;
  // The browser is "opened" and never comes back; the user cancels.
  oauth::BrowserOpener opener = [&](const std::string&) -> tl::expected<void, std::string> {
    // The cancel comes from a second thread while the opener returns, so it may arrive just before
    // or just after the wait begins. Both orders must end the sign-in.
    canceller = std::thread([&] { handle->cancel(); });
    return {};
  };
  oauth::SignInLimits patient;  // the full ten minutes: only the cancel can end it
  auto r = oauth::sign_in(engine(), request(), opener, channel_.signal, patient);
  // Joined before the first ASSERT: a failing one leaves the function at once, and destroying a
  // thread that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reply, "cancelled|");
  EXPECT_TRUE(remote_accounts().empty());
  EXPECT_EQ(vault_bytes(), vault_before);
  // A sign-in cancelled during the wait has no code, so the token endpoint must not have been
  // asked for anything.
  EXPECT_TRUE(server_.token_requests().empty());
}

TEST_F(SignIn, DroppingTheHandleCancelsAndTheWaitHasALimit) {
  {
    std::optional<oauth::CancelHandle> handle(std::move(channel_.handle));
    oauth::BrowserOpener drop = [&](const std::string&) -> tl::expected<void, std::string> {
      handle.reset();  // a second sign-in took the slot
      return {};
    };
    auto r = oauth::sign_in(engine(), request(), drop, channel_.signal, oauth::SignInLimits{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reply, "cancelled|");
  }
  // The first channel is spent once its handle is gone, and its signal would answer "cancelled"
  // again. A timeout can only be seen with a channel whose handle is still held.
  auto fresh = CancelChannel::make();
  oauth::SignInLimits short_wait;
  short_wait.wait = std::chrono::milliseconds(200);
  oauth::BrowserOpener nobody = [](const std::string&) -> tl::expected<void, std::string> { return {}; };
  auto r = oauth::sign_in(engine(), request(), nobody, fresh.signal, short_wait);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reply, "timeout|");

  oauth::BrowserOpener broken = [](const std::string&) -> tl::expected<void, std::string> {
    return tl::unexpected(std::string("no hay navegador"));
  };
  // The signal from the timed-out sign-in is used again: running out of time does not cancel it.
  // The opener's own message becomes the detail of the reply.
  auto unopened = oauth::sign_in(engine(), request(), broken, fresh.signal, short_wait);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().reply, "other|no hay navegador");
}

// SI3: a whole sign-in and a refresh with every module at debug level, and
// not one code, verifier, token, state or secret in the log.
TEST_F(SignIn, NothingSecretReachesTheLog) {
  // The sink keeps the last 2000 messages and overwrites the oldest, so the size has to exceed
  // what the three modules log here, or early lines would escape the check.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
  std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> loggers;
  for (const char* module : {"zentcal_core::oauth", "zentcal_core::engine", "zentcal_core::secrets"}) {
    auto logger = zlog::module(module);
    // The old level is noted before it is changed. The loggers are shared by the whole process, so
    // the level and the sink list are put back further down for the tests that follow.
    loggers.emplace_back(logger, logger->level());
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::trace);
  }
  one_calendar(*google_);
  TestBrowser browser;
  auto added = run(browser, request());
  ASSERT_TRUE(added) << added.error().reply;
  auto client = engine().oauth_client(*added);
  ASSERT_TRUE(client);
  // Passing true asks for a new token although the current one has not expired, which brings the
  // refresh request into the log as well.
  ASSERT_TRUE((*client)->access_token(true));
  // The renewal path logs as well.
  TestBrowser again;
  ASSERT_TRUE(run(again, request()));

  std::string log;
  for (const auto& line : sink->last_formatted()) log += line;
  for (auto& [logger, level] : loggers) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    logger->set_level(level);
  }
  // An empty log would pass the search for secrets without proving anything, so one known phrase
  // must be there. The minimum number of secrets below guards the other side in the same way.
  EXPECT_NE(log.find("inicio de sesión"), std::string::npos) << "the sign-in logged nothing at debug level";
  const auto secrets = server_.secrets();
  EXPECT_GT(secrets.size(), 8u);
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

}  // namespace
