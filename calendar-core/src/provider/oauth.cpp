/*
 * Keeps an account's OAuth access token usable: it builds the Google and Microsoft configurations,
 * converts token sets between the endpoint's reply and the stored JSON, and renews them over HTTP.
 * A request for a token takes the entry's lock, reads the vault, and returns the stored token if
 * it still holds; otherwise it posts the refresh token, turns the reply into a stored set and
 * writes that back before handing out the new token. Failures travel as CoreError, with an
 * OAuthError inside where the cause is known, so that callers can tell a lost connection from a
 * sign-in that must be repeated.
 */
#include "provider/oauth.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "provider/url.h"
#include "vault/secrets.h"

namespace oauth {
namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::oauth"); }

// Wrapping keeps the typed error inside the CoreError, where `bearer_tokens` looks for it; a plain
// message would lose the kind.
CoreError oauth_error(OAuthError e) { return CoreError::from(std::move(e)); }

// The token endpoints answer small JSON objects; anything far larger is not
// a token reply, and is not kept in memory.
constexpr std::size_t kTokenReplyLimitBytes = http::kMiB;

constexpr std::string_view kAdminConsentCodes[] = {"AADSTS65001", "AADSTS90094",  "AADSTS90095",
                                                   "AADSTS90008", "AADSTS650052", "AADSTS900941"};

// A body that is not a JSON object reads as an object without members. The
// reader's own messages are never used: they quote the body, which may hold
// tokens (OA4).
nlohmann::json object_or_empty(std::string_view body) {
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // one test covers both cases.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A member of another type counts as missing, so an odd error body cannot make the reader throw.
std::string text_member(const nlohmann::json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// The refusal of a token endpoint, by its `error` code and description.
CoreError refusal(std::string_view body) {
  // A body that is not JSON, such as an HTML page, gives the code "error" and an empty
  // description, and so ends as Denied with the text "error: ".
  const nlohmann::json object = object_or_empty(body);
  const std::string code = text_member(object, "error", "error");
  const std::string description = text_member(object, "error_description", "");
  // Tested before the code, because the same refusal may also carry a code from the list below,
  // and signing in again would not supply an administrator's consent.
  if (names_admin_consent_code(description)) return oauth_error(OAuthError::admin_consent(description));
  // These codes mean that the user has to take part again. For example, `invalid_grant` with the
  // description "expired" becomes Reauth with the detail "invalid_grant: expired".
  if (code == "invalid_grant" || code == "login_required" || code == "consent_required" ||
      code == "interaction_required")
    return oauth_error(OAuthError::reauth(fmt::format("{}: {}", code, description)));
  return oauth_error(OAuthError::denied(fmt::format("{}: {}", code, description)));
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string OAuthError::text() const {
  switch (kind) {
    case Kind::Cancelled: return "cancelado";
    case Kind::Denied: return fmt::format("el proveedor dijo: {}", detail);
    case Kind::ScopeMissing: return "falta el permiso del calendario";
    case Kind::AdminConsent: return fmt::format("hace falta el permiso del administrador: {}", detail);
    case Kind::Timeout: return "tiempo agotado esperando al navegador";
    case Kind::Reauth: return fmt::format("hay que volver a iniciar sesión: {}", detail);
    case Kind::Offline: return "sin conexión";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind lacks its text.
  return {};
}

// ---- configurations ----

OAuthConfig config_google(std::string client_id, std::string client_secret) {
  OAuthConfig c;
  c.client_id = std::move(client_id);
  c.authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  c.token_endpoint = "https://oauth2.googleapis.com/token";
  c.scopes = {"openid", "email", "https://www.googleapis.com/auth/calendar.events",
              "https://www.googleapis.com/auth/calendar.calendarlist.readonly"};
  c.loopback_host = "127.0.0.1";
  // Google issues a refresh token only for offline access, and asking for consent again makes it
  // send one even to a user who has already agreed. Without it the session could not be renewed.
  c.extra_authorization_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  // An empty secret leaves the field unset, and `refresh` then sends no `client_secret` at all
  // rather than an empty one.
  if (!client_secret.empty()) c.client_secret = std::move(client_secret);
  c.required_scope = "https://www.googleapis.com/auth/calendar.events";
  c.send_scopes_with_token_requests = false;
  return c;
}

OAuthConfig config_microsoft(std::string application_id) {
  OAuthConfig c;
  c.client_id = std::move(application_id);
  c.authorization_endpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  c.token_endpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  // `offline_access` is the scope that makes Microsoft's endpoint return a refresh token; without
  // it `access_token` could not renew an expired set.
  c.scopes = {"openid", "email", "profile", "offline_access", "https://graph.microsoft.com/Calendars.ReadWrite"};
  c.loopback_host = "localhost";
  c.extra_authorization_params = {{"prompt", "select_account"}};
  c.send_scopes_with_token_requests = true;
  return c;
}

// Joins the scopes in their configured order with single spaces, the form OAuth gives the `scope`
// parameter: {"openid", "email"} becomes "openid email". No scopes give an empty text.
std::string scope_text(const OAuthConfig& config) {
  std::string out;
  for (const std::string& s : config.scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// A service whose client id is empty stays without a configuration; a Google secret given without
// an id is ignored.
ClientConfigs client_configs(std::string google_client_id, std::string google_client_secret,
                             std::string microsoft_application_id) {
  ClientConfigs configs;
  if (!google_client_id.empty())
    configs.google = config_google(std::move(google_client_id), std::move(google_client_secret));
  if (!microsoft_application_id.empty()) configs.microsoft = config_microsoft(std::move(microsoft_application_id));
  return configs;
}

// ---- token records ----

Result<Tokens> Tokens::parse(std::string_view body) {
  // Only `access_token` is required. Members not named here are ignored, and the error texts name
  // the field but never quote its value, which may be a token.
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object())
    return tl::unexpected(CoreError::message("la respuesta de tokens no es un objeto JSON"));
  Tokens t;
  auto access = json.find("access_token");
  if (access == json.end()) return tl::unexpected(CoreError::message("missing field `access_token`"));
  if (!access->is_string()) return tl::unexpected(CoreError::message("invalid type for `access_token`"));
  t.access_token = access->get<std::string>();
  // The three optional texts share one rule: missing or null leaves the slot empty, while any
  // other type refuses the whole reply.
  for (auto [key, slot] : {std::pair{"refresh_token", &t.refresh_token}, std::pair{"scope", &t.scope},
                           std::pair{"id_token", &t.id_token}}) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) return tl::unexpected(CoreError::message(fmt::format("invalid type for `{}`", key)));
    *slot = it->get<std::string>();
  }
  if (auto it = json.find("expires_in"); it != json.end() && !it->is_null()) {
    // A lifetime sent as the text "3600" or as 3600.0 is refused, not converted.
    if (!it->is_number_integer()) return tl::unexpected(CoreError::message("invalid type for `expires_in`"));
    t.expires_in = it->get<std::int64_t>();
  }
  return t;
}

StoredTokens StoredTokens::from_reply(const Tokens& reply, std::optional<std::string> previous_refresh_token,
                                      std::int64_t now_s) {
  StoredTokens s;
  s.access_token = reply.access_token;
  // A service may rotate the refresh token or leave it out of the reply. When it is left out, the
  // previous one is kept; dropping it would force a new sign-in at the next expiry.
  s.refresh_token = reply.refresh_token ? reply.refresh_token : std::move(previous_refresh_token);
  // The expiry is set a minute early so that a token is not handed out just before it lapses. With
  // now at 1000 and a lifetime of 3600 the result is 4540; a reply without a lifetime is taken as
  // 3600 and gives the same.
  s.expires_at = now_s + reply.expires_in.value_or(3600) - 60;
  return s;
}

// The key names must match those in `StoredTokens::parse`, or sets already in the vault become
// unreadable. A missing refresh token is written as null, which the parser reads back as missing.
std::string StoredTokens::to_json() const {
  nlohmann::ordered_json j;
  j["accessToken"] = access_token;
  j["refreshToken"] = refresh_token ? nlohmann::ordered_json(*refresh_token) : nlohmann::ordered_json(nullptr);
  j["expiresAt"] = expires_at;
  return j.dump();
}

// Stricter than the reply parser about time: `expiresAt` is required, since without it nothing
// could tell whether the token still holds. These errors carry no OAuthError, so `bearer_tokens`
// turns them into a new sign-in.
Result<StoredTokens> StoredTokens::parse(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object())
    return tl::unexpected(CoreError::message("los tokens guardados no son un objeto JSON"));
  StoredTokens s;
  auto access = json.find("accessToken");
  if (access == json.end()) return tl::unexpected(CoreError::message("missing field `accessToken`"));
  if (!access->is_string()) return tl::unexpected(CoreError::message("invalid type for `accessToken`"));
  s.access_token = access->get<std::string>();
  if (auto it = json.find("refreshToken"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return tl::unexpected(CoreError::message("invalid type for `refreshToken`"));
    s.refresh_token = it->get<std::string>();
  }
  auto expires = json.find("expiresAt");
  if (expires == json.end()) return tl::unexpected(CoreError::message("missing field `expiresAt`"));
  if (!expires->is_number_integer()) return tl::unexpected(CoreError::message("invalid type for `expiresAt`"));
  s.expires_at = expires->get<std::int64_t>();
  return s;
}

Result<void> put_tokens(secrets::Vault& vault, const std::string& entry, const StoredTokens& tokens) {
  return vault.set(entry, tokens.to_json());
}

// ---- the token endpoint ----

Result<http::Client> http_client(long total_timeout_ms) {
  http::ClientSettings settings;
  settings.total_timeout_ms = total_timeout_ms;
  settings.connect_timeout_ms = 0;  // the total limit alone, as for every token request
  // A redirect is left to the caller: `request_tokens` sees a 3xx status and treats it as a
  // refusal, so the form with its refresh token is not posted to another address.
  settings.redirects = http::Redirects::manual;
  auto client = http::Client::create(settings);
  if (!client) return tl::unexpected(CoreError::message("cliente HTTP"));
  return std::move(*client);
}

// Names and values are encoded before the separators are added, so an "&" or "=" inside a token
// cannot split a field. The pairs a, 1 and b, 2 give "a=1&b=2".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += url::encode_unreserved(name);
    out += '=';
    out += url::encode_unreserved(value);
  }
  return out;
}

// Searches for the codes anywhere in the text, since they come embedded in a longer description;
// the match is case-sensitive.
bool names_admin_consent_code(std::string_view description) {
  for (std::string_view code : kAdminConsentCodes)
    if (description.find(code) != std::string_view::npos) return true;
  return false;
}

Result<Tokens> request_tokens(http::Client& client, const std::string& token_endpoint,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request request;
  request.method = "POST";
  request.url = token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = form_encode(fields);
  request.max_body_bytes = kTokenReplyLimitBytes;
  auto answer = client.send(request);
  if (!answer) {
    const http::Failure& f = answer.error();
    // Only a lost connection or a time-out counts as Offline. Other transport failures become
    // plain messages without an OAuthError inside.
    if (f.kind == http::Failure::Kind::unreachable || f.kind == http::Failure::Kind::timeout)
      return tl::unexpected(CoreError::context(f.message, oauth_error(OAuthError::offline())));
    return tl::unexpected(CoreError::context("contactar con el proveedor", CoreError::message(f.message)));
  }
  // OA3: a rate limit or a failing server says nothing about the tokens.
  if (answer->status == 429 || answer->status >= 500)
    return tl::unexpected(CoreError::context(http::status_text(answer->status), oauth_error(OAuthError::offline())));
  // By now 429 and 5xx are gone, so what remains outside 200 to 299 is read as the service's
  // verdict on the request, and its body supplies the reason.
  if (answer->status < 200 || answer->status > 299) return tl::unexpected(refusal(answer->body));
  return Tokens::parse(answer->body);
}

// ---- the token session ----

std::shared_ptr<std::mutex> TokenLocks::for_entry(const std::string& entry) {
  // This mutex guards the map alone and is released on return, so renewing one account does not
  // hold up another. Clients given the same entry share one mutex, and the shared pointer keeps it
  // alive even after the map is gone.
  std::scoped_lock lock(mutex_);
  auto it = locks_.find(entry);
  if (it == locks_.end()) it = locks_.emplace(entry, std::make_shared<std::mutex>()).first;
  return it->second;
}

// Clients of the same entry must be given the same lock, from TokenLocks, to take turns. A null
// lock is replaced by a private one, which orders only the calls made through this client.
OAuthClient::OAuthClient(OAuthConfig config, std::shared_ptr<secrets::Vault> vault, std::string token_entry,
                         std::shared_ptr<std::mutex> token_lock, Options options)
    : config_(std::move(config)),
      vault_(std::move(vault)),
      token_entry_(std::move(token_entry)),
      token_lock_(token_lock ? std::move(token_lock) : std::make_shared<std::mutex>()),
      options_(std::move(options)) {}

std::int64_t OAuthClient::now() const { return options_.unix_now ? options_.unix_now() : system_now(); }

// The closure shares ownership, so the client lives as long as any copy of the source. The client
// must not be null, as it is called without a check.
TokenSource OAuthClient::source(std::shared_ptr<OAuthClient> client) {
  return [client = std::move(client)](bool force_refresh) { return client->access_token(force_refresh); };
}

Result<std::string> OAuthClient::access_token(bool force_refresh) {
  // OA1: held across the refresh request on purpose. The callers waiting
  // here need exactly its outcome, and a second request with the same
  // refresh token could be refused once the first has rotated it. The
  // request's own time-out bounds the wait.
  std::scoped_lock lock(*token_lock_);
  // The raw text is kept, not just the parsed set, because it is compared after the request to
  // detect another writer.
  const std::optional<std::string> read = vault_->get(token_entry_);
  if (!read) return tl::unexpected(oauth_error(OAuthError::reauth("sin tokens")));
  auto stored = StoredTokens::parse(*read);
  if (!stored) return forward_error(stored);
  // The usual path: no request is made. A forced refresh skips it, for a token that the service
  // refused although its time had not run out.
  if (!force_refresh && !stored->is_expired(now())) return stored->access_token;
  if (!stored->refresh_token) return tl::unexpected(oauth_error(OAuthError::reauth("sin token de refresco")));

  // A failed refresh returns before any write, so the stored set stays available for a later try
  // once the connection is back.
  auto fresh = refresh(*stored->refresh_token);
  if (!fresh) return forward_error(fresh);

  // OA2: another writer stored a set while the request was out; it is newer
  // than the one it was refreshed from, so it stays.
  const std::optional<std::string> current = vault_->get(token_entry_);
  // The token lock binds only those who hold the same mutex, so the entry can still change
  // meanwhile. Comparing optionals also catches a removed entry, which must not be brought back by
  // storing the fresh set.
  if (current != read) {
    log()->debug("{}: los tokens cambiaron durante la renovación; se quedan los nuevos", token_entry_);
    if (!current) return tl::unexpected(oauth_error(OAuthError::reauth("sin tokens")));
    auto newer = StoredTokens::parse(*current);
    if (!newer) return forward_error(newer);
    return newer->access_token;
  }
  // Stored before it is handed out: if the service rotated the refresh token, the one still in the
  // vault may no longer work. A failed write is therefore reported as an error, even though a
  // fresh access token is at hand.
  if (auto put = put_tokens(*vault_, token_entry_, *fresh); !put) return forward_error(put);
  log()->debug("{}: tokens renovados", token_entry_);
  return fresh->access_token;
}

// Does not touch the vault or take the lock; `access_token`, which calls it, does both.
Result<StoredTokens> OAuthClient::refresh(const std::string& refresh_token) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", config_.client_id}};
  if (config_.client_secret) fields.emplace_back("client_secret", *config_.client_secret);
  if (config_.send_scopes_with_token_requests) fields.emplace_back("scope", scope_text(config_));
  auto client = http_client(options_.timeout_ms);
  if (!client) return forward_error(client);
  auto reply = request_tokens(*client, config_.token_endpoint, fields);
  if (!reply) return forward_error(reply);
  // The old refresh token goes along as the fallback for a reply without one. The clock is read
  // after the reply has arrived, so the lifetime counts from then.
  return StoredTokens::from_reply(*reply, refresh_token, now());
}

}  // namespace oauth
