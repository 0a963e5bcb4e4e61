// desktop_test_support.h: small helpers of the desktop tests that drive a
// main loop or read what a fake service or a test program recorded.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs the default main loop until `done` holds; false after a guard of 30
// seconds. `done` is looked at again at least every 10 ms, for what other
// threads and processes do.
inline bool loop_until(const std::function<bool()>& done) {
  bool gave_up = false;
  const guint guard = g_timeout_add_seconds(
      30,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!gave_up) g_source_remove(guard);
  return !gave_up;
}

// Every complete JSON line of `path` (a line still being written is left
// out); none when the file is missing.
inline std::vector<nlohmann::json> json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line) && !in.eof();) {
    auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}
