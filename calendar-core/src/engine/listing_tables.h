// listing_tables.h: the two data structures of a window listing that the
// first listing after start runs over tens of thousands of rows and records:
// a table of group numbers by (calendar, UID), and the order of the records.
// Neither knows what a group or a record holds: the caller hashes and
// compares the one, and hands the other each record's sort fields.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ical/tz.h"

namespace listing_tables {

// Group numbers in an open-addressing table sized for a number of rows fixed
// up front: one hash per row, no allocation per group, and no rehash, so a
// slot stays where it is while rows are added. The caller's key of a group is
// whatever its `same` test compares; a key hashes to the same value every time.
class GroupTable {
 public:
  static constexpr std::uint32_t kFree = UINT32_MAX;

  // Room for the groups of `rows` rows, at most half full.
  explicit GroupTable(std::size_t rows);

  // The slot of a key: the group number held for it, or a kFree slot the
  // caller may fill with a new group's number. `same(number)` tells whether
  // group `number` has this key.
  template <class Same>
  std::uint32_t& slot(std::size_t hash, Same&& same) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      std::uint32_t& held = slots_[at];
      if (held == kFree || same(held)) return held;
    }
  }

 private:
  std::vector<std::uint32_t> slots_;  // a power of two long
};

// What the order of a record reads besides its summary.
struct Head {
  bool all_day = false;
  tz::Instant start;
};

// A record's place in the order, as far as it can be told without reading
// whole texts: all-day first, then the start, then the summary's first
// sixteen bytes as big-endian numbers. Past a shorter text's end they are
// zero, so unequal prefixes order the texts as bytes do, and only equal
// ones need the texts compared.
struct SortKey {
  std::uint64_t head;                   // bit 63: timed; below it, the start
  std::array<std::uint64_t, 2> prefix;  // the summary's first sixteen bytes, when needed
  std::size_t index;                    // the record's position in build order

  static std::uint64_t head_of(const Head& head);
  static std::array<std::uint64_t, 2> prefix_of(std::string_view summary);
};

// Keys by head, then build order. The starts of a window's records lie close
// together: with the all-day flag above their offset from the least and the
// build order below it, each record sorts as one integer.
std::vector<SortKey> by_head(std::span<const Head> heads);

// The records in listing order: all-day first, then by start, then by
// summary as bytes (a prefix sorts first); equal records keep their build
// order. `summary_of(index)` gives the summary of the record at `index`; it
// is read only for records sharing a head with another, a few at most.
template <class SummaryOf>
std::vector<SortKey> listing_order(std::span<const Head> heads, SummaryOf&& summary_of) {
  std::vector<SortKey> keys = by_head(heads);
  auto by_summary = [&](const SortKey& x, const SortKey& y) {
    if (x.prefix[0] != y.prefix[0]) return x.prefix[0] < y.prefix[0];
    if (x.prefix[1] != y.prefix[1]) return x.prefix[1] < y.prefix[1];
    const std::string_view a = summary_of(x.index), b = summary_of(y.index);
    if (a.data() != b.data()) {  // one text shared by many records is equal to itself
      if (const int c = a.compare(b); c != 0) return c < 0;
    }
    return x.index < y.index;
  };
  for (auto run = keys.begin(); run != keys.end();) {
    auto end = std::find_if(run + 1, keys.end(), [&](const SortKey& k) { return k.head != run->head; });
    if (end - run > 1) {
      for (auto k = run; k != end; ++k) k->prefix = SortKey::prefix_of(summary_of(k->index));
      std::sort(run, end, by_summary);
    }
    run = end;
  }
  return keys;
}

}  // namespace listing_tables
