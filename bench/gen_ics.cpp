// gen_ics EVENTS [SEED]: writes a generated calendar to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ics_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: gen_ics EVENTOS [SEMILLA]\n");
    return 2;
  }
  bench_data::CalendarShape shape;
  // Text that isn't a number parses as 0, which gives a calendar with no events.
  shape.events = std::strtoul(argv[1], nullptr, 10);
  // Without this argument the seed stays at the struct's default of 1.
  if (argc > 2) shape.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::string text = bench_data::generate_calendar(shape);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
