// Recurrence expansion: every object of the 10,000-event file over one
// year, beside libical's own icalcomponent_foreach_recurrence on the same
// file; and a 42-day window over 1,000 daily series begun in 2005.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include "ical/document.h"
#include "ics_generator.h"
#include "ical/recur.h"

namespace {

// Built on the first call and kept until the program ends, so both one-year benchmarks expand the
// same text and its generation is paid once.
const std::string& corpus() {
  static const std::string text = bench_data::generate_calendar({.events = 10'000, .seed = 42});
  return text;
}

// Midnight UTC of that day, whatever the zone handed to the expansion.
tz::Instant at(int y, unsigned m, unsigned d) { return tz::Instant(date::sys_days(date::year{y} / m / d)); }

void BM_ExpandYearAllObjects(benchmark::State& state) {
  auto doc = ical::parse_calendar(corpus());
  // Parsing and splitting stay ahead of the timed loop, so only the expansion is measured.
  auto objects = VCalendar::split_by_uid(std::move(*doc));
  const tz::Zone berlin = *tz::lookup("Europe/Berlin");
  std::size_t instances = 0;
  for (auto _ : state) {
    // Starts again on each pass, so the counter reports one pass and not the sum over all
    // iterations.
    instances = 0;
    for (const auto& object : objects)
      instances += recur::expand_object(object.events, at(2026, 1, 1), at(2027, 1, 1), berlin).size();
  }
  state.counters["objects"] = static_cast<double>(objects.size());
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_ExpandYearAllObjects)->Unit(benchmark::kMillisecond);

void count_instance(icalcomponent*, struct icaltime_span*, void* data) { ++*static_cast<std::size_t*>(data); }

void BM_LibicalForeachRecurrenceReference(benchmark::State& state) {
  icalcomponent* root = icalparser_parse_string(corpus().c_str());
  // The same bounds in UTC as at(2026, 1, 1) and at(2027, 1, 1) above.
  icaltimetype start = icaltime_from_string("20260101T000000Z");
  icaltimetype end = icaltime_from_string("20270101T000000Z");
  std::size_t instances = 0;
  for (auto _ : state) {
    instances = 0;
    // The component keeps the position of this walk itself, so each pass has to begin with the
    // first-component call.
    for (icalcomponent* ev = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); ev != nullptr;
         ev = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
      icalcomponent_foreach_recurrence(ev, start, end, count_instance, &instances);
  }
  // The events walked above belong to root, so it is freed only after the last pass.
  icalcomponent_free(root);
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_LibicalForeachRecurrenceReference)->Unit(benchmark::kMillisecond);

void BM_WindowOverOldDailySeries(benchmark::State& state) {
  const tz::Zone berlin = *tz::lookup("Europe/Berlin");
  std::vector<std::vector<Event>> objects;
  for (int i = 0; i < 1000; ++i) {
    // The remainder keeps the day within 1 to 28 and the hour within 8 to 17: i = 30 gives 3
    // January at 08:00.
    auto start = date::local_days(date::year{2005} / 1 / (1 + i % 28)) + std::chrono::hours(8 + i % 10);
    Event ev = Event::create("daily-" + std::to_string(i) + "@bench", When::zoned("Europe/Berlin", start),
                             When::zoned("Europe/Berlin", start + std::chrono::hours(1)), "diaria");
    // With neither COUNT nor UNTIL the series still runs in the window, which holds 42 daily
    // starts for each of the 1,000 series.
    ev.recurrence_rule = "FREQ=DAILY";
    objects.push_back({std::move(ev)});
  }
  std::size_t instances = 0;
  for (auto _ : state) {
    instances = 0;
    for (const auto& object : objects)
      instances += recur::expand_object(object, at(2026, 11, 30), at(2027, 1, 11), berlin).size();
  }
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_WindowOverOldDailySeries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
