// vtimezone.h: VTIMEZONE components generated from the zone database, for
// the TZIDs a written document uses and does not describe itself.
//
// A generated block describes the zone's offset changes in one calendar year
// as yearly rules; a zone without changes that year gets one STANDARD
// observance. No state.
#pragma once

#include <optional>
#include <string_view>

#include "ical/ical.h"
#include "ical/tz.h"

namespace vtimezone {

// The VTIMEZONE for a TZID (written as given) of a zone, from its changes in
// the year: one STANDARD or DAYLIGHT observance per change, in time order.
ical::Component vtimezone_for(std::string_view tzid, const tz::Zone& zone, int year);

// The zone a VTIMEZONE block describes, for the years a document uses it
// (first to last year of the values written in it): the database zone whose
// offset changes are exactly the block's in each of those years (the zones
// of the Windows table first, so a copy of a common zone is named as that
// zone), else a zone made from the block's own observances (DTSTART, RRULE,
// RDATE, TZOFFSETFROM and TZOFFSETTO) named by its TZID. None when the block
// has no usable observance.
std::optional<tz::Zone> zone_of(const ical::Component& vtimezone, int first_year, int last_year);

}  // namespace vtimezone
