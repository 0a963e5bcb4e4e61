// engine_edit_internal.h: what the editing operations of the engine share
// (creation, update, deletion, detail). Private to engine_*.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "ical/document.h"
#include "ical/draft.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "ical/model.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace engine_edit {

using engine_detail::now_utc;

// The times of one occurrence as the editor shows them: the form detail
// hands out and draft_when reads back. For an all-day event the end is the
// last day, inclusive, and both times sit at midnight.
struct ShownTimes {
  bool all_day = false;
  tz::WallTime start{};
  tz::WallTime end{};
  std::optional<std::string> tzid;
  bool operator==(const ShownTimes&) const = default;
};

// How a zoned start whose TZID does not resolve is named: as written (the
// editor's detail), or by the default zone it is read in (an import preview).
enum class UnknownTzid : bool { as_written, default_zone };

// The times of an occurrence whose start value is `s`, lasting from `start`
// to `end`.
ShownTimes shown_times(const When& s, tz::Instant start, tz::Instant end, const tz::Zone& zone, UnknownTzid unknown);

// The draft's end as draft_when takes it: the later of start and end.
tz::WallTime draft_end(const EventDraft& draft);

// An alarm the draft's `alarms` stand for: relative to the start and not an
// EMAIL alarm. The others survive every application of a draft.
bool is_draft_alarm(const Alarm& alarm);
// The minutes before the start of each such alarm, in order.
std::vector<std::int64_t> draft_alarm_minutes(const Event& event);

// Refuses a draft whose raw fields (rule, attendee addresses, names and
// parameters) hold a control character: they are written into the stored
// text without TEXT escaping, so a line break would add content lines.
Result<void> check_draft(const EventDraft& draft);

// A master with an RRULE or an RDATE.
bool is_recurring(const Event* master);
// The event (an override) whose RECURRENCE-ID is the same instant as `rid`.
Event* override_at(std::vector<Event>& events, const When& rid, const tz::Zone& zone);
const Event* override_at(const std::vector<Event>& events, const When& rid, const tz::Zone& zone);
Event* master_of(std::vector<Event>& events);

// The occurrence of a series at `at` in the kind of its DTSTART: a date
// (the occurrence's date in the default zone) for an all-day series, else
// DTSTART's kind and TZID.
When occurrence_value(const When& dtstart, const When& at, const tz::Zone& zone);

// The first extra property of that exact name, or nullptr.
const ical::Property* extra_property(const Event& event, std::string_view name);

CoreError readonly_error();

// What an edit or a deletion of one stored object starts from.
struct EditTarget {
  StoredObject row;
  Engine::CalendarWithAccount where;
  std::vector<StoredObject> rows;  // the series' rows, the commit's "before"
  VCalendar document;
};
// The object, its calendar with its account, its series' rows and its
// document: "evento no encontrado" for an unknown id, "readonly" for a
// calendar that takes no writes, and the errors of the reads.
Result<EditTarget> edit_target(Engine& engine, std::int64_t object_id);

}  // namespace engine_edit
