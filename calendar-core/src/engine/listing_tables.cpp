/*
 * Replaces most text comparisons of a listing with integer work. by_head orders records by all-day
 * flag and start; listing_order then calls prefix_of only inside runs that share a head.
 * GroupTable is independent of both and is sized here once.
 */
#include "engine/listing_tables.h"

#include <bit>
#include <cstring>

namespace listing_tables {
namespace {

std::int64_t unix_seconds(tz::Instant t) { return t.time_since_epoch().count(); }

}  // namespace

GroupTable::GroupTable(std::size_t rows) {
  // The length must be a power of two because `slot` wraps with a mask, and free slots must remain
  // for its probing to end. Eight rows give 16 slots, nine give 32.
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;
  slots_.assign(size, kFree);
}

std::uint64_t SortKey::head_of(const Head& head) {
  // Starts lie well inside 62 bits of seconds; the bias keeps their order.
  const auto biased = static_cast<std::uint64_t>(unix_seconds(head.start)) + (std::uint64_t{1} << 62);
  return (head.all_day ? 0 : std::uint64_t{1} << 63) | (biased & ((std::uint64_t{1} << 63) - 1));
}

std::array<std::uint64_t, 2> SortKey::prefix_of(std::string_view summary) {
  unsigned char bytes[16] = {};
  std::memcpy(bytes, summary.data(), std::min<std::size_t>(summary.size(), sizeof bytes));
  std::uint64_t high = 0, low = 0;
  std::memcpy(&high, bytes, 8);
  std::memcpy(&low, bytes + 8, 8);
  // On a little-endian machine the first character loads as the lowest byte; swapping makes it the
  // most significant, so integers compare as the texts do.
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
  }
  return {high, low};
}

std::vector<SortKey> by_head(std::span<const Head> heads) {
  std::vector<SortKey> keys;
  keys.reserve(heads.size());
  std::int64_t least = INT64_MAX, most = INT64_MIN;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    keys.push_back(SortKey{SortKey::head_of(heads[i]), {0, 0}, i});
    least = std::min(least, unix_seconds(heads[i].start));
    most = std::max(most, unix_seconds(heads[i].start));
  }
  // One flag bit, 32 bits of offset and 31 of index fill the 64-bit integer exactly; anything
  // larger takes the comparison sort below, which gives the same order.
  constexpr unsigned kIndexBits = 31;
  if (keys.empty() || heads.size() >= (std::size_t{1} << kIndexBits) ||
      static_cast<std::uint64_t>(most) - static_cast<std::uint64_t>(least) > UINT32_MAX) {
    std::sort(keys.begin(), keys.end(), [](const SortKey& x, const SortKey& y) {
      return x.head != y.head ? x.head < y.head : x.index < y.index;
    });
    return keys;
  }
  std::vector<std::uint64_t> packed(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto offset = static_cast<std::uint64_t>(unix_seconds(heads[i].start) - least);
    // A timed record at index 5, an hour after the least start, packs as 2^63 + 3600 * 2^31 + 5.
    packed[i] = (heads[i].all_day ? 0 : std::uint64_t{1} << 63) | (offset << kIndexBits) | i;
  }
  // Indexes are unique, so no two integers tie and an unstable sort still keeps build order.
  std::sort(packed.begin(), packed.end());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const auto index = static_cast<std::size_t>(packed[i] & ((std::uint64_t{1} << kIndexBits) - 1));
    keys[i] = SortKey{SortKey::head_of(heads[index]), {0, 0}, index};
  }
  return keys;
}

}  // namespace listing_tables
