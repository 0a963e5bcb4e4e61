// The sign-in commands over a stand-in sign-in: what oauth_start does with
// its answer, how oauth_cancel reaches a waiting sign-in, and what
// admin_consent_url gives with and without a Microsoft sign-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/add_account_commands.h"
#include "commands/sign_in.h"
#include "sign_in/browser_sign_in.h"
#include "commands_fixture.h"
#include "provider/oauth.h"
#include "provider/oauth_loopback.h"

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
  void install() { ctx_.sign_in = sign_in_; }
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
  // The account is a generic record, its keys sorted; the report keeps its own order.
  const auto sent = out.sent();
  EXPECT_EQ(commands_test::keys(sent), (std::vector<std::string>{"account", "report"}));
  EXPECT_EQ(commands_test::keys(sent["account"]),
            (std::vector<std::string>{"config", "email", "id", "kind", "lastError", "lastSync", "name", "position"}));
  EXPECT_EQ(commands_test::keys(sent["report"]),
            (std::vector<std::string>{"accountId", "pushed", "pulled", "deleted", "conflicts", "error", "errorKind"}));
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
    ctx_.sign_in = c.installed ? sign_in_ : nullptr;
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
  ctx_.sign_in = front::browser_sign_in(ctx_.st->engine, [&opened](const std::string&) {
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

namespace {

using namespace std::chrono_literals;

// Whether something listens on 127.0.0.1:`port`.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The program's own sign-in with a Google client whose authorization page
// the "browser" never visits: every oauth_start opens its loopback listener
// and waits. The opener hands each address over to the test.
class WaitingSignIns : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ctx_.st->engine.reset();
    oauth::OAuthConfig google = oauth::config_google("client-id", "client-secret");
    google.authorization_endpoint = "http://127.0.0.1:9/authorize";  // never reached
    auto engine = Engine::open(dir_.path(), std::move(google), std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    ctx_.st->engine = std::move(*engine);
    ctx_.sign_in = front::browser_sign_in(ctx_.st->engine, [this](const std::string& url) {
      std::scoped_lock lock(mutex_);
      opened_.push_back(url);
      cv_.notify_all();
      return tl::expected<void, std::string>();
    });
  }

  // One oauth_start body on a thread of its own, as the runtime runs it.
  std::future<commands::Answer> start() {
    return std::async(std::launch::async, [this] {
      const json payload = {{"kind", "google"}, {"texts", {"bien", "mal"}}, {"loginHint", nullptr}};
      return commands::account::oauth_start(ctx_, commands::Args("oauth_start", payload));
    });
  }

  // The loopback port of the next sign-in that opened the browser; 0 when
  // none did within the time-out.
  int next_port() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [this] { return !opened_.empty(); })) return 0;
    const std::string url = opened_.front();
    opened_.pop_front();
    const auto redirect = oauth::query_value(url.substr(url.find('?') + 1), "redirect_uri");
    if (!redirect) return 0;
    return std::stoi(redirect->substr(redirect->rfind(':') + 1));
  }

  static std::string ended(std::future<commands::Answer>& running) {
    if (running.wait_for(10s) != std::future_status::ready) return "still waiting";
    const commands::Answer answer = running.get();
    return answer ? "signed in" : answer.error();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> opened_;
};

TEST_F(WaitingSignIns, ASecondSignInCancelsTheFirstAndFreesItsPort) {
  auto first = start();
  const int first_port = next_port();
  ASSERT_NE(first_port, 0);
  EXPECT_TRUE(listening(first_port));

  // The page was reloaded and the dialog started again.
  auto second = start();
  const int second_port = next_port();
  ASSERT_NE(second_port, 0);
  EXPECT_EQ(ended(first), "cancelled|");
  EXPECT_FALSE(listening(first_port));
  EXPECT_TRUE(listening(second_port));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  ASSERT_TRUE(call("oauth_cancel").ok());
  EXPECT_EQ(ended(second), "cancelled|");
  EXPECT_FALSE(listening(second_port));
  EXPECT_TRUE(calls().empty());
}

TEST_F(WaitingSignIns, TheEndOfTheProcessCancelsTheWaitingSignInAndAnyThatStartsLater) {
  auto waiting = start();
  const int port = next_port();
  ASSERT_NE(port, 0);
  ctx_.st->oauth_pending.close();
  EXPECT_EQ(ended(waiting), "cancelled|");
  EXPECT_FALSE(listening(port));

  auto late = start();
  EXPECT_EQ(ended(late), "cancelled|");
}

}  // namespace
