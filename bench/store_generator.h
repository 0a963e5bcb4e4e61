// store_generator.h: deterministic stores for the store benchmarks: accounts,
// calendars and objects written straight into calendar.db by SQL, with the
// derived columns (uid, summary, span, recurring flag) filled in as
// put_object would fill them for the generated texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"

namespace bench_data {

struct StoreShape {
  std::size_t objects = 100'000;
  std::size_t calendars = 10;
  double recurring_share = 0.1;
  // Of the recurring objects, this many are daily series (half of them
  // endless, half with a COUNT), spread evenly over the objects.
  std::size_t daily_series = 0;
  std::int64_t first_day = 1'577'836'800;  // 2020-01-01T00:00:00Z
  int years = 10;                          // starts spread over this many years
  std::size_t description_bytes = 300;
  std::uint32_t seed = 1;
};

struct GeneratedObject {
  std::string calendar_id;
  std::string remote_id;
  std::string uid;
  std::string summary;
  std::string ics;  // one VCALENDAR with one VEVENT, CR LF, folded
  std::int64_t first_start = 0;
  std::optional<std::int64_t> last_end;  // none: an endless weekly series
  bool recurring = false;
};

// Calendar ids are "bench:0", "bench:1", ... of the account "bench".
std::vector<std::string> calendar_ids(const StoreShape& shape);

// Single events of one hour, and weekly (or daily) series that either run
// for 30 days to the whole period (COUNT) or never end.
std::vector<GeneratedObject> generate_objects(const StoreShape& shape);

// Creates the store at path (through Store::open) and writes the account,
// the calendars and the generated objects in one transaction.
Result<void> fill_store(const std::string& path, const StoreShape& shape);

}  // namespace bench_data
