/*
 * Walks the process's null-terminated `environ` array and copies each entry whose name is not in
 * the excluded list, leaving `environ` itself unchanged.
 */
#include "child_env.h"

#include <algorithm>
#include <array>
#include <string_view>

extern char** environ;

namespace suite::link {

namespace {

constexpr std::array<std::string_view, 4> kAppImageVariables = {"APPIMAGE", "APPDIR", "ARGV0", "OWD"};

}  // namespace

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // Without an '=', find gives npos and the entire entry counts as the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(kAppImageVariables.begin(), kAppImageVariables.end(), name) != kAppImageVariables.end()) continue;
    env.emplace_back(entry);
  }
  return env;
}

}  // namespace suite::link
