// listing_cache.h: finished window records of single stored objects, kept
// between listings. The views list nearly the same window many times a
// minute (the week shown, each reminders tick, the agenda file); for most
// objects a listing would rebuild the very records it built the last time.
//
// An entry holds, for one object read alone (its own master, no overrides:
// nothing of another object goes into its records), every record over a
// window wider than the one asked for; any window inside it is answered by
// filtering. It is valid only for the text it was built from (known by its
// content hash, as the parse cache knows it), and for the same calendar id
// and read-only flag, UID, identities and zone. A listing that finds an
// entry for a text needs neither the text nor its document.
//
// Invariant L1: the records of an answer equal those a listing builds for
// the object over the window asked for. A build that reaches the
// occurrence cap is never kept (see expansion_cache.h, X1).
// Invariant L2: at most kMaxRecords records are kept; reaching it drops
// every entry. The lock guards only lookups and swaps of entries; builds
// run outside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/reads.h"

namespace reads {

class ListingCache {
 public:
  // Entries cover the windows of the expansion cache (ExpansionCache::widened).
  static constexpr std::size_t kMaxRecords = 120'000;

  // A record carries its occurrence's start, end and all-day flag, all that
  // a listing needs to filter and order it.
  struct Record {
    InstanceView view;
  };
  using Records = std::shared_ptr<const std::vector<Record>>;

  // What the records of an object depend on besides its document.
  struct Context {
    std::int64_t object_id = 0;
    std::uint64_t hash = 0;  // of the object's text
    std::string_view calendar_id;
    std::string_view uid;
    bool readonly = false;
    Identities identities;
    const tz::Zone* zone = nullptr;
  };

  // By start, every record of the object overlapping [from, to) and perhaps
  // more around it (the caller keeps those recur::overlaps admits). `build`
  // makes the records of the object over a window, and tells whether they
  // may be kept (false when the expansion met the cap).
  using Build = std::function<bool(tz::Instant from, tz::Instant to, std::vector<Record>& out)>;
  Records records(const Context& context, tz::Instant from, tz::Instant to, const Build& build);

 private:
  struct Entry {
    std::uint64_t hash = 0;  // of the text the records were built from
    std::string calendar_id;
    std::string uid;
    bool readonly = false;
    std::vector<std::string> identities;
    const date::time_zone* zone = nullptr;
    tz::Instant from, to;
    Records records;  // never null
  };
  using Entries = std::unordered_map<std::int64_t, Entry>;

 public:
  // The records of `records`, built with no lock held and without looking
  // for an entry first, then kept in one go: for the many builds of the
  // first listing, on several threads, which would otherwise wait on one
  // another and on the listing's own lookups.
  class Made {
   public:
    const Records& records() const { return records_; }

   private:
    friend class ListingCache;
    Records records_;
    // The entry to keep, made where it was built so that keeping it takes
    // no allocation; empty for an answer for [from, to) only, as `records`
    // gives when it keeps none.
    Entries::node_type entry_;
  };
  Made make(const Context& context, tz::Instant from, tz::Instant to, const Build& build) const;
  // Keeps what `make` built, as `records` would have, each entry once.
  void keep(std::vector<Made> made);
  // The records an entry holds for the context over [from, to), or null.
  Records find(const Context& context, tz::Instant from, tz::Instant to) const;
  // Whether some entry of this object, built from this text, covers
  // [from, to); the rest of its context is checked by find.
  bool covers(std::int64_t object_id, std::uint64_t hash, tz::Instant from, tz::Instant to) const;

  std::size_t size() const;

 private:
  // Keeps the entry, or hands it back empty (with what it replaced) for
  // the caller to release after the lock, as it does `dropped`.
  void keep_locked(Entries::node_type& entry, Entries& dropped);
  static bool matches(const Entry& e, const Context& c);

  mutable std::mutex mutex_;
  Entries entries_;
  std::size_t kept_ = 0;
};

}  // namespace reads
