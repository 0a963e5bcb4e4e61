// oauth.h: OAuth 2.0 client configuration, tokens and the failures of the
// sign-in and of the token refresh.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace oauth
