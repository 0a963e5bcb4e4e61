#include "engine/listing_cache.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "store/expansion_cache.h"

namespace reads {

bool ListingCache::matches(const Entry& e, const Context& c) {
  return e.hash == c.hash && e.zone == c.zone->get() && e.readonly == c.readonly && e.calendar_id == c.calendar_id &&
         e.uid == c.uid && std::equal(e.identities.begin(), e.identities.end(), c.identities.begin(), c.identities.end());
}

ListingCache::Records ListingCache::find(const Context& context, tz::Instant from, tz::Instant to) const {
  std::scoped_lock lock(mutex_);
  auto it = entries_.find(context.object_id);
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
  auto exact = [&] {
    auto out = std::make_shared<std::vector<Record>>();
    build(from, to, *out);
    return Records(std::move(out));
  };
  // The windows of the expansion cache, for the same reasons.
  const auto wider = ExpansionCache::widened(from, to);
  if (!wider) return exact();

  Entry fresh{context.hash,
              std::string(context.calendar_id),
              std::string(context.uid),
              context.readonly,
              std::vector<std::string>(context.identities.begin(), context.identities.end()),
              context.zone->get(),
              wider->first,
              wider->second,
              nullptr};
  auto wide = std::make_shared<std::vector<Record>>();
  if (!build(fresh.from, fresh.to, *wide)) return exact();  // L1: the cap cut the wider window short
  fresh.records = wide;

  std::unordered_map<std::int64_t, Entry> dropped;  // released after the lock
  {
    std::scoped_lock lock(mutex_);
    if (kept_ + wide->size() > kMaxRecords) {  // L2
      dropped.swap(entries_);
      kept_ = 0;
    }
    auto [slot, inserted] = entries_.try_emplace(context.object_id);
    if (!inserted) kept_ -= slot->second.records->size();
    kept_ += wide->size();
    std::swap(slot->second, fresh);
    assert(kept_ <= kMaxRecords || entries_.size() == 1);  // L2: only one answer larger than the cap alone
  }
  return wide;
}

std::size_t ListingCache::size() const {
  std::scoped_lock lock(mutex_);
  return kept_;
}

}  // namespace reads
