// stand_in_program.h: a program that stands in for a sibling application a
// test expects to be started: a script that writes its arguments, one a
// line, into a FIFO the test reads, so the test learns of the start without
// watching a clock.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class StandInProgram {
 public:
  // Creates the script and its FIFO in `dir`, which outlives this object.
  explicit StandInProgram(const std::filesystem::path& dir) : fifo_(dir / "started"), script_(dir / "sibling") {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) std::abort();
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << fifo_.string() << "'\n";
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& path() const { return script_; }

  // The arguments the started program got; empty when none started within
  // the guard (30 s against a start that never comes, not a pace).
  std::vector<std::string> started_with() const {
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    pollfd watch{fd, POLLIN, 0};
    bool writer_seen = false;
    while (::poll(&watch, 1, 30'000) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        writer_seen = true;
        text.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 && writer_seen) {
        break;  // the writer closed: all is read
      }
    }
    ::close(fd);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path fifo_;
  std::filesystem::path script_;
};
