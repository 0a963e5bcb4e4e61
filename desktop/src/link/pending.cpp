/*
 * Keeps a bounded list of JSON requests whose entries and running byte total change together under
 * one mutex. push measures the newcomer, turns away a duplicate id, evicts older entries when that
 * can make enough room, and then appends or refuses. list copies the queue without consuming it,
 * while take removes one entry and gives its bytes back.
 */
#include "link/pending.h"

#include <algorithm>
#include <string>

#include "base/log.h"

namespace suite::link {

namespace {

bool has_id(const nlohmann::json& entry, std::string_view id) {
  const auto found = entry.find("id");
  return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

std::string text_of(const nlohmann::json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void log_dropped(const nlohmann::json& entry) {
  zlog::module("zentcal::link")
      ->warn("link: cola de peticiones llena; se descarta {} de {}", text_of(entry, "id"), text_of(entry, "fromApp"));
}

}  // namespace

bool PendingRequests::push(nlohmann::json request) {
  const auto verified_flag = request.find("verified");
  // A missing or non-boolean flag counts as unverified, the class that is evicted first.
  const bool verified = verified_flag != request.end() && verified_flag->is_boolean() && verified_flag->get<bool>();
  // Measured before the lock: an import's preview may be long.
  const std::size_t bytes = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  // This iterator points into `request`, so it must not be used after the request is moved into
  // the queue.
  const auto id = request.find("id");
  // Evicted entries are collected here so that logging them waits until the lock is released.
  std::vector<nlohmann::json> dropped;
  bool kept = true;
  {
    std::scoped_lock lock(mutex_);
    // Requests always carry a text id (the message's); one without could not
    // be taken nor be anyone's duplicate, and is kept all the same.
    if (id != request.end() && id->is_string()) {
      const auto& key = id->get_ref<const std::string&>();
      // A duplicate leaves before any eviction and without a log line; the queued entry stays as
      // it was.
      if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return has_id(e.request, key); }))
        return false;
    }
    // Counts the newcomer too: with a limit of 256, 255 queued entries still leave room and 256 do
    // not.
    auto full = [&] { return entries_.size() + 1 > max_entries_ || bytes_ + bytes > max_bytes_; };
    // Nothing is given up for a newcomer that would not fit even so.
    std::size_t spare_entries = 0;
    std::size_t spare_bytes = 0;
    for (const auto& e : entries_) {
      if (e.verified && !verified) continue;
      ++spare_entries;
      spare_bytes += e.bytes;
    }
    // Checks the outcome of evicting everything this newcomer may displace. With a limit of 3, two
    // verified entries and one unverified give an unverified newcomer 3 - 1 + 1 = 3, which fits;
    // three verified give 4, so nothing is evicted.
    const bool fits = entries_.size() - spare_entries + 1 <= max_entries_ && bytes_ - spare_bytes + bytes <= max_bytes_;
    while (fits && full()) {
      // The oldest unverified entry; a verified one only for a verified newcomer.
      auto victim = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.verified; });
      if (victim == entries_.end() && verified) victim = entries_.begin();
      if (victim == entries_.end()) break;
      bytes_ -= victim->bytes;
      dropped.push_back(std::move(victim->request));
      entries_.erase(victim);
    }
    if (full()) {
      kept = false;
    } else {
      bytes_ += bytes;
      entries_.push_back({std::move(request), bytes, verified});
    }
  }
  for (const auto& entry : dropped) log_dropped(entry);
  // `request` is still intact here, because it is moved from only on the branch that keeps it.
  if (!kept) log_dropped(request);
  return kept;
}

std::vector<nlohmann::json> PendingRequests::list() const {
  std::scoped_lock lock(mutex_);
  std::vector<nlohmann::json> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.request);
  return out;
}

std::optional<nlohmann::json> PendingRequests::take(std::string_view id) {
  std::scoped_lock lock(mutex_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return has_id(e.request, id); });
  if (found == entries_.end()) return std::nullopt;
  // The request is moved out and its bytes subtracted before the erase, which invalidates `found`.
  nlohmann::json entry = std::move(found->request);
  bytes_ -= found->bytes;
  entries_.erase(found);
  return entry;
}

}  // namespace suite::link
