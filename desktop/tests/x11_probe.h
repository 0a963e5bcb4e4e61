// x11_probe.h: what a test asks of the X server over a connection of its
// own, apart from GTK's: Xlib's names (None, Window, Bool) stay out of the
// test files that include this.
#pragma once

#include <string>

namespace x11_probe {

// A small window of our own on `display` holding the input focus while it
// lives, as when the user is busy in another application.
class FocusThief {
 public:
  explicit FocusThief(const std::string& display);
  ~FocusThief();
  FocusThief(const FocusThief&) = delete;
  FocusThief& operator=(const FocusThief&) = delete;

 private:
  void* display_;  // our own Xlib connection; closing it destroys the window
};

// Whether the X server holds the urgency flag in the WM_HINTS of the
// realised GtkWindow `gtk_window`.
bool has_urgency_hint(const std::string& display, void* gtk_window);

}  // namespace x11_probe
