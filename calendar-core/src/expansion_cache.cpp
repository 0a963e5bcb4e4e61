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
  // A long window, or one whose widened bounds leave the range of the time
  // type, is expanded as asked and not kept.
  std::int64_t length = 0, wide_from = 0, wide_to = 0;
  const std::int64_t a = from.time_since_epoch().count(), b = to.time_since_epoch().count();
  if (__builtin_sub_overflow(b, a, &length) || length > kMaxWindow.count() ||
      __builtin_sub_overflow(a, kMargin.count(), &wide_from) || __builtin_add_overflow(b, kMargin.count(), &wide_to))
    return recur::expand_object(document->events, from, to, zone);

  Entry fresh{document, zone.get(), tz::Instant(std::chrono::seconds(wide_from)),
              tz::Instant(std::chrono::seconds(wide_to)), {}};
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
