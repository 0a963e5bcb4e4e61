#include "expansion_cache.h"

#include <utility>

#include "document.h"

namespace {

std::vector<recur::Instance> overlapping(const std::vector<recur::Instance>& all, tz::Instant from, tz::Instant to) {
  std::vector<recur::Instance> out;
  for (const recur::Instance& i : all)
    if (recur::overlaps(i, from, to)) out.push_back(i);
  return out;
}

}  // namespace

std::vector<recur::Instance> ExpansionCache::instances(std::int64_t id, const std::shared_ptr<const VCalendar>& document,
                                                       tz::Instant from, tz::Instant to, const tz::Zone& zone) {
  {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.document.lock() == document && it->second.zone == zone.get() &&
        it->second.from <= from && to <= it->second.to) {
      return overlapping(it->second.instances, from, to);
    }
  }
  if (to - from > kMaxWindow) return recur::expand_object(document->events, from, to, zone);

  Entry fresh{document, zone.get(), from - kMargin, to + kMargin, {}};
  fresh.instances = recur::expand_object(document->events, fresh.from, fresh.to, zone);
  // X1: a wider window whose series met the cap may lack what the narrow
  // one holds. The series gave at most the instances kept plus the
  // occurrences its overrides replaced.
  std::size_t overrides = 0;
  for (const Event& ev : document->events) overrides += ev.recurrence_id ? 1 : 0;
  if (fresh.instances.size() + overrides >= recur::kMaxOccurrences)
    return recur::expand_object(document->events, from, to, zone);
  std::vector<recur::Instance> out = overlapping(fresh.instances, from, to);

  std::unordered_map<std::int64_t, Entry> dropped;  // released after the lock
  {
    std::scoped_lock lock(mutex_);
    if (kept_ + fresh.instances.size() > kMaxInstances) {  // X2
      dropped.swap(entries_);
      kept_ = 0;
    }
    Entry& slot = entries_[id];
    kept_ -= slot.instances.size();
    kept_ += fresh.instances.size();
    std::swap(slot, fresh);
  }
  return out;
}

std::size_t ExpansionCache::size() const {
  std::scoped_lock lock(mutex_);
  return kept_;
}
