// ical_compare: the calendar reader and writer beside libical's, in one run,
// so that both see the same load of a shared machine.
//
//   ical_compare time EVENTS [ROUNDS]   generated calendar of EVENTS events;
//                                       each round times our document reading
//                                       (parse_calendar) and writing
//                                       (write_vcalendar) next to libical's
//                                       parse and as_ical_string, and prints
//                                       the median of each and the ratios
//   ical_compare peak ours|libical FILE reads FILE, parses it and writes it
//                                       back once, and prints the peak
//                                       resident memory in KiB
//   ical_compare write FILE             FILE read as a document and written
//                                       back, then read as a tree and written
//                                       back, both to standard output: to
//                                       compare the writer's bytes across
//                                       changes
//
// Run `peak` once per side, each in its own process: a process's peak is
// the only figure that counts every page it touched.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <libical/ical.h>

#include "base/memory_policy.h"
#include "ical/document.h"
#include "ics_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int time_both(std::size_t events, int rounds) {
  const std::string text = bench_data::generate_calendar({.events = events, .seed = 42});
  std::vector<double> ours_parse, lib_parse, ours_write, lib_write, parse_ratio, write_ratio;
  std::size_t ours_bytes = 0, lib_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto doc = ical::parse_calendar(text);
    ours_parse.push_back(seconds_since(start));
    if (!doc) return fmt::print(stderr, "ical_compare: {}\n", doc.error().text()), 1;

    start = Clock::now();
    icalcomponent* tree = icalparser_parse_string(text.c_str());
    lib_parse.push_back(seconds_since(start));
    if (tree == nullptr) return fmt::print(stderr, "ical_compare: libical no lee el texto\n"), 1;

    start = Clock::now();
    {
      std::string written = ical::write_vcalendar(*doc);
      ours_write.push_back(seconds_since(start));
      ours_bytes = written.size();
    }

    start = Clock::now();
    char* lib_text = icalcomponent_as_ical_string_r(tree);
    lib_write.push_back(seconds_since(start));
    lib_bytes = std::char_traits<char>::length(lib_text);
    std::free(lib_text);
    icalcomponent_free(tree);

    parse_ratio.push_back(ours_parse.back() / lib_parse.back());
    write_ratio.push_back(ours_write.back() / lib_write.back());
  }
  fmt::print("events={} bytes={} written ours={} libical={}\n", events, text.size(), ours_bytes, lib_bytes);
  fmt::print("parse   ours={:.4f}s libical={:.4f}s ratio={:.3f}\n", median(ours_parse), median(lib_parse),
             median(parse_ratio));
  fmt::print("write   ours={:.4f}s libical={:.4f}s ratio={:.3f}\n", median(ours_write), median(lib_write),
             median(write_ratio));
  return 0;
}

int peak(const std::string& side, const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return fmt::print(stderr, "ical_compare: no se puede leer {}\n", path), 1;
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  std::size_t written = 0;
  if (side == "ours") {
    auto doc = ical::parse_calendar(text);
    if (!doc) return fmt::print(stderr, "ical_compare: {}\n", doc.error().text()), 1;
    written = ical::write_vcalendar(*doc).size();
  } else if (side == "libical") {
    icalcomponent* tree = icalparser_parse_string(text.c_str());
    if (tree == nullptr) return fmt::print(stderr, "ical_compare: libical no lee el texto\n"), 1;
    char* lib_text = icalcomponent_as_ical_string_r(tree);
    written = std::char_traits<char>::length(lib_text);
    std::free(lib_text);
    icalcomponent_free(tree);
  } else {
    return 2;
  }
  fmt::print("{} peak_kib={} file_kib={} written={}\n", side, peak_kib(), text.size() / 1024, written);
  return 0;
}

int write_both(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::print(stderr, "ical_compare: no se puede leer {}\n", path), 1;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto doc = ical::parse_calendar(text)) std::fputs(ical::write_vcalendar(*doc).c_str(), stdout);
  if (auto tree = ical::parse(text)) std::fputs(tree->to_ical().c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program and zcbench do: freed memory is kept for reuse.
  memory_policy::keep_freed_memory();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "time")
    return time_both(std::strtoul(args[1].c_str(), nullptr, 10), args.size() > 2 ? std::atoi(args[2].c_str()) : 3);
  if (args.size() == 3 && args[0] == "peak") return peak(args[1], args[2]);
  if (args.size() == 2 && args[0] == "write") return write_both(args[1]);
  std::fputs("uso: ical_compare time EVENTOS [RONDAS] | peak ours|libical FICHERO | write FICHERO\n", stderr);
  return 2;
}
