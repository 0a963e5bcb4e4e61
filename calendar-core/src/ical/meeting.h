// meeting.h: the meeting link (join link) of an event: the first link to a
// known video-meeting service found in its conference properties, URL,
// location or description.
//
// A link counts only when its host is the service's own host (and, for the
// maker's talk application, its path lies under the meeting path): a service
// name anywhere else in the text (a path, a look-alike host) does not make a
// link a meeting link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ical/model.h"

namespace meeting {

// The event's join link, or none.
std::optional<std::string> join_link(const Event& event);

// True when one word is a meeting link: https:// to a known meeting host, or
// the talk application's own "zenttalk:" scheme.
bool is_meeting_link(std::string_view word);

}  // namespace meeting
