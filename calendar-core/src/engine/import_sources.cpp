#include "engine/import_sources.h"

#include <utility>

#include "base/content_hash.h"
#include "ical/vevent.h"

std::string ImportSources::text_of(const VCalendar& object) {
  // Not write_vcalendar: it adds a VTIMEZONE for every zone in use, which
  // doubled what a large import kept; the object is written whole when it
  // is created.
  std::string text;
  text.reserve(1024);  // most objects fit: a few growths fewer
  text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const ical::Component& zone : object.timezones) zone.write_to(text);
  for (const Event& event : object.events) ical::write_vevent_to(event, text);
  text += "END:VCALENDAR\r\n";
  return text;
}

std::string ImportSources::keep(std::string_view text) {
  std::string key = content_hash::decimal(text);
  std::scoped_lock lock(mutex_);
  auto [entry, added] = texts_.try_emplace(key);
  if (!added) return key;
  bytes_ += text.size();
  entry->second = std::string(text);  // of its own size: written by appending, it had room to spare
  order_.push_back(entry);
  while (bytes_ > kMaxBytes && order_.size() > 1) {
    auto oldest = order_.front();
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
