// parallel.h: the independent steps of one loop run on a few short-lived
// threads. For the bursts of work a read meets once (the first listing after
// the program starts parses and expands thousands of objects); nothing here
// outlives the call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace parallel {

// Calls step(i) once for every i in [0, n) and returns when all are done.
// The caller's thread works too; one more thread joins per `per_thread`
// steps, up to `most_threads` in all and the machine's count. Each thread
// takes the next step not yet taken, so steps must be safe to run at the
// same time for distinct i.
template <class Step>
void for_each_index(std::size_t n, std::size_t per_thread, std::size_t most_threads, Step&& step) {
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) step(i);
  };
  const std::size_t threads = std::min({most_threads, std::max<std::size_t>(1, std::thread::hardware_concurrency()),
                                        std::max<std::size_t>(1, n / std::max<std::size_t>(1, per_thread))});
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
}  // the helpers are joined as they go out of scope

}  // namespace parallel
