#include "xvfb.h"

#include <unistd.h>

#include <cstdlib>

Xvfb::Xvfb() {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  // -displayfd: the server picks a free display and writes its number once
  // it accepts connections.
  server_ = ChildProcess({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                         {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, {}, out[1]);
  ::close(out[1]);
  std::string number;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(out[0]);
  if (number.empty()) std::abort();
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  // GTK would otherwise look for the accessibility bus and the settings
  // store of a desktop session.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

Xvfb::~Xvfb() {
  server_.kill();
  ::unsetenv("DISPLAY");
}
