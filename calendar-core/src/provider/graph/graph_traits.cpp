// provider/graph/graph_traits.cpp: how Microsoft Graph keeps series and
// answers, for the engine.
#include "provider/graph/graph.h"
#include "provider/graph/graph_mapping.h"

#include "base/bookkeeping.h"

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

// What the response property's word says: the service's own answer, or
// none asked yet where the event asks anyone.
std::optional<PartStat> answer_said(std::string_view word, const Event& event) {
  if (word == "accepted") return PartStat::Accepted;
  if (word == "declined") return PartStat::Declined;
  if (word == "tentativelyAccepted") return PartStat::Tentative;
  if ((word == "none" || word == "notResponded") && !event.attendees.empty()) return PartStat::NeedsAction;
  return std::nullopt;
}

}  // namespace

ProviderTraits traits() {
  ProviderTraits t;
  t.oauth = OAuthService::Microsoft;
  // Occurrences come one by one from the calendar view; the master lives
  // on the service and is reached as a bookkeeping id: the prefix + its id.
  t.series = ProviderTraits::Series::service_master;
  t.series_property = kSeriesProperty;
  t.series_prefix = kBookkeepingPrefix;
  t.answer_property = kResponseProperty;
  t.answer_word = answer_word;
  t.answer_said = answer_said;
  t.applies_revisions = true;
  return t;
}

}  // namespace graph
