// set_once.h: a cell written at most once and read without a lock once
// written, for the handles the link keeps for the life of the process.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace suite::link {

template <class T>
class SetOnce {
 public:
  // Stores `value` when the cell is empty and returns true; otherwise drops
  // `value` and returns false.
  bool set(T value) {
    std::scoped_lock lock(write_);
    if (published_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    published_.store(&*value_, std::memory_order_release);
    return true;
  }
  // The stored value, or null while the cell is empty. Once set, the value
  // never changes or moves, so the pointer stays good for the cell's life.
  const T* get() const { return published_.load(std::memory_order_acquire); }

 private:
  std::mutex write_;
  std::optional<T> value_;
  std::atomic<const T*> published_{nullptr};
};

}  // namespace suite::link
