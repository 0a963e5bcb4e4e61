// provider/mod.cpp: the default answer of Provider::respond and the registry
// of provider factories.
#include "provider/mod.h"

#include <array>
#include <string_view>

#include "provider/caldav.h"
#include "provider/ics.h"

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

ProviderRegistry builtin_registry() {
  ProviderRegistry registry;
  for (const char* kind : {"caldav", "fastmail", "icloud"}) registry.add(kind, caldav::provider_factory());
  registry.add("ics", ics::provider_factory());
  return registry;
}

}  // namespace provider
