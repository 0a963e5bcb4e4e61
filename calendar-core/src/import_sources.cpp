/*
 * Keeps texts in memory under a key computed from their content, so equal texts share one entry,
 * and drops the oldest first once their total size passes a limit.
 */
#include "import_sources.h"

#include <utility>

#include "content_hash.h"

std::string ImportSources::keep(std::string text) {
  std::string key = content_hash::decimal(text);
  std::scoped_lock lock(mutex_);
  if (texts_.contains(key)) return key;
  bytes_ += text.size();
  texts_.emplace(key, std::move(text));
  order_.push_back(key);
  // The newest text stays even when it alone exceeds kMaxBytes, so the key returned here can be
  // looked up.
  while (bytes_ > kMaxBytes && order_.size() > 1) {
    auto oldest = texts_.find(order_.front());
    bytes_ -= oldest->second.size();
    texts_.erase(oldest);
    order_.pop_front();
  }
  return key;
}

std::optional<std::string> ImportSources::find(std::string_view key) const {
  std::scoped_lock lock(mutex_);
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}
