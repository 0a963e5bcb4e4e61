// store_document.cpp: the seam between the store and the model.
//
// TODO(model): needs the document reader (ical::parse_calendar, VCalendar,
// Event) and recur::object_span. Until they exist, read() refuses every text,
// so put_object, put_trash and parsed() fail (or find nothing) while every
// other store operation works. Once they exist:
//   read:        ical::parse_calendar(ics), a ParseError becoming a CoreError,
//                the document moved into a shared pointer;
//   identity_of: the uid of events.front() and the summary of the master;
//   span_of:     recur::object_span(events, zone) in Unix seconds, and
//                recurring = some event without RECURRENCE-ID has an RRULE or
//                an RDATE (an object of overrides only is not recurring).
#include "store_document.h"

namespace store_document {

Result<DocumentPtr> read(std::string_view) {
  return tl::unexpected(CoreError::message("falta el lector de documentos iCalendar"));
}

Identity identity_of(const VCalendar&) { return {}; }

Span span_of(const VCalendar&, const tz::Zone&) { return {}; }

}  // namespace store_document
