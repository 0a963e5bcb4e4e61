// The engine's read views on a generated store of 100,000 objects in 10
// calendars (10% recurring over 10 years, 500 daily series): window
// listings warm and cold, search, a reminders tick, the agenda file, the
// invitations' year, and the resident memory with every object of the
// window parsed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "engine/listing_brief.h"
#include "engine/listing_cache.h"
#include "base/memory_policy.h"
#include "engine/reads.h"
#include "store/store.h"
#include "store_generator.h"

namespace {

// A warm-up call that fails would leave every figure after it meaningless.
template <class T>
void must(const Result<T>& result) {
  if (result) return;
  std::fprintf(stderr, "reads_bench: %s\n", result.error().full_text().c_str());
  std::exit(1);
}

const std::vector<std::string> kMe = {"yo@bench.example"};
const tz::Instant kNow = tz::Instant(std::chrono::seconds(1'735'689'600 + 40 * 86'400));  // 2025-02-10

// The store: 100,000 objects in 10 calendars, 10% recurring, 500 of
// them daily series, starts over 10 years.
const bench_data::StoreShape kShape{.daily_series = 500};

// A store made once per machine in the temporary folder `folder`, by `fill`
// in a child process, so that the objects it holds in memory never count
// towards this process's resident memory.
std::string made_once(const char* folder, bool (*fill)(const std::string& path)) {
  auto dir = std::filesystem::temp_directory_path() / folder;
  std::string p = (dir / "calendar.db").string();
  if (std::filesystem::exists(dir / "complete")) return p;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(fill(p) ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  std::ofstream(dir / "complete") << "done\n";
  return p;
}

// The generator is deterministic; the folder's suffix changes with its shape.
std::string store_path() {
  static const std::string path =
      made_once("zc-reads-bench-v2", [](const std::string& p) { return bench_data::fill_store(p, kShape).has_value(); });
  return path;
}

// Minor page faults so far: first touches of fresh memory, which cost this
// process far more on some virtual machines than the work around them.
long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The resident memory now, in MB (the peak would count the generator's).
double resident_mb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

Store& shared_store() {
  static Store store = *Store::open(store_path(), tz::Zone::utc());
  return store;
}

// The records kept between listings, as the engine keeps them beside its store.
reads::ListingCache& shared_listings() {
  static reads::ListingCache cache;
  return cache;
}

// The first listing after the cold one still grows the heap to its steady
// size; the figures are of the calls after that.
constexpr int kWarmUpCalls = 3;

void window(benchmark::State& state, int days, bool cold) {
  std::size_t n = 0;
  long faults = 0;
  // Warm: the caches filled and the allocator settled, as in a program
  // that has shown this window a few times already.
  if (!cold)
    for (int i = 0; i < kWarmUpCalls; ++i)
      must(reads::instances(shared_store(), kMe, tz::Zone::utc(), kNow, kNow + date::days(days), &shared_listings()));
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      Store fresh = *Store::open(store_path(), tz::Zone::utc());
      auto listings = std::make_unique<reads::ListingCache>();
      state.ResumeTiming();
      const long before = page_faults();
      n = reads::instances(fresh, kMe, tz::Zone::utc(), kNow, kNow + date::days(days), listings.get())->size();
      faults += page_faults() - before;
      state.PauseTiming();
      {
        Store gone = std::move(fresh);
        listings.reset();
      }
      state.ResumeTiming();
    } else {
      const long before = page_faults();
      n = reads::instances(shared_store(), kMe, tz::Zone::utc(), kNow, kNow + date::days(days), &shared_listings())
              ->size();
      faults += page_faults() - before;
    }
  }
  state.counters["instances"] = static_cast<double>(n);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["rss_mb"] = resident_mb();
}

void BM_Instances42DaysWarm(benchmark::State& s) { window(s, 42, false); }
void BM_Instances42DaysCold(benchmark::State& s) { window(s, 42, true); }
void BM_Instances7DaysWarm(benchmark::State& s) { window(s, 7, false); }
BENCHMARK(BM_Instances42DaysWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Instances42DaysCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Instances7DaysWarm)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, const char* query) {
  std::size_t n = 0;
  must(reads::search(shared_store(), kMe, tz::Zone::utc(), query, kNow));  // warm the cache
  for (auto _ : state) n = reads::search(shared_store(), kMe, tz::Zone::utc(), query, kNow)->size();
  state.counters["hits"] = static_cast<double>(n);
}
BENCHMARK_CAPTURE(BM_Search, two_letters, "re")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, ten_letters, "planificar")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common_word, "proyecto")->Unit(benchmark::kMillisecond);  // most objects hold it

// The same store with every listing brief made (listing_brief.h), as a
// store the program has opened before holds them; apart, so that the
// listings above keep reading the texts.
std::string briefed_store_path() {
  static const std::string path = made_once("zc-reads-bench-v2-briefs", [](const std::string& p) {
    std::filesystem::copy_file(store_path(), p);
    auto store = Store::open(p, tz::Zone::utc());
    if (!store) return false;
    const Store::BriefMaker make = [](const VCalendar& d) { return listing_brief::of(d, tz::Zone::utc()); };
    for (;;) {
      auto left = store->fill_briefs(2'000, make);
      if (!left) return false;
      if (*left == 0) return true;
    }
  });
  return path;
}

// What the invitations list asks at every start: the occurrences of the
// coming year that ask the user for an answer, on a store opened afresh
// (cold) and again on the same store (warm, as every later call). rss_mb
// is the resident memory after a cold call, with what it left parsed.
void asking(benchmark::State& state, bool cold) {
  const auto year = std::chrono::seconds(31'536'000);
  std::optional<Store> warm;
  if (!cold) {
    warm.emplace(*Store::open(briefed_store_path(), tz::Zone::utc()));
    for (int i = 0; i < kWarmUpCalls; ++i) must(reads::asking_me(*warm, kMe, tz::Zone::utc(), kNow, kNow + year));
  }
  std::size_t n = 0;
  for (auto _ : state) {
    if (!cold) {
      n = reads::asking_me(*warm, kMe, tz::Zone::utc(), kNow, kNow + year)->size();
      continue;
    }
    state.PauseTiming();
    Store fresh = *Store::open(briefed_store_path(), tz::Zone::utc());
    state.ResumeTiming();
    n = reads::asking_me(fresh, kMe, tz::Zone::utc(), kNow, kNow + year)->size();
    state.PauseTiming();
    state.counters["rss_mb"] = resident_mb();
    { Store gone = std::move(fresh); }
    state.ResumeTiming();
  }
  state.counters["asking"] = static_cast<double>(n);
}
void BM_AskingMeYearCold(benchmark::State& s) { asking(s, true); }
void BM_AskingMeYearWarm(benchmark::State& s) { asking(s, false); }
BENCHMARK(BM_AskingMeYearCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AskingMeYearWarm)->Unit(benchmark::kMillisecond);

void BM_DueRemindersTick(benchmark::State& state) {
  for (int i = 0; i < kWarmUpCalls; ++i)
    must(reads::due_reminders(shared_store(), kMe, tz::Zone::utc(), kNow - std::chrono::seconds(15), kNow,
                              &shared_listings()));
  for (auto _ : state)
    benchmark::DoNotOptimize(reads::due_reminders(shared_store(), kMe, tz::Zone::utc(), kNow - std::chrono::seconds(15),
                                                  kNow, &shared_listings()));
}
BENCHMARK(BM_DueRemindersTick)->Unit(benchmark::kMillisecond);

void BM_AgendaIcs14(benchmark::State& state) {
  for (int i = 0; i < kWarmUpCalls; ++i)
    must(reads::agenda_ics(shared_store(), kMe, tz::Zone::utc(), 14, kNow, &shared_listings()));
  for (auto _ : state)
    benchmark::DoNotOptimize(reads::agenda_ics(shared_store(), kMe, tz::Zone::utc(), 14, kNow, &shared_listings()));
}
BENCHMARK(BM_AgendaIcs14)->Unit(benchmark::kMillisecond);

}  // namespace

// Run as the program runs: with its allocator policy (memory_policy.h).
int main(int argc, char** argv) {
  memory_policy::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
