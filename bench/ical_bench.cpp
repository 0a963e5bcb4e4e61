// Reading and writing a calendar of 10,000 generated events (about 6 MB),
// with libical's parser on the same text as the reference (parse and free).
// The document round trip (read, split by UID, write each object) is
// compared with that reference: ours / libical in MB/s.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include "ical/document.h"
#include "ical/ical.h"
#include "ics_generator.h"

namespace {

const std::string& corpus() {
  static const std::string text = bench_data::generate_calendar({.events = 10'000, .seed = 42});
  return text;
}

// Reading, with the previous tree freed inside the timed loop.
void BM_IcalParse(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto tree = ical::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_IcalParse)->Unit(benchmark::kMillisecond);

void BM_IcalWrite(benchmark::State& state) {
  const std::string& text = corpus();
  auto tree = ical::parse(text);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = tree->to_ical();
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_IcalWrite)->Unit(benchmark::kMillisecond);

// Reading the text as a document (tree and event model): the parse stage of
// `zcbench parse`, to be compared with the libical reference below.
void BM_ParseCalendar(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    auto doc = ical::parse_calendar(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCalendar)->Unit(benchmark::kMillisecond);

// The import road end to end: the text read as a document, cut into one
// object per UID, and each object written as the store keeps it (with its
// generated VTIMEZONE). Bytes are those of the input text.
void BM_DocumentRoundTrip(benchmark::State& state) {
  const std::string& text = corpus();
  std::size_t objects = 0, written = 0;
  for (auto _ : state) {
    auto doc = ical::parse_calendar(text);
    auto groups = VCalendar::split_by_uid(std::move(*doc));
    objects = groups.size();
    written = 0;
    for (const VCalendar& g : groups) written += ical::write_vcalendar(g).size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["written"] = static_cast<double>(written);
}
BENCHMARK(BM_DocumentRoundTrip)->Unit(benchmark::kMillisecond);

void BM_LibicalParseReference(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    icalcomponent* c = icalparser_parse_string(text.c_str());
    benchmark::DoNotOptimize(c);
    icalcomponent_free(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibicalParseReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
