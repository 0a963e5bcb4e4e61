// pending.h: the requests of sibling applications that wait for the user
// (new events, imports), each a `LinkRequest` JSON object with at least its
// text `id` and its `verified` flag, until the front end takes them.
//
// The queue is in memory only and keeps arrival order and one entry per id.
// It is bounded, in entries and in the bytes of their JSON text, since
// requests of callers nobody identified arrive at whatever rate the caller
// likes: when a new entry would pass a bound, the oldest unverified entries
// go first; verified entries make room only for a verified one, and an
// unverified entry that finds no room is dropped itself. Every entry that
// goes is logged ("link: cola de peticiones llena; se descarta {} de {}").
// Its lock is held only while the list is searched, copied or changed.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace suite::link {

class PendingRequests {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

  PendingRequests(std::size_t max_entries = kMaxEntries, std::size_t max_bytes = kMaxBytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // Appends `request`, unless an entry with the same `id` is queued or it
  // finds no room (see above): then it is dropped and false is returned.
  bool push(nlohmann::json request);
  // A copy of every entry, in queue order.
  std::vector<nlohmann::json> list() const;
  // The first entry whose `id` is a JSON text equal to `id`, removed from
  // the queue; none, leaving the queue as it was, when there is no such entry.
  std::optional<nlohmann::json> take(std::string_view id);

 private:
  struct Entry {
    nlohmann::json request;
    std::size_t bytes;  // of its JSON text
    bool verified;
  };

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::size_t bytes_ = 0;       // guarded by mutex_: the sum over entries_
};

}  // namespace suite::link
