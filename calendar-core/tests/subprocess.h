// subprocess.h: runs a program from an argument vector (never through a
// shell) and collects its exit status and standard output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input.
// `env` entries are added to (or replace those of) the test's environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});

// A child process in a process group of its own, killed with its group
// when dropped, and sent SIGKILL should the test process die first.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv with exactly `env` as its environment and `input` written
  // to its standard input (then closed); `fd3`, when given, becomes the
  // child's descriptor 3.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& input = {}, int fd3 = -1);
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { kill(); }

  pid_t pid() const { return pid_; }
  // SIGSTOP / SIGCONT: a process that is there but does not answer.
  void pause() const;
  void resume() const;
  // Waits for the child to end: its exit code, -1 when it did not exit.
  int wait();
  // Kills the whole group and reaps the child.
  void kill();

 private:
  pid_t pid_ = -1;
};

