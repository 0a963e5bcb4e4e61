// provider/graph/graph_traits.cpp: how Microsoft Graph keeps series and
// answers, for the engine.
#include "provider/graph/graph.h"
#include "provider/graph/graph_mapping.h"

namespace graph {

namespace {

// The service's word for the user's answer, as a pull records it in the
// response property.
std::string answer_word(PartStat answer) {
  switch (answer) {
    case PartStat::Accepted:
      return "accepted";
    case PartStat::Declined:
      return "declined";
    case PartStat::Tentative:
      return "tentativelyAccepted";
    default:
      return "none";
  }
}

}  // namespace

ProviderTraits traits() {
  ProviderTraits t;
  t.oauth = OAuthService::Microsoft;
  // Occurrences come one by one from the calendar view; the master lives
  // on the service and is reached as "series:" + its id.
  t.series = ProviderTraits::Series::service_master;
  t.series_property = kSeriesProperty;
  t.series_prefix = "series:";
  t.answer_property = kResponseProperty;
  t.answer_word = answer_word;
  t.applies_revisions = true;
  return t;
}

}  // namespace graph
