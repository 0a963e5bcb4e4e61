// xvfb.h: a private X server (Xvfb) for one test. While it lives, DISPLAY
// names it, so GTK in the test process, and every program the test starts
// with display_env(), opens it as it would a desktop session's display.
#pragma once

#include <map>
#include <string>

#include "subprocess.h"

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  std::string display_;
  ChildProcess server_;
};
