// The store's speed goals on generated stores: the 42-day window query over
// 100,000 objects in 10 calendars (10% weekly series over 10 years), search
// over 20,000 objects, a parse-cache hit for a 2 KB object, and put_object
// of 10,000 objects with and without one transaction.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ical/ical.h"
#include "store/parse_cache.h"
#include "store/store.h"
#include "store_generator.h"

namespace {

// A folder under the system's temporary folder, removed when the program ends.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zc-store-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

// A generated store of the given size, made once per program run.
Store& generated_store(std::size_t objects) {
  static std::map<std::size_t, std::unique_ptr<Store>> stores;
  auto& slot = stores[objects];
  if (!slot) {
    const std::string path = bench_dir().file("calendar-" + std::to_string(objects) + ".db");
    auto filled = bench_data::fill_store(path, {.objects = objects});
    if (!filled) {
      std::fprintf(stderr, "fill_store: %s\n", filled.error().full_text().c_str());
      std::abort();
    }
    slot = std::make_unique<Store>(std::move(*Store::open(path, tz::Zone::utc())));
  }
  return *slot;
}

tz::Instant at(std::int64_t unix) { return tz::Instant(std::chrono::seconds(unix)); }

void BM_ObjectsInRange42Days(benchmark::State& state) {
  Store& store = generated_store(100'000);
  const std::vector<std::string> calendars = bench_data::calendar_ids({});
  const std::int64_t from = 1'740'787'200;  // 2025-03-01, the middle of the period
  std::size_t rows = 0;
  for (auto _ : state) {
    auto found = store.objects_in_range(calendars, at(from), at(from + 42 * 86'400));
    rows = found->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ObjectsInRange42Days)->Unit(benchmark::kMillisecond);

// A word in no object: every row is read and unfolded.
void BM_Search20000Missing(benchmark::State& state) {
  Store& store = generated_store(20'000);
  for (auto _ : state) {
    auto found = store.search("inexistente", 50);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Search20000Missing)->Unit(benchmark::kMillisecond);

// A word in most descriptions: every row matches, the newest 50 come back.
void BM_Search20000Common(benchmark::State& state) {
  Store& store = generated_store(20'000);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto found = store.search("proyecto", 50);
    rows = found->size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Search20000Common)->Unit(benchmark::kMillisecond);

// What Store::parsed does on a hit: hash the row's text, find the entry.
void BM_ParsedCacheHit2KB(benchmark::State& state) {
  auto objects = bench_data::generate_objects({.objects = 1, .description_bytes = 1700});
  const std::string& text = objects[0].ics;
  ParseCache<ical::Component> cache;
  auto parse = [](std::string_view t) {
    return std::make_shared<const ical::Component>(std::move(*ical::parse(t)));
  };
  cache.get(1, text, parse);
  for (auto _ : state) {
    auto doc = cache.get(1, text, parse);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParsedCacheHit2KB)->Unit(benchmark::kMicrosecond);

void put_objects(benchmark::State& state, bool one_transaction) {
  const bench_data::StoreShape shape{.objects = 10'000, .seed = 7};
  const auto objects = bench_data::generate_objects(shape);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = bench_dir().file("put-" + std::to_string(one_transaction) + "-" + std::to_string(run++) + ".db");
    if (auto filled = bench_data::fill_store(path, {.objects = 0}); !filled) {
      state.SkipWithError(filled.error().full_text().c_str());
      return;
    }
    auto store = Store::open(path, tz::Zone::utc());
    state.ResumeTiming();

    std::optional<Store::Transaction> tx;
    if (one_transaction) tx.emplace(std::move(*store->transaction()));
    for (const auto& o : objects) {
      if (auto put = store->put_object(o.calendar_id, o.remote_id, std::nullopt, o.ics, Dirty::no); !put) {
        state.SkipWithError(put.error().full_text().c_str());
        return;
      }
    }
    if (tx && !tx->commit()) state.SkipWithError("commit");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * objects.size()));
}

void BM_PutObject10000InOneTransaction(benchmark::State& state) { put_objects(state, true); }
BENCHMARK(BM_PutObject10000InOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PutObject10000EachCommitted(benchmark::State& state) { put_objects(state, false); }
BENCHMARK(BM_PutObject10000EachCommitted)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
