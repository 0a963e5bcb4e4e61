// listing_cache.h: finished window records of single stored objects, kept
// between listings. The views list nearly the same window many times a
// minute (the week shown, each reminders tick, the agenda file); for most
// objects a listing would rebuild the very records it built the last time.
//
// An entry holds, for one object read alone (its own master, no overrides:
// nothing of another object goes into its records), every record over a
// window wider than the one asked for, each with its instance; any window
// inside it is answered by filtering. It is valid only for the very
// document it was built from (the parse cache hands out a document only for
// the text it was parsed from), and for the same calendar id and read-only
// flag, UID, identities and zone.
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

#include "reads.h"

struct VCalendar;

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
  Records records(const Context& context, const std::shared_ptr<const VCalendar>& document, tz::Instant from,
                  tz::Instant to, const Build& build);

  std::size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<const VCalendar> document;  // identity only; the parse cache owns it
    std::string calendar_id;
    std::string uid;
    bool readonly = false;
    std::vector<std::string> identities;
    const date::time_zone* zone = nullptr;
    tz::Instant from, to;
    Records records;  // never null
  };
  static bool matches(const Entry& e, const Context& c, const std::shared_ptr<const VCalendar>& document);

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::size_t kept_ = 0;
};

}  // namespace reads
