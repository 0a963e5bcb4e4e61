// pending.h: the requests of sibling applications that wait for the user
// (new events, imports), each a `LinkRequest` JSON object with at least its
// text `id`, until the front end takes them.
//
// The queue is in memory only, without limit or expiry; it keeps arrival
// order and holds one entry per id. Its lock is held only while the list
// is searched, copied or changed.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace suite::link {

class PendingRequests {
 public:
  // Appends `request`, unless an entry with the same `id` is queued: then
  // the new one is dropped and false is returned.
  bool push(nlohmann::json request);
  // A copy of every entry, in queue order.
  std::vector<nlohmann::json> list() const;
  // The first entry whose `id` is a JSON text equal to `id`, removed from
  // the queue; none, leaving the queue as it was, when there is no such entry.
  std::optional<nlohmann::json> take(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> entries_;  // guarded by mutex_
};

}  // namespace suite::link
