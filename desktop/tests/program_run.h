// program_run.h: runs a program from an argument vector (never through a
// shell) with exactly the given environment, and collects its exit status,
// standard output and standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
