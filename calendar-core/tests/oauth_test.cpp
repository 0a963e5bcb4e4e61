// The OAuth token records and the token session of one account, against the
// fake authorization server on 127.0.0.1 and a real vault in a temporary
// folder.
#include "provider/oauth.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "oauth_server.h"
#include "vault/secrets.h"
#include "provider/sync_error.h"
#include "temp_dir.h"

namespace {

using oauth::OAuthClient;
using oauth::OAuthError;
using oauth::StoredTokens;
using oauth::Tokens;
using oauth_test::FakeAuthServer;
using oauth_test::Fields;

constexpr std::int64_t kNow = 1'000'000;
const std::string kEntry = "acc/google-1/oauth";

const OAuthError* oauth_error_of(const CoreError& e) { return e.innermost<OAuthError>(); }

TEST(OAuthConfigs, EmptyIdsMeanNoClientAndEmptySecretMeansNone) {
  auto none = oauth::client_configs("", "", "");
  EXPECT_FALSE(none.google);
  EXPECT_FALSE(none.microsoft);

  auto both = oauth::client_configs("g-id", "", "m-id");
  ASSERT_TRUE(both.google && both.microsoft);
  EXPECT_EQ(both.google->client_id, "g-id");
  EXPECT_FALSE(both.google->client_secret);
  EXPECT_EQ(both.google->loopback_host, "127.0.0.1");
  EXPECT_EQ(both.microsoft->loopback_host, "localhost");
  EXPECT_EQ(oauth::scope_text(*both.microsoft),
            "openid email profile offline_access https://graph.microsoft.com/Calendars.ReadWrite");
  EXPECT_TRUE(both.microsoft->send_scopes_with_token_requests);
  EXPECT_FALSE(both.microsoft->required_scope);
  EXPECT_EQ(oauth::client_configs("g-id", "GOCSPX-s", "").google->client_secret, "GOCSPX-s");
}

TEST(StoredTokensRecord, FromReplyKeepsOrReplacesTheRefreshTokenAndSetsTheExpiry) {
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::string> previous;
    std::optional<std::string> refresh;
    std::int64_t expires_at;
  };
  const Case kCases[] = {
      {"3599 s", R"({"access_token":"a","expires_in":3599})", "old", "old", 1'003'539},
      {"no expires_in", R"({"access_token":"a"})", "old", "old", 1'003'540},
      {"new refresh token", R"({"access_token":"a","refresh_token":"new"})", "old", "new", 1'003'540},
      {"none at all", R"({"access_token":"a","expires_in":60})", std::nullopt, std::nullopt, 1'000'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto reply = Tokens::parse(c.reply);
    ASSERT_TRUE(reply) << reply.error().full_text();
    StoredTokens s = StoredTokens::from_reply(*reply, c.previous, kNow);
    EXPECT_EQ(s.access_token, "a");
    EXPECT_EQ(s.refresh_token, c.refresh);
    EXPECT_EQ(s.expires_at, c.expires_at);
  }
}

TEST(StoredTokensRecord, WritesCompactJsonInOrderAndReadsItBack) {
  StoredTokens s{"at", std::nullopt, 42};
  EXPECT_EQ(s.to_json(), R"({"accessToken":"at","refreshToken":null,"expiresAt":42})");
  s.refresh_token = "rt";
  EXPECT_EQ(StoredTokens::parse(s.to_json()), s);
  auto without = StoredTokens::parse(R"({"accessToken":"at","expiresAt":7})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->refresh_token);

  for (const char* bad : {R"({"expiresAt":7})", R"({"accessToken":"at"})", R"({"accessToken":1,"expiresAt":7})",
                          "not json", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(StoredTokens::parse(bad));
  }
  EXPECT_EQ(Tokens::parse(R"({"token_type":"Bearer"})").error().full_text(), "missing field `access_token`");
}

TEST(StoredTokensRecord, ExpiredFromItsOwnSecond) {
  StoredTokens s{"at", "rt", kNow};
  EXPECT_FALSE(s.is_expired(kNow - 1));
  EXPECT_TRUE(s.is_expired(kNow));
}

// A vault of its own and a session over it, its clock at kNow.
class TokenSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto v = secrets::Vault::open(dir_.path(), nullptr);
    ASSERT_TRUE(v) << v.error().full_text();
    vault_ = *v;
  }

  std::shared_ptr<OAuthClient> session(oauth::OAuthConfig config, long timeout_ms = oauth::kTokenTimeoutMs) {
    OAuthClient::Options options;
    options.timeout_ms = timeout_ms;
    options.unix_now = [this] { return now_.load(); };
    return std::make_shared<OAuthClient>(std::move(config), vault_, kEntry, locks_.for_entry(kEntry), options);
  }

  void store(const StoredTokens& t) { ASSERT_TRUE(oauth::put_tokens(*vault_, kEntry, t)); }
  std::optional<std::string> stored() { return vault_->get(kEntry); }

  TempDir dir_;
  std::shared_ptr<secrets::Vault> vault_;
  oauth::TokenLocks locks_;
  std::atomic<std::int64_t> now_{kNow};
  FakeAuthServer server_;
};

TEST_F(TokenSession, AnUnexpiredTokenIsReturnedWithoutAnyRequest) {
  store({"at-stored", std::nullopt, kNow + 1});
  auto token = session(server_.google())->access_token(false);
  ASSERT_TRUE(token) << token.error().full_text();
  EXPECT_EQ(*token, "at-stored");
  EXPECT_TRUE(server_.token_requests().empty());
}

TEST_F(TokenSession, AnExpiredOrForcedTokenIsRefreshedAndStored) {
  const std::string rt = server_.known_refresh_token();
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "expired this second");
    store({"at-old", rt, force ? kNow + 100 : kNow});
    auto token = session(server_.google())->access_token(force);
    ASSERT_TRUE(token) << token.error().full_text();
    EXPECT_NE(*token, "at-old");
    // Google sends no new refresh token: the stored one survives.
    EXPECT_EQ(StoredTokens::parse(*stored()), (StoredTokens{*token, rt, kNow + 3599 - 60}));
  }
  EXPECT_EQ(server_.refreshes(), 2);
  EXPECT_EQ(server_.problems(), "");
}

TEST_F(TokenSession, EachServiceSendsItsOwnRefreshFields) {
  const std::string rt = server_.known_refresh_token();
  store({"at-old", rt, kNow});
  ASSERT_TRUE(session(server_.google())->access_token(false));
  store({"at-old", rt, kNow});
  ASSERT_TRUE(session(server_.microsoft())->access_token(false));
  const auto requests = server_.token_requests();
  ASSERT_EQ(requests.size(), 2u);
  const oauth::OAuthConfig g = server_.google();
  EXPECT_EQ(requests[0], (Fields{{"grant_type", "refresh_token"},
                                 {"refresh_token", rt},
                                 {"client_id", g.client_id},
                                 {"client_secret", "GOCSPX-test-secret"}}));
  EXPECT_EQ(requests[1], (Fields{{"grant_type", "refresh_token"},
                                 {"refresh_token", rt},
                                 {"client_id", server_.microsoft().client_id},
                                 {"scope", "openid email profile offline_access "
                                           "https://graph.microsoft.com/Calendars.ReadWrite"}}));
  EXPECT_EQ(server_.problems(), "");
}

TEST_F(TokenSession, ARotatedRefreshTokenReplacesTheStoredOne) {
  server_.rotate_refresh_tokens(true);
  store({"at-old", server_.known_refresh_token(), kNow});
  ASSERT_TRUE(session(server_.microsoft())->access_token(false));
  auto now_stored = StoredTokens::parse(*stored());
  ASSERT_TRUE(now_stored && now_stored->refresh_token);
  EXPECT_EQ(now_stored->refresh_token->rfind("rt-", 0), 0u);
  EXPECT_EQ(now_stored->refresh_token->find("known"), std::string::npos);
}

TEST_F(TokenSession, MissingTokensAskForANewSignInWithoutARequest) {
  auto none = session(server_.google())->access_token(false);
  ASSERT_FALSE(none);
  EXPECT_EQ(*oauth_error_of(none.error()), OAuthError::reauth("sin tokens"));

  store({"at", std::nullopt, kNow});
  auto no_refresh = session(server_.google())->access_token(false);
  ASSERT_FALSE(no_refresh);
  EXPECT_EQ(*oauth_error_of(no_refresh.error()), OAuthError::reauth("sin token de refresco"));

  ASSERT_TRUE(vault_->set(kEntry, "{not json"));
  auto unreadable = session(server_.google())->access_token(false);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(oauth_error_of(unreadable.error()), nullptr);
  EXPECT_TRUE(server_.token_requests().empty());
}

// Every refusal and outage of the token endpoint, and what it becomes. An
// outage is Offline, so the run is tried again later (OA3): a refusal would
// count against the queued changes.
TEST_F(TokenSession, TheTokenEndpointsAnswersMapToTheirKinds) {
  struct Case {
    const char* name;
    FakeAuthServer::Answer answer;
    OAuthError expected;
  };
  const Case kCases[] = {
      {"invalid_grant", {400, R"({"error":"invalid_grant","error_description":"Bad Request"})"},
       OAuthError::reauth("invalid_grant: Bad Request")},
      {"interaction_required", {400, R"({"error":"interaction_required"})"},
       OAuthError::reauth("interaction_required: ")},
      {"admin code whatever the error",
       {400, R"({"error":"invalid_client","error_description":"AADSTS65001: The user or administrator has not consented"})"},
       OAuthError::admin_consent("AADSTS65001: The user or administrator has not consented")},
      {"another code", {401, R"({"error":"unauthorized_client","error_description":"nope"})"},
       OAuthError::denied("unauthorized_client: nope")},
      {"a 400 that is not JSON", {400, "<html>bad</html>", "text/html"}, OAuthError::denied("error: ")},
      {"503 with an HTML page", {503, "<html>down</html>", "text/html"}, OAuthError::offline()},
      {"500 even with a JSON refusal", {500, R"({"error":"invalid_grant"})"}, OAuthError::offline()},
      {"429", {429, R"({"error":"rate_limited"})"}, OAuthError::offline()},
  };
  const std::string rt = server_.known_refresh_token();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const StoredTokens before{"at-old", rt, kNow};
    store(before);
    server_.script(c.answer);
    auto token = session(server_.google())->access_token(false);
    ASSERT_FALSE(token);
    ASSERT_NE(oauth_error_of(token.error()), nullptr) << token.error().full_text();
    EXPECT_EQ(*oauth_error_of(token.error()), c.expected);
    // A refused refresh changes nothing stored.
    EXPECT_EQ(StoredTokens::parse(*stored()), before);
  }
}

TEST_F(TokenSession, AnUnreachableOrStalledEndpointIsOfflineAndASyncOutage) {
  const std::string rt = server_.known_refresh_token();
  oauth::OAuthConfig closed = server_.google();
  closed.token_endpoint = "http://127.0.0.1:1/token";
  server_.stall();
  for (auto [name, config, timeout] : {std::tuple{"refused", closed, oauth::kTokenTimeoutMs},
                                       std::tuple{"stalled", server_.google(), 300L}}) {
    SCOPED_TRACE(name);
    store({"at-old", rt, kNow});
    auto token = session(config, timeout)->access_token(false);
    ASSERT_FALSE(token);
    ASSERT_NE(oauth_error_of(token.error()), nullptr) << token.error().full_text();
    EXPECT_EQ(oauth_error_of(token.error())->kind, OAuthError::Kind::Offline);
    EXPECT_EQ(SyncError::from_error(token.error()), SyncError::offline("oauth"));
  }
}

TEST_F(TokenSession, AReplyWithoutAnAccessTokenIsAJsonError) {
  store({"at-old", server_.known_refresh_token(), kNow});
  server_.script({200, R"({"token_type":"Bearer"})"});
  auto token = session(server_.google())->access_token(false);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().full_text(), "missing field `access_token`");
}

// OA2: a set stored while the refresh was out (a sign-in, another process)
// is newer than the one refreshed, and stays.
TEST_F(TokenSession, ARefreshNeverWritesOverANewerSet) {
  store({"at-old", server_.known_refresh_token(), kNow});
  const StoredTokens newer{"at-from-new-sign-in", "rt-new", kNow + 3000};
  server_.during_refresh([&] { store(newer); });
  auto token = session(server_.google())->access_token(false);
  ASSERT_TRUE(token) << token.error().full_text();
  EXPECT_EQ(*token, "at-from-new-sign-in");
  EXPECT_EQ(StoredTokens::parse(*stored()), newer);
}

// OA1 across sessions: the engine builds one session per provider, and all
// of an account's sessions share its one lock, so N callers on an expired
// token make exactly one refresh and all get its token.
class EngineTokenSessions : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    ProviderRegistry registry;
    auto opened = Engine::open(dir_.path(), server_.google(), server_.microsoft(), std::move(registry));
    ASSERT_TRUE(opened) << opened.error().full_text();
    engine_ = std::move(*opened);
  }
  FakeAuthServer server_;
};

TEST_F(EngineTokenSessions, ConcurrentCallersOnAnExpiredTokenCauseOneRefresh) {
  const Account account = add_account("google-1", "google");
  ASSERT_TRUE(oauth::put_tokens(*engine().vault(), kEntry, {"at-old", server_.known_refresh_token(), 1}));
  // Each refresh is held until a second one arrives (the fault) or a
  // moment passes: enough for every caller to pile up behind the first.
  server_.hold_refreshes(300);
  constexpr int kCallers = 6;
  std::vector<std::string> tokens(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    auto client = engine().oauth_client(account);
    ASSERT_TRUE(client);
    callers.emplace_back([client = *client, &tokens, i] {
      auto t = client->access_token(false);
      tokens[i] = t ? *t : "failed: " + t.error().full_text();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(server_.refreshes(), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  EXPECT_NE(tokens[0], "at-old");
}

TEST_F(EngineTokenSessions, AnAccountOfAnotherKindOrWithoutClientHasNoSession) {
  auto caldav = engine().oauth_client(add_account("caldav-1", "caldav"));
  ASSERT_FALSE(caldav);
  EXPECT_EQ(caldav.error().full_text(), "esta compilación no tiene cliente OAuth para caldav");
}

TEST_F(EngineTokenSessions, ALockedVaultAsksForANewSignInAndSendsNothing) {
  open_with_locked_vault();
  auto client = engine().oauth_client(add_account("google-1", "google"));
  ASSERT_TRUE(client);
  auto token = (*client)->access_token(true);
  ASSERT_FALSE(token);
  EXPECT_EQ(*oauth_error_of(token.error()), OAuthError::reauth("sin tokens"));
  EXPECT_TRUE(server_.token_requests().empty());
}

}  // namespace
