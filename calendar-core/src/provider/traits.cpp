// provider/traits.cpp: the traits of each account kind, and what the engine
// asks of an event's series through them.
#include "provider/traits.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "provider/account_kind.h"
#include "provider/google/google.h"
#include "provider/graph/graph.h"
#include "provider/ics/ics.h"

// Gives the value of the first extra property whose name equals series_property exactly, case
// included. An empty result means a service without master series, no such property, or one with
// an empty value; in_service_series takes all three as no series.
std::string ProviderTraits::series_of(const Event& event) const {
  if (series != Series::service_master) return {};
  auto p = std::find_if(event.extra_properties.begin(), event.extra_properties.end(),
                        [&](const ical::Property& p) { return p.name == series_property; });
  return p == event.extra_properties.end() ? std::string() : p->value;
}

namespace provider {

namespace {

struct KindTraits {
  AccountKind kind;
  ProviderTraits traits;
};

// The event's first extra property of that name, ASCII case ignored.
const ical::Property* extra_property(const Event& event, std::string_view name) {
  for (const ical::Property& p : event.extra_properties)
    if (text::iequals(p.name, name)) return &p;
  return nullptr;
}

// Every kind whose service departs from the defaults; CalDAV kinds and
// "local" keep them.
const std::array<KindTraits, 3>& kinds() {
  // Built on the first call and kept for the life of the program, so the references traits_of
  // hands out stay valid.
  static const std::array<KindTraits, 3> table = {{
      {AccountKind::google, google::traits()},
      {AccountKind::microsoft, graph::traits()},
      {AccountKind::ics, ics::traits()},
  }};
  return table;
}

}  // namespace

const ProviderTraits& traits_of(std::string_view kind_text) {
  static const ProviderTraits defaults;
  const AccountKind kind = account_kind(kind_text);
  for (const KindTraits& k : kinds())
    if (k.kind == kind) return k.traits;
  return defaults;
}

bool in_service_series(const Event& event) {
  return std::any_of(kinds().begin(), kinds().end(), [&](const KindTraits& k) { return !k.traits.series_of(event).empty(); });
}

bool names_service_series(const Event& event) {
  for (const KindTraits& k : kinds()) {
    if (k.traits.series != ProviderTraits::Series::service_master) continue;
    // The property's presence is enough here, even with an empty value, and its name matches in
    // any ASCII case; in_service_series needs a value.
    if (extra_property(event, k.traits.series_property) != nullptr) return true;
  }
  return false;
}

std::optional<PartStat> service_answer(const Event& event) {
  for (const KindTraits& k : kinds()) {
    if (k.traits.answer_said == nullptr) continue;
    // The first kind whose answer property the event carries decides, whatever its answer_said
    // returns; the kinds after it are not asked.
    if (const ical::Property* p = extra_property(event, k.traits.answer_property))
      return k.traits.answer_said(p->value, event);
  }
  return std::nullopt;
}

bool marks_default_alarms(const ical::Property& property) {
  // Without the check for an empty name, a kind that sets no such property would match a property
  // whose own name is empty.
  return std::any_of(kinds().begin(), kinds().end(), [&](const KindTraits& k) {
    return !k.traits.default_alarms_property.empty() && property.name == k.traits.default_alarms_property;
  });
}

bool read_by_listings(const ical::Property& property) {
  return std::any_of(kinds().begin(), kinds().end(), [&](const KindTraits& k) {
    // These conditions mirror names_service_series and service_answer, case-blind names included:
    // a change to what those two look for must be made here too.
    const bool series = k.traits.series == ProviderTraits::Series::service_master &&
                        text::iequals(property.name, k.traits.series_property);
    const bool answer = k.traits.answer_said != nullptr && text::iequals(property.name, k.traits.answer_property);
    return series || answer;
  });
}

}  // namespace provider
