// app_handle.h: what command bodies may do to the application beyond the
// shared state: push events to the pages, refresh the agenda file, wake the
// synchronisation loop, show the main window, deliver what arrived before
// the page was ready, let the user pick files, and run asynchronous
// commands.
//
// The desktop fills these with the shell's emitter and its own services; the
// tests fill them with recording fakes. A copy shares the same targets, so
// a task on the runtime takes its own. Every member may be called from any
// thread (the shell's emitter is thread-safe; the others hand GTK work to
// the main context themselves). An empty member means the application has
// nothing of that kind yet and the step is skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "window/pickers.h"

namespace commands {

struct AppHandle {
  // Sends one event with its payload to every window.
  std::function<Result<void>(std::string_view name, const nlohmann::json& payload)> emit;
  // Rewrites or deletes agenda.ics as dockShare says and signals the suite.
  std::function<void()> refresh_agenda;
  // Wakes the background synchronisation loop (one stored permit).
  std::function<void()> wake_sync;
  // Shows the window `main` when it exists; failures are ignored.
  std::function<void()> show_main_window;
  // Marks the front end ready and emits `open-link` for each queued link.
  std::function<void()> flush_open_links;
  // Handles the process's own arguments as launch arguments.
  std::function<void()> handle_launch_args;
  // Main thread. Shows the file dialog of `req` over the window labelled
  // `window` (none of that label: no parent) and calls `done` once, on the
  // main thread, with the chosen paths, empty when the user cancelled.
  std::function<void(const std::string& window, const pickers::PickReq& req,
                     std::function<void(std::vector<std::string>)> done)>
      pick;
  // Main thread. Hands an address to the desktop's default handler.
  std::function<Result<void>(const std::string& uri)> open_uri;
  // Any thread. Saves the geometry of the window `main` when it exists,
  // waiting for the main thread to have done so.
  std::function<void()> save_main_window;
  // Any thread. Asks the shell to end the application with exit code 0.
  std::function<void()> end_application;
  // Runs a task on the asynchronous runtime; empty: on the calling thread.
  std::function<void(std::function<void()> task)> spawn;
  // Runs a task that may wait long on a thread of its own, beside the
  // runtime's pool; empty: as `spawn`.
  std::function<void(std::function<void()> task)> spawn_long;
};

}  // namespace commands
