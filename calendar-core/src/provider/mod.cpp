// provider/mod.cpp: the default answer of Provider::respond and the registry
// of provider factories.
#include "provider/mod.h"

#include <array>
#include <string_view>

#include "provider/oauth.h"
#include "provider/caldav/caldav.h"
#include "provider/google/google.h"
#include "provider/graph/graph.h"
#include "provider/ics/ics.h"

SyncResult<bool> Provider::respond(const std::string&, const std::string&, PartStat, const std::string&) {
  return false;
}

void ProviderRegistry::add(std::string kind, ProviderFactory factory) {
  factories_.insert_or_assign(std::move(kind), std::move(factory));
}

const ProviderFactory* ProviderRegistry::find(const std::string& kind) const {
  auto it = factories_.find(kind);
  return it == factories_.end() ? nullptr : &it->second;
}

namespace provider {

bool is_caldav_kind(const std::string& kind) { return kind == "caldav" || kind == "fastmail" || kind == "icloud"; }

bool is_known_kind(const std::string& kind) {
  constexpr std::array<std::string_view, 4> kOthers = {"local", "ics", "google", "microsoft"};
  if (is_caldav_kind(kind)) return true;
  for (std::string_view k : kOthers)
    if (kind == k) return true;
  return false;
}

BearerTokens bearer_tokens(const ProviderSettings& settings) {
  oauth::TokenSource source;
  if (settings.oauth && settings.oauth->client) source = oauth::OAuthClient::source(settings.oauth->client);
  return [source = std::move(source)](TokenRefresh refresh) -> tl::expected<std::string, oauth::OAuthError> {
    if (!source) return tl::unexpected(oauth::OAuthError::reauth("sin tokens"));
    auto token = source(refresh == TokenRefresh::force);
    if (token) return std::move(*token);
    if (const auto* failure = token.error().innermost<oauth::OAuthError>()) return tl::unexpected(*failure);
    return tl::unexpected(oauth::OAuthError::reauth(token.error().full_text()));
  };
}

ProviderRegistry builtin_registry() {
  ProviderRegistry registry;
  for (const char* kind : {"caldav", "fastmail", "icloud"}) registry.add(kind, caldav::provider_factory());
  registry.add("ics", ics::provider_factory());
  registry.add("google", google::factory([](const ProviderSettings& settings) -> Result<google::TokenSource> {
    return bearer_tokens(settings);
  }));
  registry.add("microsoft", graph::provider_factory(bearer_tokens));
  return registry;
}

}  // namespace provider
