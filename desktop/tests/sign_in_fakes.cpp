// sign_in_fakes.cpp: the sign-in of the end-to-end test program
// (zumbrelcalendar_signintest), linked in front of the library in place of
// the build's own clients.
//
// ZENTCAL_TEST_GOOGLE holds the fake services' JSON description, as the
// fake prints it: {"authorize", "token", "api", "clientId", "clientSecret"}.
// Without it the program has no Google client, like a build without one,
// and it never has a Microsoft one. The "browser" does what a user who
// approves does: it asks the authorization endpoint for the page and, when
// the service sends it back to the loopback address, follows that redirect.
// When the service only shows its page (the user has not chosen yet), it
// stays there, and the sign-in waits until it is cancelled.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "provider/google/google.h"
#include "sign_in/sign_in_clients.h"

namespace sign_in_clients {
namespace {

struct FakeGoogle {
  std::string authorize, token, api, client_id, client_secret;
};

std::optional<FakeGoogle> fake_google() {
  const char* text = std::getenv("ZENTCAL_TEST_GOOGLE");
  if (text == nullptr) return std::nullopt;
  const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  const auto field = [&j](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
  FakeGoogle fake{field("authorize"), field("token"), field("api"), field("clientId"), field("clientSecret")};
  if (fake.authorize.empty() || fake.token.empty() || fake.api.empty() || fake.client_id.empty()) return std::nullopt;
  return fake;
}

// "http://host:port" and the rest ("/path?query") of an http URL.
std::optional<std::pair<std::string, std::string>> split(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::size_t slash = url.find('/', kScheme.size());
  if (slash == std::string::npos) return std::pair{url, std::string("/")};
  return std::pair{url.substr(0, slash), url.substr(slash)};
}

// One visit, as a browser beside the application makes it.
void visit(const std::string& url) {
  const auto page = split(url);
  if (!page) return;
  httplib::Client service(page->first);
  service.set_read_timeout(30, 0);
  const auto answer = service.Get(page->second);
  if (!answer || answer->status / 100 != 3) return;  // the page is shown and left alone
  const auto back = split(answer->get_header_value("Location"));
  if (!back) return;
  httplib::Client listener(back->first);
  listener.set_read_timeout(30, 0);
  (void)listener.Get(back->second);
}

// The visits in flight; the last copy of the opener waits for them, so none
// outlives the program's state.
class Visits {
 public:
  ~Visits() {
    for (auto& t : threads_) t.join();
  }
  void start(std::string url) {
    std::scoped_lock lock(mutex_);
    threads_.emplace_back([url = std::move(url)] { visit(url); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace

oauth::ClientConfigs client_configs() {
  oauth::ClientConfigs configs;
  if (auto fake = fake_google()) {
    oauth::OAuthConfig google = oauth::config_google(fake->client_id, fake->client_secret);
    google.authorization_endpoint = fake->authorize;
    google.token_endpoint = fake->token;
    configs.google = std::move(google);
  }
  return configs;
}

ProviderRegistry providers() {
  ProviderRegistry registry = provider::builtin_registry();
  if (auto fake = fake_google()) {
    registry.add("google", google::factory([](const ProviderSettings& settings) -> Result<google::TokenSource> {
      return provider::bearer_tokens(settings);
    }, fake->api));
  }
  return registry;
}

oauth::BrowserOpener browser() {
  auto visits = std::make_shared<Visits>();
  return [visits](const std::string& url) -> tl::expected<void, std::string> {
    visits->start(url);
    return {};
  };
}

}  // namespace sign_in_clients
