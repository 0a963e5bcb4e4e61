// oauth.h: OAuth 2.0 client configuration, tokens and the failures of the
// sign-in and of the token refresh.
#pragma once

#include <string>

namespace oauth {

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
