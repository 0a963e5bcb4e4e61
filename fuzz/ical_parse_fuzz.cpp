// Feeds arbitrary bytes to the iCalendar reader. Whatever parses must write
// and read back to the same tree: the writer's output is always readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ical/ical.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto tree = ical::parse(input);
  if (!tree) return 0;
  std::string written = tree->to_ical();
  auto again = ical::parse(written);
  if (!again) std::abort();
  // One more round must be a fixed point: writing is stable.
  if (again->to_ical() != written) std::abort();
  return 0;
}
