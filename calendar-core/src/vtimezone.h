// vtimezone.h: VTIMEZONE components generated from the zone database, for
// the TZIDs a written document uses and does not describe itself.
//
// A generated block describes the zone's offset changes in one calendar year
// as yearly rules; a zone without changes that year gets one STANDARD
// observance. No state.
#pragma once

#include <string_view>

#include "ical.h"
#include "tz.h"

namespace vtimezone {

// The VTIMEZONE for a TZID (written as given) of a zone, from its changes in
// the year: one STANDARD or DAYLIGHT observance per change, in time order.
ical::Component vtimezone_for(std::string_view tzid, const tz::Zone& zone, int year);

}  // namespace vtimezone
