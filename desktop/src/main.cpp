// main.cpp: the entry point of `zumbrelcalendar`.
#include <string>
#include <vector>

#include "lib.h"

int main(int argc, char** argv) {
  // Before anything else: the environment is read by WebKit once, and
  // setenv must not race with other threads.
  lib::apply_nvidia_env_fix();
  // The file-dialog backend choice (GTK_USE_PORTAL) comes here with the
  // file pickers, for the same reason.
  const std::vector<std::string> args(argv, argv + argc);
  return lib::run(args);
}
