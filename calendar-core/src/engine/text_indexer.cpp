#include "engine/text_indexer.h"

#include <algorithm>

#include "base/log.h"
#include "engine/listing_brief.h"
#include "store/store.h"

TextIndexer::~TextIndexer() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void TextIndexer::wake(std::chrono::milliseconds after) {
  {
    std::scoped_lock lock(mutex_);
    woken_ = true;
    not_before_ = std::max(not_before_, std::chrono::steady_clock::now() + after);
    if (!thread_.joinable()) {
      thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
      return;
    }
  }
  woken_cv_.notify_one();  // outside the lock: the thread can take it at once
}

void TextIndexer::wait_until_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [this] { return !woken_ && !taking_; });
}

void TextIndexer::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      taking_ = false;
      idle_cv_.notify_all();
      if (!woken_cv_.wait(lock, stop, [this] { return woken_; })) {
        woken_ = false;  // stopped: nobody waits for what is left
        idle_cv_.notify_all();
        return;
      }
      woken_ = false;
      taking_ = true;
      if (!woken_cv_.wait_until(lock, stop, not_before_, [] { return false; }) && stop.stop_requested()) {
        taking_ = false;
        idle_cv_.notify_all();
        return;
      }
    }
    // What throws out of a step (memory, a library) is logged and left for
    // the next wake-up: pending rows stay pending, and an indexer's failure
    // must never end the process.
    try {
      take_pending_text(stop);
      make_briefs(stop);
    } catch (const std::exception& e) {
      zlog::module("zentcal_core::engine")->error("índice de búsqueda: {}", e.what());
    }
  }
}

void TextIndexer::take_pending_text(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto left = store_.index_pending(kRowsAStep);
    if (!left) {
      // Tried again at the next wake-up: pending rows are still found.
      zlog::module("zentcal_core::engine")
          ->warn("índice de búsqueda: no se pudo completar: {}", left.error().full_text());
      return;
    }
    if (*left == 0) return;
  }
}

void TextIndexer::make_briefs(const std::stop_token& stop) {
  const tz::Zone& zone = store_.zone();
  const auto make = [&zone](const VCalendar& document) { return listing_brief::of(document, zone); };
  std::int64_t before = -1;
  while (!stop.stop_requested()) {
    auto left = store_.fill_briefs(kBriefsAStep, make);
    if (!left) {
      zlog::module("zentcal_core::engine")
          ->warn("resúmenes de listado: no se pudieron completar: {}", left.error().full_text());
      return;
    }
    // Another writer may add rows as fast as they are taken: the next
    // wake-up goes on with them.
    if (*left == 0 || (before >= 0 && *left >= before)) return;
    before = *left;
  }
}
