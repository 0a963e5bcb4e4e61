// The sign-in commands over a stand-in sign-in: what oauth_start does with
// its answer, how oauth_cancel reaches a waiting sign-in, and what
// admin_consent_url gives with and without a Microsoft sign-in.
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/add_account_commands.h"
#include "commands/sign_in.h"
#include "browser_sign_in.h"
#include "commands_fixture.h"

namespace {

using commands_test::CommandsTest;
using nlohmann::json;

// Saves a local-looking account of the kind when told to succeed; otherwise
// waits for its cancel call, or answers with a scripted error.
class StandInSignIn : public commands::SignIn {
 public:
  explicit StandInSignIn(Engine& engine) : engine_(engine) {}

  tl::expected<Account, std::string> start(const std::string& kind, const std::array<std::string, 2>& texts,
                                           const std::optional<std::string>& login_hint,
                                           state::PendingSignIn& pending) override {
    seen = {kind, texts[0], texts[1], login_hint.value_or("-")};
    if (error) return tl::unexpected(*error);
    if (wait_for_cancel) {
      pending.set([this] {
        std::scoped_lock lock(mutex_);
        cancelled_ = true;
        cv_.notify_all();
      });
      waiting.set_value();
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return cancelled_; });
      return tl::unexpected(std::string("cancelled|inicio de sesión cancelado"));
    }
    Account a;
    a.id = "google-0123456789";
    a.kind = kind;
    a.name = "Ana";
    a.email = "ana@example.org";
    a.config = {{"name", "Ana"}};
    a.position = 1;
    if (!engine_.store().put_account(a)) return tl::unexpected(std::string("other|store"));
    return a;
  }

  std::optional<std::string> admin_consent_url(const std::optional<std::string>& email) const override {
    return "https://login.example/adminconsent?hint=" + email.value_or("none");
  }

  std::vector<std::string> seen;
  std::optional<std::string> error;
  bool wait_for_cancel = false;
  std::promise<void> waiting;

 private:
  Engine& engine_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

class SignInCommands : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    sign_in_ = std::make_shared<StandInSignIn>(engine());
  }
  void install() { ctx_.st->sign_in = sign_in_; }
  static json start_args(json hint = nullptr) {
    return {{"kind", "google"}, {"texts", {"bien", "mal"}}, {"loginHint", std::move(hint)}};
  }
  std::shared_ptr<StandInSignIn> sign_in_;
};

TEST_F(SignInCommands, ASignInAddsTheAccountAnnouncesItAndRunsItsFirstSync) {
  install();
  const auto out = call("oauth_start", start_args("ana@example.org"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(sign_in_->seen, (std::vector<std::string>{"google", "bien", "mal", "ana@example.org"}));
  EXPECT_EQ(out.value()["account"]["id"], "google-0123456789");
  EXPECT_EQ(out.value()["account"]["email"], "ana@example.org");
  // The engine has no Google client here, so the first run fails in its report.
  EXPECT_EQ(out.value()["report"]["accountId"], "google-0123456789");
  std::vector<std::string> want = {R"(emit changed {"why":"account"})"};
  want.insert(want.end(), commands_test::kLocalChange.begin(), commands_test::kLocalChange.end());
  EXPECT_EQ(calls(), want);
}

TEST_F(SignInCommands, FailuresReachThePageAsTheSignInGaveThem) {
  struct Case {
    const char* name;
    bool installed;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"no sign-in in this build", false, start_args(),
       "unavailable|esta compilación no trae ese inicio de sesión"},
      {"sign-in failure", true, start_args(), "scope|permisos insuficientes"},
      {"three texts", true, {{"kind", "google"}, {"texts", {"a", "b", "c"}}, {"loginHint", nullptr}}, ""},
  };
  sign_in_->error = "scope|permisos insuficientes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.st->sign_in = c.installed ? sign_in_ : nullptr;
    const auto out = call("oauth_start", c.args);
    ASSERT_FALSE(out.ok());
    if (!c.error.empty()) EXPECT_EQ(out.error(), c.error);
    else EXPECT_TRUE(out.error().starts_with("invalid args `texts`")) << out.error();
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(SignInCommands, CancelEndsTheWaitingSignInAndLeavesNoAccount) {
  // With nothing pending the cancel is a no-op.
  EXPECT_EQ(call("oauth_cancel").value(), nullptr);

  install();
  sign_in_->wait_for_cancel = true;
  const std::size_t before = engine().store().accounts()->size();
  // The body runs on a thread of its own, as the runtime would run it.
  const json payload = start_args();
  auto running = std::async(std::launch::async, [this, &payload] {
    return commands::account::oauth_start(ctx_, commands::Args("oauth_start", payload));
  });
  sign_in_->waiting.get_future().wait();
  const auto cancelled = call("oauth_cancel");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value(), nullptr);
  const commands::Answer answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("cancelled|"));
  EXPECT_EQ(engine().store().accounts()->size(), before);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SignInCommands, TheConsentUrlNeedsAMicrosoftSignIn) {
  EXPECT_EQ(call("admin_consent_url", {{"email", "it@corp.example"}}).value(), nullptr);
  install();
  EXPECT_EQ(call("admin_consent_url", {{"email", "it@corp.example"}}).value(),
            "https://login.example/adminconsent?hint=it@corp.example");
  EXPECT_EQ(call("admin_consent_url", {{"email", nullptr}}).value(), "https://login.example/adminconsent?hint=none");
}

}  // namespace

namespace {

// The program's own sign-in in a build without OAuth clients: oauth_start
// answers in the sign-in's words and never opens a browser, and there is no
// consent address.
TEST_F(CommandsTest, TheBrowserSignInOfABuildWithoutClientsIsUnavailable) {
  bool opened = false;
  ctx_.st->sign_in = front::browser_sign_in(ctx_.st->engine, [&opened](const std::string&) {
    opened = true;
    return tl::expected<void, std::string>();
  });
  for (const char* kind : {"google", "microsoft"}) {
    SCOPED_TRACE(kind);
    const auto out = call("oauth_start", {{"kind", kind}, {"texts", {"ok", "failed"}}, {"loginHint", nullptr}});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "unavailable|esta compilación no trae ese inicio de sesión");
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(call("admin_consent_url", {{"email", "it@corp.example"}}).value(), nullptr);
}

}  // namespace
