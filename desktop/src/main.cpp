// main.cpp: the entry point of `zumbrelcalendar`.
#include <string>
#include <vector>

#include "app/lib.h"
#include "base/memory_policy.h"
#include "shell/web_process_env.h"
#include "window/pickers.h"

int main(int argc, char** argv) {
  // Before anything else: the environment is read by WebKit once, and
  // setenv must not race with other threads.
  memory_policy::keep_freed_memory();  // before any thread: it changes the allocator
  lib::apply_nvidia_env_fix();
  shell::set_web_process_env();
  pickers::choose_file_dialog();
  const std::vector<std::string> args(argv, argv + argc);
  return lib::run(args);
}
