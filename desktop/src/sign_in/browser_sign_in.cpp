/*
 * Signs an account in through a browser, blocking the caller until the attempt succeeds, fails or
 * is cancelled. The opener given at construction is passed into each attempt; the desktop one
 * hands the address to the main thread and waits for the result. Failures come back as text.
 */
#include "sign_in/browser_sign_in.h"

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "commands/errors.h"
#include "provider/oauth_loopback.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "state/state.h"

namespace front {
namespace {

class BrowserSignIn final : public commands::SignIn {
 public:
  BrowserSignIn(EngineHandle engine, oauth::BrowserOpener open_browser)
      : engine_(std::move(engine)), open_browser_(std::move(open_browser)) {}

  tl::expected<Account, std::string> start(const std::string& kind, const std::array<std::string, 2>& texts,
                                           const std::optional<std::string>& login_hint,
                                           state::PendingSignIn& pending) override {
    // The handle goes into the slot and the signal into the sign-in. The slot must be filled
    // first, because the sign-in call returns only with its outcome and could not be cancelled
    // through the slot before then.
    auto channel = oauth::CancelChannel::make();
    // The slot alone holds the handle: the sign-in that takes the slot next
    // cancels this one, as oauth_cancel and the end of the process do, and
    // this one's port and runtime thread are free at once.
    pending.set([handle = std::make_shared<oauth::CancelHandle>(std::move(channel.handle))] { handle->cancel(); });
    const oauth::SignInRequest request{kind, {texts[0], texts[1]}, login_hint};
    auto account = oauth::sign_in(*engine_, request, open_browser_, channel.signal);
    if (account) return std::move(*account);
    // A failure at this stage already carries its reply, passed on unchanged; for other stages the
    // text is made from the error.
    if (account.error().stage == oauth::SignInFailure::Stage::sign_in) return tl::unexpected(account.error().reply);
    return tl::unexpected(commands::account_error_text(account.error().error));
  }

  std::optional<std::string> admin_consent_url(const std::optional<std::string>& email) const override {
    const auto config = oauth::service_config(*engine_, provider::text_of(AccountKind::microsoft));
    if (!config) return std::nullopt;
    return oauth::admin_consent_url(config->client_id, email);
  }

 private:
  const EngineHandle engine_;
  const oauth::BrowserOpener open_browser_;
};

}  // namespace

std::shared_ptr<commands::SignIn> browser_sign_in(EngineHandle engine, oauth::BrowserOpener open_browser) {
  return std::make_shared<BrowserSignIn>(std::move(engine), std::move(open_browser));
}

oauth::BrowserOpener desktop_browser() {
  return [](const std::string& url) -> tl::expected<void, std::string> {
    // Shared, because the wait below can give up while the queued work still has to set its
    // answer.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto opened = answer->get_future();
    shell::on_main_context([answer, url] {
      auto result = shell::open_uri(url);
      // Success travels as an empty string, which the waiting side tests for.
      answer->set_value(result ? std::string() : result.error().full_text());
    });
    // The limit matters because work queued after the event loop has ended never runs. On the main
    // thread with the loop running, the answer is already there.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return tl::unexpected(std::string("el navegador no respondió"));
    std::string failure = opened.get();
    if (!failure.empty()) return tl::unexpected(std::move(failure));
    return {};
  };
}

}  // namespace front
