// provider/rfc3339.h: the RFC 3339 date-times the JSON calendar services
// speak ("2026-01-05T09:30:00+01:00", "2026-01-05T08:30:00.250Z").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ical/tz.h"

namespace rfc3339 {

// The instant of a full RFC 3339 date-time: a date, "T" (or "t"), a time with
// seconds and an optional fraction (dropped: instants have whole seconds),
// and "Z" or a numeric offset. None for anything else.
[[nodiscard]] std::optional<tz::Instant> parse(std::string_view text);

// The instant in UTC with the numeric offset +00:00 and whole seconds:
// "2026-01-05T09:30:00+00:00".
std::string format_utc(tz::Instant at);

}  // namespace rfc3339
