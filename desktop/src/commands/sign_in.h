// sign_in.h: what the account commands need of the browser sign-in of
// Google and Microsoft accounts. The sign-in itself (loopback listener,
// browser hand-off, token exchange, saving the account) lives with the
// OAuth client; this interface is the seam through which the commands
// reach it, so they can be run with a stand-in.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "store/store.h"  // Account

namespace state {
class PendingSignIn;
}

namespace commands {

class SignIn {
 public:
  virtual ~SignIn() = default;

  // Runs one sign-in of `kind` ("google" or "microsoft"); `texts` are the
  // browser page's texts after success and after failure, `login_hint` the
  // address to suggest. Before it starts waiting for the browser it puts
  // its cancel call into `pending`; a cancelled sign-in ends with the kind
  // "cancelled". Gives the stored (new or renewed) account, or the error
  // string in the kind-and-message form ("{kind}|{message}"), which never
  // holds a token.
  virtual tl::expected<Account, std::string> start(const std::string& kind, const std::array<std::string, 2>& texts,
                                                   const std::optional<std::string>& login_hint,
                                                   state::PendingSignIn& pending) = 0;

  // The administrator-consent URL of the Microsoft client for `email`;
  // none when this build has no Microsoft sign-in.
  virtual std::optional<std::string> admin_consent_url(const std::optional<std::string>& email) const = 0;
};

}  // namespace commands
