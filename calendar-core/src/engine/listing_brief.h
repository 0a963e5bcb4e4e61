// listing_brief.h: the brief of a stored object, which the store keeps
// beside its text (Store::fill_briefs) for the first window listing after
// the program starts.
//
// A brief is a short iCalendar text: the object's one event with what a
// window record and its occurrences are made of (times, repetition, title,
// place, status, the meeting link, the people's addresses and answers,
// whether it has alarms, the properties the services' traits read) and the
// VTIMEZONE blocks that define zones no name resolves. The description,
// names, alarm texts and everything else a record never shows are left out,
// so a brief is a fraction of the text.
//
// Invariant LB1: a window listing builds from a brief's document the same
// records, over any window, as from the object's own document. Only an
// object of one event that is not an override gets a brief, and every
// brief is read back and compared on what the records take from it before
// it is given; any difference, and the object gets none.
#pragma once

#include <string>

#include "ical/tz.h"

struct VCalendar;

namespace listing_brief {

// The brief of the document, or an empty text when the object has none and
// a listing must read its text. `zone` is the store's default zone.
std::string of(const VCalendar& document, const tz::Zone& zone);

}  // namespace listing_brief
