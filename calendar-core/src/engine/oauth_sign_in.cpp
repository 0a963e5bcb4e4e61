/*
 * Runs one browser sign-in from the first random secret to a saved account, all on the calling
 * thread. sign_in makes the verifier and the state, sends only the verifier's hash to the browser,
 * and later gives the verifier itself to exchange_code together with the same redirect address.
 * The resulting Exchanged value goes to save_account, which either renews a matching account or
 * adds one by way of a temporary vault entry. Errors pass upward as CoreError and become a
 * SignInFailure only in sign_in, where the helper chosen tells the caller which stage failed.
 */
#include "engine/oauth_sign_in.h"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "engine/engine.h"
#include "base/log.h"
#include "ical/model.h"
#include "provider/traits.h"
#include "provider/url.h"
#include "vault/secrets.h"
#include "base/text.h"

namespace oauth {
namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::oauth"); }

// Wall-clock seconds, because this time goes into the stored token record; the wait for the
// browser uses the steady clock instead.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

tl::unexpected<SignInFailure> failed(CoreError error) {
  // The reply is built first: the next line moves the error away, and reply_text needs it whole.
  std::string reply = reply_text(error);
  return tl::unexpected(SignInFailure{SignInFailure::Stage::sign_in, std::move(error), std::move(reply)});
}

tl::unexpected<SignInFailure> failed_saving(CoreError error) {
  return tl::unexpected(SignInFailure{SignInFailure::Stage::saving, std::move(error), {}});
}

// Every byte but ASCII letters and digits as "%XX"; the consent address
// keeps "-" readable in the client id.
std::string encode_alnum(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The tenant of a work address: its domain, when it is a plain one.
std::string consent_tenant(const std::optional<std::string>& email) {
  if (!email) return "organizations";
  const std::size_t at = email->rfind('@');
  if (at == std::string::npos) return "organizations";
  std::string domain(text::trim(std::string_view(*email).substr(at + 1)));
  domain = text::to_ascii_lower(domain);
  const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  // An empty domain passes the character test, since all_of holds for no characters; the demand
  // for a dot is what turns it away, along with single-label names such as "localhost".
  if (!plain || domain.find('.') == std::string::npos) return "organizations";
  return domain;
}

// The temporary id a new account's tokens are kept under (SI2).
std::string temporary_account_id() {
  std::string hex;
  // A UUID in its usual text form has 36 characters, four of them hyphens, which leaves 32 hex
  // digits after the prefix.
  for (char c : model::new_uuid())
    if (c != '-') hex += text::ascii_lower(c);
  return "tmp-" + hex;
}

// The granted scopes hold the required one, when the reply names them.
bool scope_granted(const OAuthConfig& config, const Tokens& tokens) {
  // A reply without a scope list counts as a grant, as OAuth lets a server leave the list out when
  // it equals what was asked for.
  if (!tokens.scope || !config.required_scope) return true;
  std::string_view rest = *tokens.scope;
  // Compares whole words, so a required "cal" is not met by "cal.readonly". Each round drops
  // leading blanks, tests the word up to the next blank and then removes it; the last word has no
  // blank after it, and substr then takes the rest.
  while (!rest.empty()) {
    const std::size_t skip = rest.find_first_not_of(" \t\r\n\f\v");
    if (skip == std::string_view::npos) break;
    rest.remove_prefix(skip);
    const std::size_t end = rest.find_first_of(" \t\r\n\f\v");
    if (rest.substr(0, end) == *config.required_scope) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

// Steps 8 to 11: the code for tokens, the scope check, the identity.
struct Exchanged {
  Tokens tokens;
  std::string email;  // lower case; empty when the ID token names none
  std::optional<std::string> name;
};

// Any failure here leaves the vault and the store untouched, because the tokens exist only in
// memory until save_account runs.
Result<Exchanged> exchange_code(const OAuthConfig& config, const std::string& code, const std::string& redirect_uri,
                                const std::string& verifier, long timeout_ms) {
  // The redirect address must equal the one in the authorization request, and the verifier must be
  // the one whose hash was sent there, or the service refuses the code.
  std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", redirect_uri},
                                                             {"client_id", config.client_id},
                                                             {"code_verifier", verifier}};
  if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
  if (config.send_scopes_with_token_requests) fields.emplace_back("scope", scope_text(config));
  auto client = http_client(timeout_ms);
  if (!client) return forward_error(client);
  auto tokens = request_tokens(*client, config.token_endpoint, fields);
  if (!tokens) return forward_error(tokens);
  if (!scope_granted(config, *tokens)) return tl::unexpected(CoreError::from(OAuthError::scope_missing()));
  Exchanged out;
  // An ID token that is absent or unreadable is no error: the identity stays empty and the sign-in
  // goes on without an e-mail.
  Identity who = tokens->id_token ? id_token_identity(*tokens->id_token) : Identity{};
  // save_account compares addresses exactly, so the case is levelled here, before both the
  // comparison and the storing of a new account's address.
  if (who.email) out.email = text::to_ascii_lower(*who.email);
  out.name = std::move(who.name);
  // Moved last, since the ID token read above is part of these tokens.
  out.tokens = std::move(*tokens);
  return out;
}

// Step 13: an account of the same kind and e-mail takes the new tokens,
// written under the account's token lock so that a refresh in flight
// finishes first and its older set never lands after this one (OA2).
Result<Account> renew_account(Engine& engine, const Account& account, const Tokens& tokens) {
  // One key serves as both the vault entry and the name of its lock, so it must be the same key
  // that other holders of this lock use.
  const std::string entry = secrets::account_key(account.id, "oauth");
  {
    // The handle is declared before the guard and so is destroyed after it: the mutex is released
    // while its handle still exists.
    auto lock = engine.token_lock(entry);
    std::scoped_lock held(*lock);
    if (auto put = put_tokens(*engine.vault(), entry, StoredTokens::from_reply(tokens, std::nullopt, unix_now())); !put)
      return forward_error(put);
  }
  // The outcome of the last synchronisation is cleared only once the new tokens are written, and
  // outside the token lock. If this fails the error is returned, but the new tokens stay in the
  // vault.
  if (auto cleared = engine.store().set_sync_result(account.id, std::nullopt, std::nullopt); !cleared)
    return forward_error(cleared);
  log()->debug("inicio de sesión: tokens renovados para {}", account.id);
  return account;  // as read before the renewal
}

// Step 14 without the clean-up: the tokens under the temporary id, the
// provider signing with them, and the engine adding the account.
Result<Account> add_new_account(Engine& engine, const std::string& kind, const Exchanged& signed_in,
                                const std::string& temporary_id) {
  const std::string entry = secrets::account_key(temporary_id, "oauth");
  if (auto put = put_tokens(*engine.vault(), entry, StoredTokens::from_reply(signed_in.tokens, std::nullopt, unix_now()));
      !put)
    return forward_error(put);
  // This account lives in memory only and is never written to the store here; its id leads the
  // provider to the entry just written.
  Account temporary;
  temporary.id = temporary_id;
  temporary.kind = kind;
  temporary.email = signed_in.email;
  temporary.config = nlohmann::json::object();
  auto provider = engine.provider_for(temporary);
  if (!provider) return forward_error(provider);
  // Two separate outcomes: an error from the engine was forwarded above, while a null provider
  // without an error ends here.
  if (!*provider) return tl::unexpected(CoreError::message("sin proveedor"));
  const std::string display = signed_in.name ? *signed_in.name : signed_in.email;
  // Reads the entry back so that add_account receives the tokens in the vault's own text form,
  // without a second way of serialising them here.
  const std::string stored = engine.vault()->get(entry).value_or("");
  return engine.add_account(std::move(*provider), kind, signed_in.email, signed_in.email,
                            nlohmann::json{{"name", display}}, AccountSecret{"oauth", stored});
}

// Steps 12 to 14.
Result<Account> save_account(Engine& engine, const std::string& kind, const Exchanged& signed_in) {
  auto accounts = engine.store().accounts();
  if (!accounts) return forward_error(accounts);
  // Without an address there is nothing to match on: two accounts that both lack one would compare
  // equal, and the wrong one could get these tokens. Such a sign-in always adds an account.
  if (!signed_in.email.empty()) {
    for (const Account& a : *accounts)
      if (a.kind == kind && a.email == signed_in.email) return renew_account(engine, a, signed_in.tokens);
  }
  const std::string temporary_id = temporary_account_id();
  Result<Account> added = add_new_account(engine, kind, signed_in, temporary_id);
  // SI2: whatever happened, from the first write on; an entry that was never
  // written makes this a rewrite that removes nothing.
  Result<void> removed = engine.vault()->remove(fmt::format("acc/{}/", temporary_id));
  // Checked only after the removal has run, so a failed addition cleans up too, and its error
  // takes precedence over one from the removal.
  if (!added) return added;
  if (!removed) return forward_error(removed);
  log()->debug("inicio de sesión: cuenta nueva {}", added->id);
  return added;
}

}  // namespace

// The bytes FB FF encode to "+/8=" in plain base64 and leave here as "-_8".
std::string base64url(std::string_view bytes) {
  std::string s = base64::encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return s;
}

// The length counts bytes, not characters: 48 bytes give 64 characters and 16 give 22.
std::string random_token(std::size_t n) {
  std::string bytes(n, '\0');
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (RAND_bytes(data, static_cast<int>(n)) != 1) {
    // OpenSSL draws from the kernel; should it fail, ask the kernel itself,
    // which is just as secure. Never a weaker source: these are secrets.
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, or -1 when a signal interrupts it; only a
    // positive count moves the position, and the loop asks again for the remainder.
    while (got < n) {
      const ssize_t r = ::getrandom(data + got, n - got, 0);
      if (r > 0) got += static_cast<std::size_t>(r);
    }
  }
  return base64url(bytes);
}

// The hash covers the verifier's characters as sent, not the random bytes behind them, because the
// service hashes the text it receives. The 32-byte digest always gives 43 characters.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Reads the middle of the token's dot-separated parts. Malformed input of any kind gives an empty
// Identity, never an error or an exception, so callers need only test the fields.
Identity id_token_identity(std::string_view id_token) {
  const std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return {};
  std::string_view payload = id_token.substr(first + 1);
  // With no second dot, find returns npos and the whole remainder is taken as the payload.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  std::string standard(payload);
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/') return {};  // not the URL alphabet
  }
  while (standard.size() % 4 != 0) standard += '=';
  // The alphabet and the padding have been put back to plain base64 by now: "e30" became "e30=",
  // which decodes to "{}".
  const auto decoded = base64::decode(standard);
  if (!decoded) return {};
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  const auto claims = nlohmann::json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return {};
  Identity who;
  // The order is the preference. A claim that is present but not a string is passed over, so the
  // second key still gets its turn.
  for (const char* key : {"email", "preferred_username"}) {
    auto it = claims.find(key);
    if (it != claims.end() && it->is_string()) {
      who.email = it->get<std::string>();
      break;
    }
  }
  if (auto it = claims.find("name"); it != claims.end() && it->is_string()) who.name = it->get<std::string>();
  return who;
}

std::string admin_consent_url(std::string_view client_id, const std::optional<std::string>& email) {
  std::string id = encode_alnum(client_id);
  // Only hyphens of the original can match: a "%" in the client id was itself encoded as "%25", so
  // a literal "%2D" reads "%252D" by now and is left alone.
  for (std::size_t at = id.find("%2D"); at != std::string::npos; at = id.find("%2D", at + 1)) id.replace(at, 3, "-");
  return fmt::format("https://login.microsoftonline.com/{}/adminconsent?client_id={}&redirect_uri={}",
                     consent_tenant(email), id, encode_alnum("http://localhost"));
}

Result<std::string> authorization_url(const OAuthConfig& config, const std::string& redirect_uri,
                                      const std::string& state, const std::string& challenge,
                                      const std::optional<std::string>& login_hint) {
  auto endpoint = url::parse(config.authorization_endpoint);
  if (!endpoint) return tl::unexpected(CoreError::message(endpoint.error()));
  std::vector<std::pair<std::string, std::string>> query = {{"client_id", config.client_id},
                                                            {"response_type", "code"},
                                                            {"redirect_uri", redirect_uri},
                                                            {"scope", scope_text(config)},
                                                            {"state", state},
                                                            {"code_challenge", challenge},
                                                            {"code_challenge_method", "S256"}};
  // Appended, not merged: an extra parameter with the name of one above would appear twice in the
  // address.
  for (const auto& extra : config.extra_authorization_params) query.push_back(extra);
  if (login_hint) query.emplace_back("login_hint", *login_hint);
  std::string text = endpoint->text();
  // A query placed after "#" would belong to the fragment, which browsers do not send. An endpoint
  // ending in "/auth?p=1#top" is cut to "/auth?p=1" and continued with "&"; one without a query
  // gets "?".
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
  text += text.find('?') == std::string::npos ? '?' : '&';
  return text + form_encode(query);
}

// Returns a copy, so sign_in holds its own configuration through the long wait for the browser.
std::optional<OAuthConfig> service_config(const Engine& engine, std::string_view kind) {
  const OAuthConfig* config = engine.oauth_config(provider::traits_of(kind).oauth);
  if (!config) return std::nullopt;
  return *config;
}

std::string reply_text(const CoreError& error) {
  // Looks through any contexts wrapped around the error, so an OAuth failure keeps its short code
  // however deep it sits.
  if (const auto* e = error.innermost<OAuthError>()) {
    switch (e->kind) {
      case OAuthError::Kind::Cancelled: return "cancelled|";
      case OAuthError::Kind::ScopeMissing: return "scope|";
      case OAuthError::Kind::AdminConsent: return "admin|" + e->detail;
      case OAuthError::Kind::Timeout: return "timeout|";
      case OAuthError::Kind::Offline: return "offline|";
      // These two have no code of their own and fall out of the switch to the general reply with
      // the full text.
      case OAuthError::Kind::Denied:
      case OAuthError::Kind::Reauth: break;
    }
  }
  return "other|" + error.full_text();
}

tl::expected<Account, SignInFailure> sign_in(Engine& engine, const SignInRequest& request,
                                             const BrowserOpener& open_browser, const CancelSignal& cancel,
                                             const SignInLimits& limits) {
  const std::optional<OAuthConfig> config = service_config(engine, request.kind);
  if (!config) {
    return tl::unexpected(SignInFailure{SignInFailure::Stage::sign_in,
                                        CoreError::message(std::string(kUnavailableText)),
                                        fmt::format("unavailable|{}", kUnavailableText)});
  }
  // Fixed before the listener opens, so preparing counts against the wait. The steady clock keeps
  // it unmoved when the system time is changed; the code exchange has its own timeout.
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;

  // Declared outside the block because the exchange needs all three after the listener has closed.
  std::string code, redirect_uri, verifier;
  {
    auto listener = LoopbackListener::open();
    if (!listener) return failed(std::move(listener.error()));
    // The listener must be open first: its port is part of the redirect address, which then goes
    // unchanged into both requests.
    redirect_uri = fmt::format("http://{}:{}/", config->loopback_host, listener->port());
    verifier = random_token(48);
    // Goes out in the address and also to serve_callback, which needs it to tell this sign-in's
    // redirect from other requests to the port.
    const std::string state = random_token(16);
    auto address = authorization_url(*config, redirect_uri, state, code_challenge(verifier), request.login_hint);
    if (!address) return failed(std::move(address.error()));
    log()->debug("inicio de sesión {}: esperando al navegador en el puerto {}", request.kind, listener->port());
    if (auto opened = open_browser(*address); !opened) return failed(CoreError::message(opened.error()));
    auto got = serve_callback(*listener, state, request.texts, cancel, deadline, limits.read);
    if (!got) return failed(std::move(got.error()));
    code = std::move(*got);
  }  // the listener closes once the wait is over

  log()->debug("inicio de sesión {}: código recibido; se canjea", request.kind);
  auto signed_in = exchange_code(*config, code, redirect_uri, verifier, limits.exchange_timeout_ms);
  if (!signed_in) return failed(std::move(signed_in.error()));
  auto saved = save_account(engine, request.kind, *signed_in);
  // From here on the tokens were obtained, so the failure carries the saving stage and no reply
  // text.
  if (!saved) return failed_saving(std::move(saved.error()));
  return std::move(*saved);
}

}  // namespace oauth
