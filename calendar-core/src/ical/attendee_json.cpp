/*
 * Builds the attendee objects of two calendar services from the model: the single-attendee
 * functions set the keys, and the list functions apply them to each attendee in span order.
 */
#include "ical/attendee_json.h"

#include <string_view>

namespace attendee_json {
namespace {

// A byte comparison: the services have one optional role, and a role written
// in any other form is taken as required.
bool is_optional(const Attendee& a) { return a.role == "OPT-PARTICIPANT"; }

std::string_view google_status(PartStat p) {
  switch (p) {
    case PartStat::Accepted: return "accepted";
    case PartStat::Declined: return "declined";
    case PartStat::Tentative: return "tentative";
    case PartStat::NeedsAction:
    case PartStat::Delegated: break;  // Google has no delegated answer
  }
  // NeedsAction and Delegated break out to here, as would a value outside the enumerators, so the
  // key always gets a text.
  return "needsAction";
}

template <class F>
nlohmann::ordered_json list(std::span<const Attendee> attendees, F one) {
  // Made an array explicitly: a default-constructed json value is null, so an empty span would
  // give null instead of [].
  auto out = nlohmann::ordered_json::array();
  for (const Attendee& a : attendees) out.push_back(one(a));
  return out;
}

}  // namespace

nlohmann::ordered_json google_attendee_json(const Attendee& a) {
  nlohmann::ordered_json j;
  j["email"] = a.email;
  j["responseStatus"] = google_status(a.partstat);
  if (!a.name.empty()) j["displayName"] = a.name;
  if (is_optional(a)) j["optional"] = true;
  return j;
}

nlohmann::ordered_json graph_attendee_json(const Attendee& a) {
  nlohmann::ordered_json j;
  // The library reads a braced list of string-keyed pairs as an object, here {address, name}; an
  // empty name is still written.
  j["emailAddress"] = {{"address", a.email}, {"name", a.name}};
  j["type"] = is_optional(a) ? "optional" : "required";
  return j;
}

nlohmann::ordered_json google_attendees_json(std::span<const Attendee> attendees) {
  return list(attendees, google_attendee_json);
}

nlohmann::ordered_json graph_attendees_json(std::span<const Attendee> attendees) {
  return list(attendees, graph_attendee_json);
}

}  // namespace attendee_json
