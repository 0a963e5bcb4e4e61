// span_range.h: how far a time span reaches, which bounds every DURATION and
// relative TRIGGER the calendar reads or writes and the arithmetic on them.
#pragma once

#include <cstdint>

// Whole seconds either way: the range of the date-time library's span type.
// A span outside it is unreadable; one inside it adds to any instant of the
// calendar's range without overflowing a signed 64-bit count of seconds.
inline constexpr std::int64_t kMaxSpanSeconds = 9'223'372'036'854'775;

// Ten thousand Gregorian years of days: as far as days are counted on a wall
// clock or as dates. No zone's rules say anything further, and the date
// type ends soon after; longer spans count 86,400 seconds a day.
inline constexpr std::int64_t kMaxWallClockDays = 3'652'425;
