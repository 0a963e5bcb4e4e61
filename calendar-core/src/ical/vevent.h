// vevent.h: the VEVENT reader and writer: a VEVENT component of the tree
// (ical.h) becomes an Event (model.h) and an Event becomes a VEVENT again.
//
// Invariant V1: for any event the reader gives, writing it and reading the
// result gives the same event up to the writer's fixed normalisations (a
// DTSTAMP always present, DTEND winning over DURATION, no SEQUENCE at or
// below 0, every alarm with a DESCRIPTION), and a second write is byte for
// byte the first. Calendar-user addresses keep their form through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ical/ical.h"
#include "ical/model.h"
#include "ical/when.h"

namespace ical {

// The event of a VEVENT; none when it has no usable DTSTART.
std::optional<Event> read_vevent(const Component& vevent);
// The same, taking what it keeps from the component instead of copying it.
std::optional<Event> read_vevent(Component&& vevent);
// The same, read into a default-constructed event where it is to be kept
// (a document's list), so that it is not moved there afterwards; false, and
// the event half read, when there is no usable DTSTART. `zones` carries
// what the document's earlier events found of their TZIDs.
bool read_vevent(Component&& vevent, Event& into, ZonedTzids& zones);
// The event as a VEVENT, properties in the fixed writing order.
Component write_vevent(const Event& event);
// Appends the text of write_vevent(event) to out, without building the tree.
void write_vevent_to(const Event& event, std::string& out);
// The same through a writer that a whole document's lines go through.
void write_vevent_to(const Event& event, LineWriter& lines);

// The Attendee of one ATTENDEE line.
Attendee attendee_params(const Property& attendee);

// The calendar-user address of an ORGANIZER or ATTENDEE value: a "mailto:"
// scheme in any letter case is removed and percent escapes are decoded once;
// a value with any other scheme is kept whole, undecoded.
std::string mailto_address(std::string_view value);
// The value text that mailto_address reads back as the same address.
std::string cal_address_value(std::string_view address);

}  // namespace ical
