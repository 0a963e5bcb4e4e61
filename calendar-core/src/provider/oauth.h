// oauth.h: OAuth 2.0 client configuration, tokens and the failures of the
// sign-in and of the token refresh, and the token session of one account
// (OAuthClient) that the Google and Microsoft providers ask for an access
// token before each request.
//
// Tokens live only in the vault: a session keeps none in memory and reads
// the entry anew on every call.
//
// Invariants:
//  OA1. At most one refresh of an account's tokens is in flight in the
//      process: every session of the account takes the account's one token
//      lock (TokenLocks) for the whole of access_token, and a caller that
//      waited on it reads the set the one before it stored.
//  OA2. A refresh never writes over a set that changed in the vault while it
//      was in flight (a newer sign-in, another process): that set wins.
//  OA3. A token endpoint that cannot be reached, times out, or answers 429 or
//      5xx is Offline (try again later), never a refusal: a refusal would
//      count against the user's queued changes.
//  OA4. No token, code, verifier or secret is logged or put in an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "provider/http.h"

namespace secrets {
class Vault;
}

namespace oauth {

// The client configuration of one OAuth service (Google or Microsoft): built
// once at start-up, kept by the engine, and copied into each token session it
// builds for an account. Data only.
struct OAuthConfig {
  std::string client_id;
  std::string authorization_endpoint;  // where the browser is sent at sign-in
  std::string token_endpoint;          // where codes are exchanged and tokens refreshed
  std::vector<std::string> scopes;     // asked for at sign-in, in this order
  std::string loopback_host;           // the host named in the loopback redirect address
  std::vector<std::pair<std::string, std::string>> extra_authorization_params;  // appended in order
  std::optional<std::string> client_secret;   // sent only where present (Google)
  std::optional<std::string> required_scope;  // a scope the service must grant
  bool send_scopes_with_token_requests = false;  // the code exchange and refresh carry `scope`

  bool operator==(const OAuthConfig&) const = default;
};

// Why an OAuth exchange failed. The order of the kinds is fixed.
struct OAuthError {
  enum class Kind {
    Cancelled,     // the user cancelled the sign-in
    Denied,        // the provider refused; carries its code and description
    ScopeMissing,  // the calendar scope was not granted
    AdminConsent,  // a work account needs its administrator's consent
    Timeout,       // the browser never came back
    Reauth,        // the stored tokens are gone or refused: sign in again
    Offline,       // the token endpoint could not be reached
  };

  Kind kind;
  std::string detail;  // the payload of Denied, AdminConsent and Reauth

  static OAuthError cancelled() { return {Kind::Cancelled, {}}; }
  static OAuthError denied(std::string d) { return {Kind::Denied, std::move(d)}; }
  static OAuthError scope_missing() { return {Kind::ScopeMissing, {}}; }
  static OAuthError admin_consent(std::string d) { return {Kind::AdminConsent, std::move(d)}; }
  static OAuthError timeout() { return {Kind::Timeout, {}}; }
  static OAuthError reauth(std::string d) { return {Kind::Reauth, std::move(d)}; }
  static OAuthError offline() { return {Kind::Offline, {}}; }

  std::string text() const;
  bool operator==(const OAuthError&) const = default;
};

// ---- the two services' configurations ----

// The built-in Google configuration with this build's client id and secret
// (an empty secret counts as none).
OAuthConfig config_google(std::string client_id, std::string client_secret);
// The built-in Microsoft configuration with this build's application id.
OAuthConfig config_microsoft(std::string application_id);

// The configuration's scopes joined with single blanks, as sent.
std::string scope_text(const OAuthConfig& config);

struct ClientConfigs {
  std::optional<OAuthConfig> google;
  std::optional<OAuthConfig> microsoft;
};
// Both configurations from the build's values; an empty client id means the
// build has no client for that service, which then has no configuration.
ClientConfigs client_configs(std::string google_client_id, std::string google_client_secret,
                             std::string microsoft_application_id);

// ---- token records ----

// The JSON reply of a token endpoint; unknown members are ignored.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;  // seconds
  std::optional<std::string> scope;        // space-separated
  std::optional<std::string> id_token;     // a JWT

  // "missing field `access_token`" when it lacks one; the reader's error
  // for a text that is not a JSON object of that shape.
  [[nodiscard]] static Result<Tokens> parse(std::string_view body);
};

// What the vault keeps for an account under "acc/{id}/oauth".
struct StoredTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds; 60 s before the service's own expiry

  // The reply's set; the previous refresh token survives a reply without
  // one. Expires `expires_in` (3600 when absent) less 60 seconds from now.
  static StoredTokens from_reply(const Tokens& reply, std::optional<std::string> previous_refresh_token,
                                 std::int64_t now_s);
  bool is_expired(std::int64_t now_s) const { return now_s >= expires_at; }

  // {"accessToken","refreshToken","expiresAt"} in that order, compact;
  // refreshToken null when none is known.
  std::string to_json() const;
  // refreshToken may be null or absent; the others are required.
  [[nodiscard]] static Result<StoredTokens> parse(std::string_view text);

  bool operator==(const StoredTokens&) const = default;
};

// Stores the set under the entry (the vault's own errors: Locked, disk).
[[nodiscard]] Result<void> put_tokens(secrets::Vault& vault, const std::string& entry, const StoredTokens& tokens);

// ---- the token endpoint ----

inline constexpr long kTokenTimeoutMs = 30'000;

// The HTTP client of the token requests: a total time-out (30 s), the
// product's User-Agent, no redirects. "cliente HTTP" when it cannot be built.
[[nodiscard]] Result<http::Client> http_client(long total_timeout_ms = kTokenTimeoutMs);

// application/x-www-form-urlencoded, pairs in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// POSTs the form to a token endpoint and reads its reply. A failure to
// connect or a time-out, and an answer 429 or 5xx, are OAuthError::Offline
// under the transport's (or the status') text (OA3); another transport
// failure is "contactar con el proveedor" around it; another refusal is
// AdminConsent (an AADSTS administrator code in the description), Reauth
// (invalid_grant and the *_required codes: "{code}: {description}") or
// Denied ("{code}: {description}").
[[nodiscard]] Result<Tokens> request_tokens(http::Client& client, const std::string& token_endpoint,
                                            const std::vector<std::pair<std::string, std::string>>& fields);

// The six description codes that mean an administrator must consent.
bool names_admin_consent_code(std::string_view description);

// ---- the token session of one account ----

// One lock per token entry for the whole process (OA1). Owned by the engine,
// which hands the entry's lock to every session it builds for an account;
// the sign-in takes the same lock to renew an account's tokens (OA2).
class TokenLocks {
 public:
  // The same lock for every call with the same entry, for the life of this table.
  std::shared_ptr<std::mutex> for_entry(const std::string& entry);

 private:
  std::mutex mutex_;  // guards locks_ for one lookup at a time
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

// What the providers ask before every request: an access token, refreshed
// first when `force_refresh` (the service refused the last one).
using TokenSource = std::function<Result<std::string>(bool force_refresh)>;

class OAuthClient {
 public:
  struct Options {
    long timeout_ms = kTokenTimeoutMs;         // of each refresh request
    std::function<std::int64_t()> unix_now;  // Unix seconds; the system clock when empty
  };

  OAuthClient(OAuthConfig config, std::shared_ptr<secrets::Vault> vault, std::string token_entry,
              std::shared_ptr<std::mutex> token_lock, Options options);
  OAuthClient(OAuthConfig config, std::shared_ptr<secrets::Vault> vault, std::string token_entry,
              std::shared_ptr<std::mutex> token_lock)
      : OAuthClient(std::move(config), std::move(vault), std::move(token_entry), std::move(token_lock), Options()) {}

  // The stored access token while it has not expired and no refresh is
  // forced; else the refreshed one, stored first. Reauth "sin tokens" when
  // the vault holds none (also while it is Locked), Reauth "sin token de
  // refresco" when a refresh is due and none is stored; the stored text's
  // JSON error; the vault's error when the new set cannot be stored; the
  // token endpoint's failures (request_tokens).
  [[nodiscard]] Result<std::string> access_token(bool force_refresh);

  // The refresh-token grant alone: the new set, keeping the refresh token
  // used when the reply brings none. Part of access_token.
  [[nodiscard]] Result<StoredTokens> refresh(const std::string& refresh_token);

  // This session as the providers take it; the session stays alive as long
  // as the source does.
  static TokenSource source(std::shared_ptr<OAuthClient> client);

  const OAuthConfig& config() const { return config_; }
  const std::string& token_entry() const { return token_entry_; }

 private:
  std::int64_t now() const;

  const OAuthConfig config_;
  const std::shared_ptr<secrets::Vault> vault_;
  const std::string token_entry_;
  const std::shared_ptr<std::mutex> token_lock_;  // shared by every session of the account (OA1)
  const Options options_;
};

}  // namespace oauth
