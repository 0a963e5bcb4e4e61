/*
 * Answers listings of single objects from records built earlier over a wider window. `records`
 * tries `find`, and on a miss runs `make` unlocked and stores the result through keep_locked;
 * batch callers run `make` themselves and pass the results to `keep`. The mutex guards entries_
 * and kept_, which must change together. Displaced entries go to locals that outlive the lock, so
 * freeing large record lists does not hold up other threads.
 */
#include "engine/listing_cache.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "store/expansion_cache.h"

namespace reads {

// Identities are compared in order, so the same addresses arranged differently miss. The zone is
// compared by pointer.
bool ListingCache::matches(const Entry& e, const Context& c) {
  return e.hash == c.hash && e.zone == c.zone->get() && e.readonly == c.readonly && e.calendar_id == c.calendar_id &&
         e.uid == c.uid && std::equal(e.identities.begin(), e.identities.end(), c.identities.begin(), c.identities.end());
}

ListingCache::Records ListingCache::find(const Context& context, tz::Instant from, tz::Instant to) const {
  std::scoped_lock lock(mutex_);
  auto it = entries_.find(context.object_id);
  // Both windows are half-open, so equal ends fit: an entry over [0, 100) answers [20, 100) but
  // not [20, 101).
  if (it != entries_.end() && matches(it->second, context) && it->second.from <= from && to <= it->second.to)
    return it->second.records;
  return nullptr;
}

bool ListingCache::covers(std::int64_t object_id, std::uint64_t hash, tz::Instant from, tz::Instant to) const {
  std::scoped_lock lock(mutex_);
  auto it = entries_.find(object_id);
  return it != entries_.end() && it->second.hash == hash && it->second.from <= from && to <= it->second.to;
}

ListingCache::Records ListingCache::records(const Context& context, tz::Instant from, tz::Instant to,
                                            const Build& build) {
  if (Records found = find(context, from, to)) return found;
  // Two threads may miss together and both build; the later one replaces the earlier entry, which
  // costs time but not correctness.
  Made made = make(context, from, to, build);
  if (!made.entry_.empty()) {
    Entries dropped;  // released after the lock, as is what the entry replaced
    std::scoped_lock lock(mutex_);
    keep_locked(made.entry_, dropped);
  }
  return made.records_;
}

ListingCache::Made ListingCache::make(const Context& context, tz::Instant from, tz::Instant to,
                                      const Build& build) const {
  Made made;
  auto exact = [&] {
    auto out = std::make_shared<std::vector<Record>>();
    // The result of the build is ignored because these records are never kept, only returned.
    build(from, to, *out);
    made.records_ = std::move(out);
    return std::move(made);
  };
  // The windows of the expansion cache, for the same reasons.
  const auto wider = ExpansionCache::widened(from, to);
  if (!wider) return exact();
  auto wide = std::make_shared<std::vector<Record>>();
  if (!build(wider->first, wider->second, *wide)) return exact();  // L1: the cap cut the wider window short
  // Answer and entry share one list, so the answer stays valid after the entry is dropped.
  made.records_ = wide;
  // A map of one element allocates the node here, outside the lock; extracting it lets keep_locked
  // move it in.
  Entries one;
  one.try_emplace(context.object_id,
                  Entry{context.hash, std::string(context.calendar_id), std::string(context.uid), context.readonly,
                        std::vector<std::string>(context.identities.begin(), context.identities.end()),
                        context.zone->get(), wider->first, wider->second, std::move(wide)});
  made.entry_ = one.extract(one.begin());
  return made;
}

void ListingCache::keep(std::vector<Made> made) {
  Entries dropped;  // released after the lock, as are the entries replaced, in `made`
  std::scoped_lock lock(mutex_);
  // Growing the table once up front avoids repeated rehashing in the loop.
  entries_.reserve(entries_.size() + made.size());
  for (Made& m : made)
    if (!m.entry_.empty()) keep_locked(m.entry_, dropped);
}

void ListingCache::keep_locked(Entries::node_type& entry, Entries& dropped) {
  const std::size_t size = entry.mapped().records->size();
  // With 119,900 records kept, an entry of 200 empties the cache and leaves kept_ at 200. An entry
  // about to be replaced still counts in this test.
  if (kept_ + size > kMaxRecords) {  // L2
    // merge leaves behind keys that `dropped` already holds from an earlier drop in the same
    // `keep`; the clear removes those.
    dropped.merge(entries_);
    entries_.clear();
    kept_ = 0;
  }
  kept_ += size;
  if (auto it = entries_.find(entry.key()); it != entries_.end()) {
    kept_ -= it->second.records->size();
    std::swap(it->second, entry.mapped());  // the old one goes with `entry`
    return;
  }
  entries_.insert(std::move(entry));
  assert(kept_ <= kMaxRecords || entries_.size() == 1);  // L2: only one answer larger than the cap alone
}

// Counts records, not entries.
std::size_t ListingCache::size() const {
  std::scoped_lock lock(mutex_);
  return kept_;
}

}  // namespace reads
