// Feeds arbitrary bytes to the calendar-document road that imports take:
// read_calendar, split_by_uid, write_vcalendar. Whatever reads as a document
// must write a text that reads back, and writing what was read back must
// give that same text again: the write is stable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "ical/document.h"

namespace {

// Shows what broke before stopping, so a crash file explains itself.
[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n--- first write ---\n%s\n--- second write ---\n%s\n", what, first.c_str(), second.c_str());
  std::abort();
}

void expect_stable(const VCalendar& doc) {
  std::string first = ical::write_vcalendar(doc);
  auto again = ical::parse_calendar(first);
  if (!again) fail("the written text does not read", first, "");
  if (again->events.size() != doc.events.size()) fail("events lost", first, "");
  if (std::string second = ical::write_vcalendar(*again); second != first) fail("the second write differs", first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);  // skipped VEVENTs would flood the output
    return true;
  }();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = ical::parse(input);
  if (!tree) return 0;
  VCalendar doc = ical::read_calendar(*tree);
  expect_stable(doc);
  std::size_t events = doc.events.size();
  auto split = VCalendar::split_by_uid_counted(std::move(doc));
  std::size_t grouped = 0;
  for (const VCalendar& g : split.parts) {
    grouped += g.events.size();
    expect_stable(g);
  }
  // Splitting keeps every event but the duplicates of one occurrence, which
  // it counts as set aside.
  if (grouped + split.set_aside != events) std::abort();
  return 0;
}
