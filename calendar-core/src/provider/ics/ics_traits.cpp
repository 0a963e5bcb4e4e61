// provider/ics/ics_traits.cpp: a subscription's traits, for the engine.
#include "provider/ics/ics.h"

namespace ics {

ProviderTraits traits() {
  ProviderTraits t;
  // A feed's own title is only the first suggestion of a name.
  t.names_calendars = false;
  return t;
}

}  // namespace ics
