// The parse cache: hits do not parse, a changed text parses again, failures
// are not kept, and concurrent readers and writers stay consistent. The
// documents here are component trees of the iCalendar reader.
#include "store/parse_cache.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ical/ical.h"

namespace {

using Cache = ParseCache<ical::Component>;

std::string event_text(int n) {
  return fmt::format("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:{0}\r\nSUMMARY:evento {0}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", n);
}

struct CountingParser {
  std::atomic<int>* parses;
  Cache::DocumentPtr operator()(std::string_view text) const {
    ++*parses;
    auto tree = ical::parse(text);
    if (!tree) return nullptr;
    return std::make_shared<const ical::Component>(std::move(*tree));
  }
};

TEST(ParseCache, ParsesOncePerText) {
  Cache cache;
  std::atomic<int> parses = 0;
  CountingParser parse{&parses};
  const std::string first = event_text(1), second = event_text(2);

  auto a = cache.get(7, first, parse);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache.get(7, first, parse), a) << "a hit hands out the same document";
  EXPECT_EQ(parses, 1);

  // The row was rewritten (by us or by another process): parsed again.
  auto b = cache.get(7, second, parse);
  EXPECT_EQ(parses, 2);
  EXPECT_EQ(b->children[0].text("UID"), std::optional<std::string>("2"));
  EXPECT_EQ(cache.get(7, second, parse), b);
  EXPECT_EQ(parses, 2);

  // An unreadable text is never cached, so it is tried again every time.
  EXPECT_EQ(cache.get(8, "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n", parse), nullptr);
  EXPECT_EQ(cache.get(8, "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n", parse), nullptr);
  EXPECT_EQ(parses, 4);

  // A seeded entry (what put_object stores) is a hit at once.
  cache.store(9, content_hash::of(first), a);
  EXPECT_EQ(cache.get(9, first, parse), a);
  EXPECT_EQ(parses, 4);

  cache.erase(7);
  EXPECT_EQ(cache.find(7, content_hash::of(second)), nullptr);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ParseCache, ConcurrentReadersAndWritersSeeTheirOwnText) {
  Cache cache;
  std::atomic<int> parses = 0;
  std::atomic<bool> wrong = false;
  constexpr int kIds = 16, kRounds = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      CountingParser parse{&parses};
      for (int round = 0; round < kRounds; ++round) {
        const int id = (round * 7 + t) % kIds;
        // Half the threads read one text per id, the others flip between
        // two texts, as rewrites do; whatever comes back must match.
        const int version = t % 2 == 0 ? id : id + (round % 2) * 1000;
        const std::string text = event_text(version);
        auto doc = cache.get(id, text, parse);
        if (!doc || doc->children[0].text("UID") != std::to_string(version)) wrong = true;
        if (round % 50 == 0) cache.erase(id);
        if (round % 199 == 0) cache.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
  EXPECT_LT(parses.load(), 8 * kRounds) << "some calls were hits";
}

}  // namespace
