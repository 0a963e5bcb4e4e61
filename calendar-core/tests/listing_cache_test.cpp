// The listing cache keeps what a build gave, within its cap, whether the
// records were built through it or apart and kept later.
#include "engine/listing_cache.h"

#include <gtest/gtest.h>

#include "reads_test_support.h"

namespace {

using reads::ListingCache;
using reads_test::at;

class ListingCacheTest : public ::testing::Test {
 protected:
  ListingCache::Context context(std::int64_t id, std::uint64_t hash = 1) const {
    return ListingCache::Context{id, hash, "local:personal", "uid", false, identities_, &zone_};
  }
  // A build of `count` records, each starting at the window's start.
  static ListingCache::Build records(std::size_t count) {
    return [count](tz::Instant from, tz::Instant, std::vector<ListingCache::Record>& out) {
      out.resize(count);
      for (ListingCache::Record& r : out) r.view.start = r.view.end = from;
      return true;
    };
  }
  const tz::Instant from_ = at("20240301T000000Z"), to_ = at("20240308T000000Z");
  std::vector<std::string> identities_ = {"yo@example.com"};
  tz::Zone zone_ = tz::Zone::utc();
};

TEST_F(ListingCacheTest, RecordsMadeApartAreKeptAsTheCacheKeepsItsOwn) {
  ListingCache cache;
  std::vector<ListingCache::Made> made;
  made.push_back(cache.make(context(1), from_, to_, records(3)));
  made.push_back(cache.make(context(2), from_, to_, records(4)));
  ASSERT_EQ(made[0].records()->size(), 3u);
  EXPECT_EQ(cache.find(context(1), from_, to_), nullptr);  // nothing kept before keep()
  cache.keep(std::move(made));
  EXPECT_EQ(cache.size(), 7u);
  ASSERT_NE(cache.find(context(2), from_, to_), nullptr);
  EXPECT_EQ(cache.find(context(2), from_, to_)->size(), 4u);
  EXPECT_EQ(cache.find(context(2, /*hash=*/9), from_, to_), nullptr);  // another text

  // Kept again, an object's entry replaces the one it had.
  std::vector<ListingCache::Made> again;
  again.push_back(cache.make(context(1, 5), from_, to_, records(2)));
  cache.keep(std::move(again));
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(cache.find(context(1), from_, to_), nullptr);
  EXPECT_EQ(cache.find(context(1, 5), from_, to_)->size(), 2u);

  // A window too long to keep gives its records and keeps nothing.
  std::vector<ListingCache::Made> wide;
  wide.push_back(cache.make(context(3), from_, at("20250301T000000Z"), records(1)));
  EXPECT_EQ(wide[0].records()->size(), 1u);
  cache.keep(std::move(wide));
  EXPECT_EQ(cache.size(), 6u);
}

TEST_F(ListingCacheTest, KeepingPastTheCapDropsEveryEntryFirst) {
  ListingCache cache;
  const std::size_t most = ListingCache::kMaxRecords;
  std::vector<ListingCache::Made> made;
  made.push_back(cache.make(context(1), from_, to_, records(most / 2)));
  made.push_back(cache.make(context(2), from_, to_, records(most / 4)));
  made.push_back(cache.make(context(3), from_, to_, records(most / 2)));  // past the cap
  made.push_back(cache.make(context(4), from_, to_, records(1)));
  cache.keep(std::move(made));
  EXPECT_EQ(cache.size(), most / 2 + 1);
  EXPECT_EQ(cache.find(context(1), from_, to_), nullptr);
  EXPECT_EQ(cache.find(context(2), from_, to_), nullptr);
  EXPECT_NE(cache.find(context(3), from_, to_), nullptr);
  EXPECT_NE(cache.find(context(4), from_, to_), nullptr);
  // As a build through the cache does.
  auto through = cache.records(context(5), from_, to_, records(most / 2 + 1));
  EXPECT_EQ(through->size(), most / 2 + 1);
  EXPECT_EQ(cache.size(), most / 2 + 1);
  EXPECT_EQ(cache.find(context(3), from_, to_), nullptr);
}

}  // namespace
