#include "link/pending.h"

#include <algorithm>

namespace suite::link {

namespace {

bool has_id(const nlohmann::json& entry, std::string_view id) {
  const auto found = entry.find("id");
  return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

}  // namespace

bool PendingRequests::push(nlohmann::json request) {
  const auto id = request.find("id");
  std::scoped_lock lock(mutex_);
  // Requests always carry a text id (the message's); one without could not
  // be taken nor be anyone's duplicate, and is kept all the same.
  if (id != request.end() && id->is_string()) {
    const auto& key = id->get_ref<const std::string&>();
    if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return has_id(e, key); })) return false;
  }
  entries_.push_back(std::move(request));
  return true;
}

std::vector<nlohmann::json> PendingRequests::list() const {
  std::scoped_lock lock(mutex_);
  return entries_;
}

std::optional<nlohmann::json> PendingRequests::take(std::string_view id) {
  std::scoped_lock lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return has_id(e, id); });
  if (found == entries_.end()) return std::nullopt;
  nlohmann::json entry = std::move(*found);
  entries_.erase(found);
  return entry;
}

}  // namespace suite::link
