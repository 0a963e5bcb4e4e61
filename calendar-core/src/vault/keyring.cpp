#include "vault/keyring.h"

#include <cstdlib>
#include <string_view>

#include <glib.h>

#include "base/detached_call.h"
#include "vault/secret_probe.h"
#include "vault/secret_service.h"

namespace secrets {
namespace {

using namespace std::chrono_literals;

secret_service::Attributes attributes_of(const std::string& service, const std::string& user) {
  return {{"service", service}, {"username", user}};
}

// A secret that is not UTF-8 cannot be a key text: the keyring answered,
// and what it holds is no entry of ours.
Result<std::optional<std::string>> text_of(Result<secret_probe::ProbeAnswer> answer, bool unavailable_is_error) {
  if (!answer) return forward_error(answer);
  if (auto* found = std::get_if<secret_probe::Found>(&*answer)) {
    if (!g_utf8_validate(found->bytes.data(), static_cast<gssize>(found->bytes.size()), nullptr))
      return std::optional<std::string>();
    return std::optional<std::string>(std::move(found->bytes));
  }
  if (unavailable_is_error && std::holds_alternative<secret_probe::Unavailable>(*answer))
    return tl::unexpected(CoreError::message("el servicio de secretos no está en el bus"));
  return std::optional<std::string>();
}

Result<void> store(const std::string& service, const std::string& user, const std::string& text,
                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto client = secret_service::Client::connect(std::min<std::chrono::milliseconds>(limit, 10s));
  if (!client) return forward_error(client);
  auto session = client->open_session(secret_service::kFreedesktopName);
  if (!session) return tl::unexpected(std::move(session.error().error));
  auto collection = session->read_alias("default");
  if (!collection) return forward_error(collection);
  // Never the session collection: a key kept there dies with the login.
  if (!*collection) return tl::unexpected(CoreError::message("el llavero no tiene colección predeterminada"));
  auto unlocked = session->unlock(**collection, deadline);
  if (!unlocked) return tl::unexpected(CoreError::context("llavero cerrado", std::move(unlocked.error())));
  return session->create_item(**collection, service, attributes_of(service, user), text, deadline);
}

}  // namespace

Result<std::optional<std::string>> SystemKeyring::get(const std::string& service, const std::string& user) {
  // A locked item is unlocked or reported as an error, never as no entry.
  return text_of(secret_probe::probe_secret_store_until(secret_service::kFreedesktopName,
                                                        attributes_of(service, user), limit_),
                 /*unavailable_is_error=*/true);
}

Result<void> SystemKeyring::set(const std::string& service, const std::string& user, const std::string& text) {
  const auto limit = limit_;
  auto reply = call_detached<Result<void>>("", limit + 2s, [service, user, text, limit] {
    return store(service, user, text, limit);
  });
  if (!reply) return forward_error(reply);
  if (!reply->has_value()) return tl::unexpected(CoreError::message("tiempo agotado"));
  return std::move(**reply);
}

Result<std::optional<std::string>> SecretServiceReader::get(const std::string& service, const std::string& user) {
  return text_of(secret_probe::probe_secret_store_until(bus_name_, attributes_of(service, user), limit_),
                 /*unavailable_is_error=*/false);
}

Result<void> SecretServiceReader::set(const std::string&, const std::string&, const std::string&) {
  return tl::unexpected(CoreError::message("solo lectura"));
}

std::shared_ptr<const KeyringSetup> keyring_backend_from_env() {
  const char* value = std::getenv("ZENTCAL_KEYRING");
  if (value && std::string_view(value) == "off") return nullptr;
  auto setup = std::make_shared<KeyringSetup>();
  setup->primary = std::make_shared<SystemKeyring>();
  setup->probe = [] {
    KeyringList found;
    for (auto& name : secret_probe::probe_secret_store()) found.push_back(std::make_shared<SecretServiceReader>(name));
    return found;
  };
  return setup;
}

}  // namespace secrets
