// store_document.cpp: the seam between the store and the model.
#include "store/store_document.h"

#include "ical/document.h"
#include "ical/recur.h"
#include "utf8.h"

namespace store_document {

// The view points into `bytes` or into `repaired`, so both must outlive it. write_object compares
// data pointers to learn whether a repair took place, so valid input must come back uncopied.
std::string_view as_utf8(std::string_view bytes, std::string& repaired) {
  if (suite::utf8::is_valid(bytes)) return bytes;
  repaired = suite::utf8::lossy(bytes);
  return repaired;
}

Result<DocumentPtr> read(std::string_view ics) {
  auto document = ical::parse_calendar(ics);
  if (!document) return tl::unexpected(CoreError::from(std::move(document.error())));
  return std::make_shared<const VCalendar>(std::move(*document));
}

Identity identity_of(const VCalendar& document) {
  Identity out;
  if (document.events.empty()) return out;
  out.uid = document.events.front().uid;
  const Event* master = model::master_of(document.events);
  out.summary = (master ? *master : document.events.front()).summary;
  return out;
}

Span span_of(const VCalendar& document, const tz::Zone& zone) {
  const auto span = recur::object_span(document.events, zone);
  Span out;
  out.first_start = span.first_start.time_since_epoch().count();
  // Left unset for an endless series, it reaches the row as NULL, which the window queries accept
  // however late the window starts.
  if (span.last_end) out.last_end = span.last_end->time_since_epoch().count();
  // An event with a RECURRENCE-ID stands for one occurrence and is passed over: a master with only
  // an RDATE sets the flag, overrides alone leave it false.
  for (const Event& ev : document.events)
    if (!ev.recurrence_id && (ev.recurrence_rule || !ev.rdates.empty())) out.recurring = true;
  return out;
}

}  // namespace store_document
