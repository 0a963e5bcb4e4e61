// provider/mod.cpp: the default answer of Provider::respond and the registry
// of provider factories.
#include "provider/mod.h"

#include <array>
#include <string_view>

#include "provider/account_kind.h"
#include "provider/oauth.h"
#include "provider/caldav/caldav.h"
#include "provider/google/google.h"
#include "provider/graph/graph.h"
#include "provider/ics/ics.h"

SyncResult<bool> Provider::respond(const std::string&, const std::string&, PartStat, const std::string&) {
  return false;
}

// Adding a kind again assigns into the existing map entry, so a pointer that `find` gave out
// earlier stays valid and then leads to the new factory.
void ProviderRegistry::add(std::string kind, ProviderFactory factory) {
  factories_.insert_or_assign(std::move(kind), std::move(factory));
}

// The pointer leads into this registry's own map, so it must not outlive the registry; a copy of
// the registry holds factories of its own.
const ProviderFactory* ProviderRegistry::find(const std::string& kind) const {
  auto it = factories_.find(kind);
  return it == factories_.end() ? nullptr : &it->second;
}

namespace provider {

bool is_caldav_kind(const std::string& kind) { return is_caldav(account_kind(kind)); }

bool is_known_kind(const std::string& kind) { return account_kind(kind) != AccountKind::other; }

// The returned function keeps nothing of `settings` but the token source, which shares ownership
// of the session, so it may outlive the settings.
BearerTokens bearer_tokens(const ProviderSettings& settings) {
  oauth::TokenSource source;
  if (settings.oauth && settings.oauth->client) source = oauth::OAuthClient::source(settings.oauth->client);
  return [source = std::move(source)](TokenRefresh refresh) -> tl::expected<std::string, oauth::OAuthError> {
    if (!source) return tl::unexpected(oauth::OAuthError::reauth("sin tokens"));
    auto token = source(refresh == TokenRefresh::force);
    if (token) return std::move(*token);
    // The context around an OAuthError is dropped but its kind survives: a 503 from the token
    // endpoint arrives here wrapped in its status text and leaves as Offline, not as a demand to
    // sign in.
    if (const auto* failure = token.error().innermost<oauth::OAuthError>()) return tl::unexpected(*failure);
    return tl::unexpected(oauth::OAuthError::reauth(token.error().full_text()));
  };
}

ProviderRegistry builtin_registry() {
  ProviderRegistry registry;
  for (AccountKind kind : {AccountKind::caldav, AccountKind::fastmail, AccountKind::icloud})
    registry.add(std::string(text_of(kind)), caldav::provider_factory());
  registry.add(std::string(text_of(AccountKind::ics)), ics::provider_factory());
  // This adapter cannot fail: an account without a session still gets its provider, and the error
  // appears at the first token request.
  registry.add(std::string(text_of(AccountKind::google)), google::factory([](const ProviderSettings& settings) -> Result<google::TokenSource> {
    return bearer_tokens(settings);
  }));
  registry.add(std::string(text_of(AccountKind::microsoft)), graph::provider_factory(bearer_tokens));
  return registry;
}

}  // namespace provider
