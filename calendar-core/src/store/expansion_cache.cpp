/*
 * Answers window queries from an expansion kept per object id and made over a wider window. A
 * lookup under the lock must match document, zone and window; a miss expands with the lock
 * released, then locks again to store the result. Threads that miss together may each expand, and
 * the later store replaces the earlier.
 */
#include "store/expansion_cache.h"

#include <utility>

#include "ical/document.h"

namespace {

std::vector<recur::Instance> overlapping(const std::vector<recur::Instance>& all, tz::Instant from, tz::Instant to) {
  std::size_t n = 0;
  for (const recur::Instance& i : all) n += recur::overlaps(i, from, to) ? 1 : 0;
  std::vector<recur::Instance> out;
  out.reserve(n);
  for (const recur::Instance& i : all)
    if (recur::overlaps(i, from, to)) out.push_back(i);
  return out;
}

}  // namespace

std::vector<recur::Instance> ExpansionCache::instances(std::int64_t id, const std::shared_ptr<const VCalendar>& document,
                                                       tz::Instant from, tz::Instant to, const tz::Zone& zone) {
  // The temporary shared pointer keeps the vector alive until the copy is done, even if another
  // thread drops the entry meanwhile.
  return overlapping(*around(id, document, from, to, zone), from, to);
}

std::optional<std::pair<tz::Instant, tz::Instant>> ExpansionCache::widened(tz::Instant from, tz::Instant to) {
  std::int64_t length = 0, wide_from = 0, wide_to = 0;
  const std::int64_t a = from.time_since_epoch().count(), b = to.time_since_epoch().count();
  // A window of exactly 62 days still passes and widens to 76; a bound that would overflow gives
  // none instead of wrapping.
  if (__builtin_sub_overflow(b, a, &length) || length > kMaxWindow.count() ||
      __builtin_sub_overflow(a, kMargin.count(), &wide_from) || __builtin_add_overflow(b, kMargin.count(), &wide_to))
    return std::nullopt;
  return std::pair(tz::Instant(std::chrono::seconds(wide_from)), tz::Instant(std::chrono::seconds(wide_to)));
}

ExpansionCache::Shared ExpansionCache::around(std::int64_t id, const std::shared_ptr<const VCalendar>& document,
                                              tz::Instant from, tz::Instant to, const tz::Zone& zone) {
  {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(id);
    // An expired document locks to null, so a new document reusing its address cannot match.
    if (it != entries_.end() && it->second.document.lock() == document && it->second.zone == zone.get() &&
        it->second.from <= from && to <= it->second.to) {
      return it->second.instances;
    }
  }
  auto exact = [&] { return std::make_shared<const std::vector<recur::Instance>>(recur::expand_object(document->events, from, to, zone)); };
  const auto wider = widened(from, to);
  if (!wider) return exact();
  const auto [fresh_from, fresh_to] = *wider;
  auto wide = std::make_shared<const std::vector<recur::Instance>>(
      recur::expand_object(document->events, fresh_from, fresh_to, zone));
  // X1: a wider window whose series met the cap may lack what the narrow
  // one holds. The series gave at most the instances kept plus the
  // occurrences its overrides replaced.
  std::size_t overrides = 0;
  for (const Event& ev : document->events) overrides += ev.recurrence_id ? 1 : 0;
  if (wide->size() + overrides >= recur::kMaxOccurrences) return exact();

  Entry fresh{document, zone.get(), fresh_from, fresh_to, wide};
  std::unordered_map<std::int64_t, Entry> dropped;  // released after the lock
  {
    std::scoped_lock lock(mutex_);
    // An entry about to be replaced still counts here: 399,000 kept plus 2,000 new clears
    // everything, even if this id held 2,000 of them.
    if (kept_ + wide->size() > kMaxInstances) {  // X2
      dropped.swap(entries_);
      kept_ = 0;
    }
    auto [slot, inserted] = entries_.try_emplace(id);
    // Must precede the swap, while the slot still holds the old vector; a new slot's pointer is
    // null.
    if (!inserted) kept_ -= slot->second.instances->size();
    kept_ += wide->size();
    // The replaced entry moves into fresh, which outlives the lock, so its vector is released
    // unlocked.
    std::swap(slot->second, fresh);
  }
  return wide;
}

std::size_t ExpansionCache::size() const {
  std::scoped_lock lock(mutex_);
  return kept_;
}
