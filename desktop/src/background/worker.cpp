#include "background/worker.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/detached_call.h"
#include "base/log.h"

namespace background {

Result<std::unique_ptr<Worker>> Worker::start(std::string name, Body body) {
  std::unique_ptr<Worker> worker(new Worker());
  try {
    worker->thread_ = std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
      set_thread_name(name);
      body(std::move(stop));
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(CoreError::message(e.code().message()));
  }
  return worker;
}

Result<std::unique_ptr<Worker>> Worker::every(std::string name, std::chrono::milliseconds period,
                                              std::function<void()> tick) {
  return start(name, [name, period, tick = std::move(tick)](std::stop_token stop) {
    while (pause_unless_stopped(stop, period)) {
      // A tick that throws is logged and the next one comes on time: a
      // background thread must never end the process.
      try {
        tick();
      } catch (const std::exception& e) {
        zlog::module("zentcal::background")->error("{}: {}", name, e.what());
      }
    }
  });
}

Worker::~Worker() {
  // jthread's own destructor does the same; spelled out because the order
  // matters: the stop request ends the body's pause before the join.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool pause_unless_stopped(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
  // A condition of its own per pause: nothing else notifies it, only the
  // stop request (condition_variable_any registers a stop callback).
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace background
