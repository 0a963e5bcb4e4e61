// store_document.h: what the store reads out of an object's iCalendar text
// through the model: the parsed document, and the columns derived from it.
// Private to store*.cpp. The one place where the store meets the document
// reader and the object spans.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "ical/tz.h"

struct VCalendar;

namespace store_document {

using DocumentPtr = std::shared_ptr<const VCalendar>;

// Texts enter the store as UTF-8, once, here: the iCalendar reader keeps the
// bytes a server, a feed or a file sent, and a stored text that is not
// UTF-8 would fail every JSON writer that meets it later (the journal, a
// provider's request, the page). The bytes themselves when they are valid;
// otherwise `repaired` takes a copy with every invalid sequence replaced by
// U+FFFD, and that is what is given.
std::string_view as_utf8(std::string_view bytes, std::string& repaired);

// The text as a calendar document, or the reader's error.
Result<DocumentPtr> read(std::string_view ics);

// uid: of the first event in document order; summary: of the master (the
// first event without RECURRENCE-ID, else the first event). Empty texts when
// there is no event or no SUMMARY.
struct Identity {
  std::string uid;
  std::string summary;
};
Identity identity_of(const VCalendar& document);

// The stored span in Unix seconds (last_end none: an endless series) and
// whether some master has an RRULE or an RDATE.
struct Span {
  std::int64_t first_start = 0;
  std::optional<std::int64_t> last_end;
  bool recurring = false;
};
Span span_of(const VCalendar& document, const tz::Zone& zone);

}  // namespace store_document
