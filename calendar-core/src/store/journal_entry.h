// journal_entry.h: the undo step of one object and the JSON form in which a
// journal row keeps a list of them.
//
// The form is stored data: written compactly as an array of objects with
// exactly the keys calendarId, remoteId and before, in that order; read back
// from objects (other keys skipped, a repeated key refused) or from arrays of
// exactly three values in field order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"

struct JournalEntry {
  std::string calendar_id;
  std::string remote_id;
  // The object's whole iCalendar text before the change; none when the
  // object did not exist, so undoing removes it.
  std::optional<std::string> before;

  bool operator==(const JournalEntry&) const = default;
};

namespace journal_entry {

// Bytes that are not UTF-8, which JSON cannot carry, are written as U+FFFD;
// the result is kept for the callers that propagate it.
Result<std::string> write_list(const std::vector<JournalEntry>& entries);

Result<std::vector<JournalEntry>> read_list(std::string_view json);

}  // namespace journal_entry
