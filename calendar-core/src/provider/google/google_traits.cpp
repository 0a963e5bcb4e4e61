// provider/google/google_traits.cpp: how Google Calendar keeps series, for
// the engine.
#include "provider/google/google.h"
#include "provider/google/google_map.h"

namespace google {

ProviderTraits traits() {
  ProviderTraits t;
  t.oauth = OAuthService::Google;
  // Each instance that differs from the rule is an event of its own; a
  // pulled one names its series' event in the series property.
  t.series = ProviderTraits::Series::object_per_event;
  t.series_property = kSeriesProperty;
  t.default_alarms_property = kDefaultRemindersProperty;
  return t;
}

}  // namespace google
