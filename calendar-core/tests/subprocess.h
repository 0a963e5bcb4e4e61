// subprocess.h: runs a program from an argument vector (never through a
// shell) and collects its exit status and standard output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input.
// `env` entries are added to (or replace those of) the test's environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});
