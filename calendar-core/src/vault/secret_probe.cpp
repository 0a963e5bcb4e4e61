#include "vault/secret_probe.h"

#include <cstdlib>
#include <string_view>

#include "base/detached_call.h"

namespace secret_probe {
namespace {

using namespace std::chrono_literals;
using secret_service::Client;

constexpr const char* kThreadName = "zumbrel-secret-probe";

// The thread body of probe_secret_store.
Result<std::vector<std::string>> probe_bus_names() {
  auto client = Client::connect(3s);
  if (!client) return forward_error(client);
  const auto kde = client->name_owner(secret_service::kKdeName);
  if (kde) {
    // One program owning both names is one service, already the primary.
    const auto freedesktop = client->name_owner(secret_service::kFreedesktopName);
    if (freedesktop && *freedesktop == *kde) return std::vector<std::string>{};
    return std::vector<std::string>{secret_service::kKdeName};
  }
  if (client->activatable(secret_service::kKdeName)) return std::vector<std::string>{secret_service::kKdeName};
  return std::vector<std::string>{};
}

// The thread body of probe_secret_store_until.
Result<ProbeAnswer> probe_secret_service(const std::string& bus_name, const secret_service::Attributes& attributes,
                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto client = Client::connect(std::min<std::chrono::milliseconds>(limit, 10s));
  if (!client) return forward_error(client);
  if (!client->name_owner(bus_name) && !client->activatable(bus_name)) return ProbeAnswer(Unavailable{});
  auto session = client->open_session(bus_name);
  if (!session) {
    if (session.error().service_unknown) return ProbeAnswer(Unavailable{});
    return tl::unexpected(std::move(session.error().error));
  }
  // From here on the session is closed when it goes out of scope.
  auto found = session->search_items(attributes);
  if (!found) return forward_error(found);
  std::string item;
  if (!found->unlocked.empty()) {
    item = found->unlocked.front();
  } else if (!found->locked.empty()) {
    item = found->locked.front();
    auto unlocked = session->unlock(item, deadline);
    if (!unlocked) return tl::unexpected(CoreError::context("llavero cerrado", std::move(unlocked.error())));
  } else {
    return ProbeAnswer(NotFound{});
  }
  auto secret = session->get_secret(item);
  if (!secret) return forward_error(secret);
  return ProbeAnswer(Found{std::move(*secret)});
}

}  // namespace

std::vector<std::string> probe_secret_store() {
  const char* switch_value = std::getenv("ZENT_SECRET_PROBE");
  if (switch_value && std::string_view(switch_value) == "off") return {};
  auto reply = call_detached<Result<std::vector<std::string>>>(kThreadName, 5s, probe_bus_names);
  // Not started, no reply in time, or an error: no further services.
  if (!reply || !reply->has_value() || !**reply) return {};
  return ***reply;
}

Result<ProbeAnswer> probe_secret_store_until(const std::string& bus_name, const secret_service::Attributes& attributes,
                                             std::chrono::milliseconds limit) {
  auto reply = call_detached<Result<ProbeAnswer>>(
      kThreadName, limit + 2s, [bus_name, attributes, limit] { return probe_secret_service(bus_name, attributes, limit); });
  if (!reply) return forward_error(reply);
  if (!reply->has_value()) return tl::unexpected(CoreError::message("tiempo agotado"));
  return std::move(**reply);
}

}  // namespace secret_probe
