// expansion_cache.h: the occurrences of stored series, kept between window
// listings. The views ask for nearly the same window many times a minute
// (the week shown, each reminders tick, the agenda file); expanding every
// series again each time is most of what a listing costs.
//
// An entry holds one object's instances over a window wider than the one
// asked for, and answers any window inside it by filtering. It is valid only
// for the very document it was expanded from: the parse cache hands out a
// document only for the text (content hash) it was parsed from, so an edited
// or rewritten object misses and is expanded afresh.
//
// Invariant X1: an answer equals recur::expand_object over the window asked
// for. An expansion that reaches the occurrence cap (which would cut a wider
// window short) is never kept.
// Invariant X2: at most kMaxInstances instances are kept; reaching it drops
// every entry. The lock guards only lookups, copies and swaps of entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "ical/recur.h"
#include "ical/tz.h"

struct VCalendar;

class ExpansionCache {
 public:
  // Windows longer than this are expanded directly and not kept.
  static constexpr std::chrono::seconds kMaxWindow{62 * 86'400};
  // How far an entry reaches on each side of the window that made it: a
  // week covers the reminder ticks' window sliding for days and the agenda
  // windows inside a view's, and keeps a first listing's expansion small.
  static constexpr std::chrono::seconds kMargin{7 * 86'400};
  static constexpr std::size_t kMaxInstances = 400'000;

  // The window an entry made for [from, to) covers: kMargin wider on each
  // side; none for a window longer than kMaxWindow or whose widened bounds
  // leave the range of the time type, which is answered as asked, unkept.
  static std::optional<std::pair<tz::Instant, tz::Instant>> widened(tz::Instant from, tz::Instant to);

  // The instances of object `id`, parsed as `document`, overlapping
  // [from, to), by start: recur::expand_object of its events.
  std::vector<recur::Instance> instances(std::int64_t id, const std::shared_ptr<const VCalendar>& document,
                                         tz::Instant from, tz::Instant to, const tz::Zone& zone);
  // Without copying: by start, every instance overlapping [from, to) and
  // perhaps more around it; the caller keeps those recur::overlaps admits.
  // Shared with the cache, never changed.
  using Shared = std::shared_ptr<const std::vector<recur::Instance>>;
  Shared around(std::int64_t id, const std::shared_ptr<const VCalendar>& document, tz::Instant from, tz::Instant to,
                const tz::Zone& zone);

  // Instances kept now, over every entry.
  std::size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<const VCalendar> document;  // identity only; the parse cache owns it
    const date::time_zone* zone = nullptr;
    tz::Instant from, to;
    Shared instances;  // never null
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;
  std::size_t kept_ = 0;  // instances over every entry
};
