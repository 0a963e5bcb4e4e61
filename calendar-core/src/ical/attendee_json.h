// attendee_json.h: an event's attendees in the JSON forms of the Google
// Calendar API v3 and Microsoft Graph v1.0 event resources. Only address,
// name, answer (Google) and role travel; RSVP and the other parameters stay
// in the iCalendar text. Keys are in the order the services document them.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "ical/model.h"

namespace attendee_json {

// {email, responseStatus, displayName (when named), optional (when optional)}.
nlohmann::ordered_json google_attendee_json(const Attendee& attendee);
// {emailAddress: {address, name}, type: "required" or "optional"}.
nlohmann::ordered_json graph_attendee_json(const Attendee& attendee);

// The attendee lists, one object per attendee in order (an empty array for none).
nlohmann::ordered_json google_attendees_json(std::span<const Attendee> attendees);
nlohmann::ordered_json graph_attendees_json(std::span<const Attendee> attendees);

}  // namespace attendee_json
