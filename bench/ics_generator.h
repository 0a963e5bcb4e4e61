// ics_generator.h: deterministic, realistic iCalendar test data for the
// benchmarks: events with a mix of zones (IANA and Windows names, UTC,
// floating, all-day), recurring series, attendees, alarms and long folded
// descriptions with non-ASCII text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench_data {

struct CalendarShape {
  std::size_t events = 10'000;
  std::uint32_t seed = 1;
  double recurring_share = 0.2;
};

// One VCALENDAR text with CR LF line breaks, folded at 75 octets.
std::string generate_calendar(const CalendarShape& shape);

}  // namespace bench_data
