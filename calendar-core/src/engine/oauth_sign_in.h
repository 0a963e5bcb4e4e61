// oauth_sign_in.h: connecting a Google or Microsoft account through the
// user's browser: an authorization-code request with PKCE (S256) and a
// `state`, the loopback redirect, the code exchange, the identity in the ID
// token, and then the account: an existing one of the same kind and e-mail
// gets the new tokens, else a new one is added through the engine.
//
// Steps and states (sign_in): preparing (listener, verifier, challenge,
// state, authorization URL, browser) -> waiting for the browser (the only
// state the cancel signal ends) -> exchanging the code -> saving the
// account -> done. The caller runs the first synchronisation.
//
// Invariants:
//  SI1. Nothing is stored before the service handed out tokens.
//  SI2. A new account's tokens sit under a temporary id ("tmp-" and 32 hex
//      digits) while the engine lists its calendars; that entry is removed
//      whatever the outcome once it was written.
//  SI3. No code, verifier, token or secret is logged (OA4 of oauth.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/core_error.h"
#include "provider/oauth.h"
#include "provider/oauth_loopback.h"
#include "store/store.h"

class Engine;

namespace oauth {

// `n` random bytes as base64url without padding.
std::string random_token(std::size_t n);
// base64url (RFC 4648 section 5) without padding.
std::string base64url(std::string_view bytes);
// The PKCE S256 challenge of a verifier: base64url of its SHA-256.
std::string code_challenge(std::string_view verifier);

// Who signed in, from the ID token's claims (never verified: it came
// straight from the token endpoint over TLS, and names only the account).
struct Identity {
  std::optional<std::string> email;  // `email`, else `preferred_username`
  std::optional<std::string> name;   // `name`
};
Identity id_token_identity(std::string_view id_token);

// The Microsoft administrator-consent address for the e-mail's tenant
// (lower-cased domain of letters, digits, "." and "-" with a dot), else for
// "organizations".
std::string admin_consent_url(std::string_view client_id, const std::optional<std::string>& email);

// The authorization address: the endpoint with client_id, response_type,
// redirect_uri, scope, state, code_challenge, code_challenge_method, the
// configuration's extra parameters and login_hint (when given), in that
// order. The URL parser's error for an endpoint that is not a URL.
[[nodiscard]] Result<std::string> authorization_url(const OAuthConfig& config, const std::string& redirect_uri,
                                                    const std::string& state, const std::string& challenge,
                                                    const std::optional<std::string>& login_hint);

// The engine's configuration for "google" or "microsoft"; none for another
// kind or a service this build has no client for.
std::optional<OAuthConfig> service_config(const Engine& engine, std::string_view kind);

inline constexpr std::string_view kUnavailableText = "esta compilación no trae ese inicio de sesión";

struct SignInRequest {
  std::string kind;  // "google" or "microsoft"
  PageTexts texts;
  std::optional<std::string> login_hint;
};

// Opens the address in the user's browser without waiting for it; the
// opener's error text otherwise.
using BrowserOpener = std::function<tl::expected<void, std::string>(const std::string& url)>;

struct SignInLimits {
  std::chrono::milliseconds wait{std::chrono::seconds(600)};  // for the browser to come back
  std::chrono::milliseconds read = kCallbackReadLimit;         // of one connection to the listener
  long exchange_timeout_ms = kTokenTimeoutMs;                  // of the code exchange
};

// Why a sign-in failed, in one of its two stages.
struct SignInFailure {
  enum class Stage {
    sign_in,  // before the tokens were had: `reply` is the command's answer
    saving,   // while the account was saved: the command classifies `error`
              // as it does for every account it adds
  };
  Stage stage;
  CoreError error;
  std::string reply;  // "{kind}|{message}"; empty for Stage::saving
};

// The reply of a failed sign-in proper: "cancelled|", "scope|", "admin|"
// with the provider's description, "timeout|", "offline|" (also under a
// context), and "other|" with the chain text for every other error.
std::string reply_text(const CoreError& error);

// One sign-in, blocking until it ends: the renewed or the new account.
// "unavailable|…" when the engine has no configuration for the kind.
[[nodiscard]] tl::expected<Account, SignInFailure> sign_in(Engine& engine, const SignInRequest& request,
                                                           const BrowserOpener& open_browser,
                                                           const CancelSignal& cancel, const SignInLimits& limits = {});

}  // namespace oauth
