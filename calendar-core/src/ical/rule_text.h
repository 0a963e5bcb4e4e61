// rule_text.h: the RRULE rewrites of series edits, done on the rule's text.
//
// A series cut at one occurrence, a new series started from it, or a series
// moved in time needs its rule's end changed and nothing else. The rule is
// treated as its ";"-separated parts (empty pieces kept, one ";" between
// pieces when joined), so every part these functions do not touch survives
// byte for byte, in order and letter case; the rule is never rebuilt from
// parsed parts. A part is named COUNT or UNTIL when its first six bytes are
// "COUNT=" or "UNTIL=" in any ASCII case.
//
// Pure functions of their arguments and the default zone; nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ical/model.h"
#include "ical/tz.h"
#include "ical/when.h"

namespace rule_text {

// None for none and for a text that is only white space; any other text
// unchanged, untrimmed.
std::optional<std::string> normalize(const std::optional<std::string>& rule);

// False for a part named COUNT or UNTIL.
bool is_not_end_part(std::string_view part);

// The rule cut so that its last occurrence is the one before `split`: every
// COUNT and UNTIL part removed and "UNTIL=" appended, holding the day before
// the split's date in the default zone for an all-day DTSTART, else the
// second before the split in UTC.
std::string set_until(std::string_view rule, const When& dtstart, tz::Instant split, const tz::Zone& default_zone);

// The COUNT the part of a counted series from `split` onwards keeps: the
// rule's first COUNT less the occurrences the rule itself yields before the
// split, at least 1. None without a rule or a readable COUNT. Extra and
// excluded dates do not change what a COUNT counts, so they are left out of
// the count.
std::optional<std::int64_t> remaining_count(const std::optional<std::string>& rule, const Event& master,
                                            tz::Instant split, const tz::Zone& default_zone);

// The rule with its COUNT parts replaced by one holding `count`, appended;
// a rule without a COUNT part, or no count, leaves the rule unchanged.
std::optional<std::string> set_count(const std::optional<std::string>& rule, std::optional<std::int64_t> count);

// The rule with every UTC UNTIL moved by `span`, and every date-only UNTIL by
// `span` rounded to whole days, so a moved series keeps its last
// occurrences. Floating limits and anything unreadable stay as written.
std::optional<std::string> shift_until(const std::optional<std::string>& rule, std::chrono::seconds span);

}  // namespace rule_text
