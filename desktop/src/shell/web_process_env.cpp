// web_process_env.cpp: the variables, each with the reason it is set.
#include "shell/web_process_env.h"

#include <cstdlib>

namespace shell {

namespace {

struct Variable {
  const char* name;
  const char* value;
};

constexpr Variable kVariables[] = {
    // The page's code runs in the interpreter and the baseline JIT only,
    // without the optimizing tiers (DFG, and FTL above it). Start-up and the
    // views gain nothing measurable from them, while their compilers' work
    // and the code they write held 11 MB of the web process (224 -> 213 MB
    // two seconds after the window showed the week of a 10,000-event store).
    {"JSC_useDFGJIT", "0"},
    // glibc's heap gives its free top back to the system past 128 KiB. By
    // default the limit grows with the largest block freed so far, and the
    // web process's start-up (fonts, images, painting) left 3.4 MB of free
    // heap held; the web process's own objects come from its own allocator.
    {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072"},
};

// Process-wide: the names set_web_process_env set, written by it before
// any other thread exists and only read after.
std::vector<std::string> names_we_set;

}  // namespace

void set_web_process_env() {
  for (const auto& variable : kVariables) {
    if (std::getenv(variable.name)) continue;  // the user's choice stays
    ::setenv(variable.name, variable.value, /*overwrite=*/0);
    names_we_set.emplace_back(variable.name);
  }
}

const std::vector<std::string>& web_process_env_names() { return names_we_set; }

}  // namespace shell
