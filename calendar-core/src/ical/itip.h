// itip.h: invitations (RFC 5546): whether a received calendar asks the user
// to answer, and the METHOD:REPLY document that answers it. Pure functions
// over the model; no state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ical/document.h"
#include "ical/model.h"

namespace itip {

// True when the calendar is an invitation the user should answer: a REQUEST
// the user did not organise, or a PUBLISH that lists the user as an attendee
// who has not answered yet. Identities are the user's own addresses,
// compared without regard to ASCII case.
bool is_invitation_for(const VCalendar& calendar, std::span<const std::string> identities);

// The iCalendar text of the user's answer to an event: METHOD:REPLY with a
// copy of the event's identifying properties and one ATTENDEE, the user.
// Its DTSTAMP is the current time; the second form takes it as given.
std::string build_itip_reply(const Event& event, std::string_view address, std::string_view name,
                             PartStat partstat, std::string_view comment);
std::string build_itip_reply(const Event& event, std::string_view address, std::string_view name,
                             PartStat partstat, std::string_view comment, tz::Instant now);

}  // namespace itip
