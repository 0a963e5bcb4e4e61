// zcbench: runs the calendar's own code on a file or a data folder, one stage
// at a time, so the same data can be timed beside other calendar tools.
//
//   zcbench parse FILE START END    read, expand every object over [START, END), write
//   zcbench import FILE DIR         import FILE into local:personal of the data folder DIR
//   zcbench list DIR START DAYS     the occurrences of DAYS days from START's midnight
//   zcbench search DIR WORD         the hits of a search
//   zcbench sync URL USER PASSWORD DIR
//                                   add (first call) or synchronise the CalDAV
//                                   account of URL in the data folder DIR
//
// START and END are dates written YYYYMMDD (or "today"), read in the
// system's zone. Timings go to standard output for parse and import, to
// standard error for list and search (whose standard output is the listing;
// the engine's opening is timed apart from them).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>
#include <fmt/core.h>

#include "base/memory_policy.h"
#include "zcbench_ops.h"

namespace {

int usage() {
  std::fputs(
      "uso: zcbench parse FICHERO INICIO FIN\n"
      "     zcbench import FICHERO CARPETA\n"
      "     zcbench list CARPETA INICIO DIAS\n"
      "     zcbench search CARPETA PALABRA\n"
      "     zcbench sync URL USUARIO CONTRASEÑA CARPETA\n"
      "(fechas AAAAMMDD o \"today\")\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  fmt::print(stderr, "zcbench: {}\n", message);
  return 1;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // Sized and read at once: a stream iterator grows the string by doubling,
  // which for a large file takes as long as the import's first stage.
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

std::optional<long> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

void print_listing(const std::vector<zcbench::Line>& lines) {
  for (const auto& line : lines) fmt::print("{}\t{}\t{}\n", line.start, line.end, line.summary);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps what it frees as the program's does, so that each
  // stage costs here what it costs there.
  memory_policy::keep_freed_memory();
  // A benchmark never touches the user's keyring.
  setenv("ZENTCAL_KEYRING", "off", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& verb = args[0];

  if (verb == "parse" && args.size() == 4) {
    auto text = read_file(args[1]);
    if (!text) return fail(fmt::format("no se puede leer {}", args[1]));
    auto from = zcbench::parse_day(args[2]);
    auto to = zcbench::parse_day(args[3]);
    if (!from || !to) return usage();
    auto result = zcbench::parse_expand_write(*text, *from, *to);
    if (!result) return fail(result.error());
    fmt::print("parse={:.3f}s expand_each={:.3f}s serialize={:.3f}s instances={}\n", result->parse,
               result->expand, result->serialize, result->instances);
    return 0;
  }
  if (verb == "import" && args.size() == 3) {
    auto text = read_file(args[1]);
    if (!text) return fail(fmt::format("no se puede leer {}", args[1]));
    auto result = zcbench::import_file(std::move(*text), args[2]);
    if (!result) return fail(result.error());
    fmt::print("import={:.3f}s cpu={:.3f}s events={} indexed={:.3f}s\n", result->seconds, result->cpu_seconds,
               result->count, result->index_seconds);
    return 0;
  }
  if (verb == "list" && args.size() == 4) {
    auto from = zcbench::parse_day(args[2]);
    auto days = parse_count(args[3]);
    if (!from || !days) return usage();
    auto result = zcbench::list_window(args[1], *from, static_cast<int>(*days));
    if (!result) return fail(result.error());
    print_listing(result->lines);
    fmt::print(stderr, "open={:.3f}s list={:.3f}s instances={}\n", result->open_seconds, result->seconds,
               result->lines.size());
    return 0;
  }
  if (verb == "search" && args.size() == 3) {
    auto result = zcbench::search_word(args[1], args[2]);
    if (!result) return fail(result.error());
    print_listing(result->lines);
    fmt::print(stderr, "open={:.3f}s search={:.3f}s hits={}\n", result->open_seconds, result->seconds,
               result->lines.size());
    return 0;
  }
  if (verb == "sync" && args.size() == 5) {
    auto result = zcbench::sync_caldav(args[1], args[2], args[3], args[4]);
    if (!result) return fail(result.error());
    fmt::print("sync={:.3f}s requests={} objects={}\n", result->seconds, result->requests, result->objects);
    return 0;
  }
  return usage();
}
