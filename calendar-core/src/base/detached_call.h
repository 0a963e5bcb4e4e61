// detached_call.h: runs a blocking call on a short-lived detached thread and
// waits a bounded time for its answer.
//
// The waiter never joins the thread: when the limit passes it gives up, and
// the thread's late answer is dropped when it finally comes. Used where a
// peer (a keyring, a D-Bus service) may stop answering and the caller must
// not hang with it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/core_error.h"

// Names the calling thread; names longer than the kernel's 15 bytes are cut.
void set_thread_name(const std::string& name);

// The answer of `body` run on a new detached thread named `thread_name`
// (unnamed when empty); nothing when it does not answer within `limit`; the
// system's error when the thread cannot be started.
template <class T>
Result<std::optional<T>> call_detached(const std::string& thread_name, std::chrono::milliseconds limit,
                                       std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  try {
    std::thread([thread_name, promise, body = std::move(body)] {
      if (!thread_name.empty()) set_thread_name(thread_name);
      promise->set_value(body());
    }).detach();
  } catch (const std::system_error& e) {
    return tl::unexpected(CoreError::message(e.code().message()));
  }
  if (answer.wait_for(limit) != std::future_status::ready) return std::optional<T>();
  return std::optional<T>(answer.get());
}
