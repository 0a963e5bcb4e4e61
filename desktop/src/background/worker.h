// worker.h: the named background threads of the desktop process, each
// owned by one object that stops and joins it when dropped.
//
// A worker's body receives a stop token and pauses only through
// `pause_unless_stopped`, so dropping the worker ends a pause at once and
// waits only for the work in progress (a store read, a bus call) to finish.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "base/core_error.h"

namespace background {

class Worker {
 public:
  using Body = std::function<void(std::stop_token)>;

  // Runs `body` on a new thread named `name` (the kernel keeps its first 15
  // bytes); the system's error when no thread can be started.
  static Result<std::unique_ptr<Worker>> start(std::string name, Body body);
  // Like start, but the body is `tick`, run once every `period` until the
  // worker stops; the first run comes one period after the start.
  static Result<std::unique_ptr<Worker>> every(std::string name, std::chrono::milliseconds period,
                                               std::function<void()> tick);

  // Asks the body to stop and waits for it to return.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  Worker() = default;
  std::jthread thread_;
};

// Waits `duration`, ending early when `stop` is requested; false when it
// was (the body should then return).
bool pause_unless_stopped(const std::stop_token& stop, std::chrono::steady_clock::duration duration);

}  // namespace background
