// provider/traits.cpp: the traits of each account kind, and what the engine
// asks of an event's series through them.
#include "provider/traits.h"

#include <algorithm>
#include <array>

#include "provider/google/google.h"
#include "provider/graph/graph.h"
#include "provider/ics/ics.h"

std::string ProviderTraits::series_of(const Event& event) const {
  if (series != Series::service_master) return {};
  auto p = std::find_if(event.extra_properties.begin(), event.extra_properties.end(),
                        [&](const ical::Property& p) { return p.name == series_property; });
  return p == event.extra_properties.end() ? std::string() : p->value;
}

namespace provider {

namespace {

struct KindTraits {
  std::string_view kind;
  ProviderTraits traits;
};

// Every kind whose service departs from the defaults; CalDAV kinds and
// "local" keep them.
const std::array<KindTraits, 3>& kinds() {
  static const std::array<KindTraits, 3> table = {{
      {"google", google::traits()},
      {"microsoft", graph::traits()},
      {"ics", ics::traits()},
  }};
  return table;
}

}  // namespace

const ProviderTraits& traits_of(std::string_view kind) {
  static const ProviderTraits defaults;
  for (const KindTraits& k : kinds())
    if (k.kind == kind) return k.traits;
  return defaults;
}

bool in_service_series(const Event& event) {
  return std::any_of(kinds().begin(), kinds().end(), [&](const KindTraits& k) { return !k.traits.series_of(event).empty(); });
}

}  // namespace provider
