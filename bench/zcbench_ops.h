// zcbench_ops.h: the stages zcbench times, each a plain function over the
// engine's own code, so a test can compare their counts with the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ical/tz.h"

namespace zcbench {

template <class T>
using Outcome = tl::expected<T, std::string>;

// Local midnight of a YYYYMMDD date (or of today for "today") in the system's zone.
std::optional<tz::Instant> parse_day(std::string_view text);

struct ParseTimes {
  double parse = 0;      // reading the text and cutting it into objects
  double expand = 0;     // expanding every object over the window
  double serialize = 0;  // writing the document back
  std::size_t instances = 0;
};
Outcome<ParseTimes> parse_expand_write(std::string_view text, tz::Instant from, tz::Instant to);

struct ImportTimes {
  double seconds = 0;
  double cpu_seconds = 0;  // of the thread that imported
  std::size_t count = 0;   // events created
  // After the import: until the word index has taken in every row it
  // wrote, which the program does in the background.
  double index_seconds = 0;
};
// Opens (or creates) the data folder and imports the text into local:personal;
// then waits for the word index to take in what it wrote.
Outcome<ImportTimes> import_file(std::string text, const std::filesystem::path& dir);

// One occurrence or hit: start and end as RFC 3339 UTC, and the summary.
struct Line {
  std::string start;
  std::string end;
  std::string summary;
};
struct Listing {
  double seconds = 0;       // the listing or search alone
  double open_seconds = 0;  // opening the engine before it
  std::vector<Line> lines;
};
Outcome<Listing> list_window(const std::filesystem::path& dir, tz::Instant from, int days);
Outcome<Listing> search_word(const std::filesystem::path& dir, std::string_view word);

struct SyncPass {
  double seconds = 0;          // adding the account (first call) and the run
  std::uint64_t requests = 0;  // HTTP requests sent, redirects included
  std::size_t objects = 0;     // objects the account's calendars hold afterwards
  bool added = false;          // this call added the account
};
// Adds the CalDAV account of URL and USER to the data folder on the first
// call (the password goes to the folder's vault), then runs the engine's
// synchronisation of it once.
Outcome<SyncPass> sync_caldav(const std::string& url, const std::string& user, const std::string& password,
                              const std::filesystem::path& dir);

}  // namespace zcbench
