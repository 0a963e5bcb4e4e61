// pickers_probe_app: the start-up file-dialog choice as the entry point
// makes it, first thing in a fresh process; prints GTK_USE_PORTAL's value
// afterwards, or "(unset)".
#include <cstdio>
#include <cstdlib>

#include "window/pickers.h"

int main() {
  pickers::choose_file_dialog();
  const char* value = std::getenv("GTK_USE_PORTAL");
  std::printf("%s\n", value ? value : "(unset)");
  return 0;
}
