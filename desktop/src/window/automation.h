// automation.h: commands that only a process started with --automation
// answers, for the end-to-end tests that drive it through WebKitWebDriver.
// They show what a test cannot see from the page (GTK's own view of the
// window) and start what the page cannot (an event emitted from a worker
// thread). A user's process never answers them.
//
//   e2e_window_state {label?}       -> what GTK says of the window (default
//                                      "main"): visible, maximized,
//                                      decorated, title, uri, scale, the
//                                      logical x, y, w, h, background
//                                      "#RRGGBBAA", and hiddenUntilReady
//                                      (whether it was still hidden when the
//                                      first ui_ready came); null when none
//   e2e_emit_from_worker {name, payload}
//                                   -> on a worker thread, emits the event
//                                      and answers from there with
//                                      {name, payload, emitted}
#pragma once

#include <thread>
#include <vector>

#include "shell/shell.h"

namespace automation {

// Main thread, like the dispatcher that owns it. Its worker threads are
// joined when it is destroyed.
class TestCommands {
 public:
  explicit TestCommands(shell::Application& app) : app_(app) {}

  // Answers an e2e_ command and returns true; false for any other name.
  bool handle(shell::Invocation& call);
  // Called before the window is shown by ui_ready.
  void note_ui_ready();

 private:
  shell::Application& app_;
  bool ui_ready_seen_ = false;
  bool hidden_until_ready_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace automation
