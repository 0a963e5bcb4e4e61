// The calendar link's in-memory state: deep links held back until the
// front end is ready, the requests waiting for the user, and the order of
// the installed applications.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "link/apps_list.h"
#include "link/open_links.h"
#include "link/pending.h"
#include "link/service.h"

namespace {

using nlohmann::json;
using suite::link::CalendarLink;
using suite::link::OpenLinks;
using suite::link::PendingRequests;

TEST(ParseDay, TakesOnlyRealDatesOfTenBytes) {
  struct Case {
    const char* name;
    const char* link;
    std::optional<std::string> day;
  };
  // Query, fragment and trailing slashes are not part of the date, and the ten bytes are counted
  // without them. The text 2024-5-1// is ten bytes long with its slashes but has eight of date, so
  // it is refused. The calendar is checked too: 29 February passes in the leap year 2024, 30
  // February does not.
  const Case cases[] = {
      {"plain", "zentcal://day/2024-05-01", "2024-05-01"},
      {"trailing slashes", "zentcal://day/2024-05-01//", "2024-05-01"},
      {"query", "zentcal://day/2024-05-01?view=week", "2024-05-01"},
      {"fragment after slash", "zentcal://day/2024-05-01/#x", "2024-05-01"},
      {"leap day", "zentcal://day/2024-02-29", "2024-02-29"},
      {"30 February", "zentcal://day/2024-02-30", std::nullopt},
      {"month 13", "zentcal://day/2024-13-01", std::nullopt},
      {"single digits", "zentcal://day/2024-5-1", std::nullopt},
      {"single digits padded to ten", "zentcal://day/2024-5-1//", std::nullopt},
      {"extra byte", "zentcal://day/2024-05-011", std::nullopt},
      {"not digits", "zentcal://day/2024-0a-01", std::nullopt},
      {"no slash after day", "zentcal://day2024-05-01", std::nullopt},
      {"event link", "zentcal://event/abc", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suite::link::parse_day(c.link), c.day);
  }
}

TEST(OpenLinkEvent, CarriesTheTextAsReceivedAndTheDay) {
  // The day loses the trailing slash while the link keeps it, and the second case leaves %40
  // undecoded. The comparison as text works because the JSON object writes its keys in
  // alphabetical order.
  EXPECT_EQ(suite::link::open_link_event("zentcal://day/2024-05-01/").dump(),
            R"({"day":"2024-05-01","link":"zentcal://day/2024-05-01/"})");
  EXPECT_EQ(suite::link::open_link_event("zentcal://event/a%40b").dump(), R"({"day":null,"link":"zentcal://event/a%40b"})");
}

// The link state of a test, with a handle that records what it emits.
struct Recorded {
  CalendarLink link;
  std::vector<std::pair<std::string, json>> events;
  int raised = 0;

  // Kept apart from construction so that a test can use the link before any handle exists. The
  // callbacks capture this, so the object must not move afterwards.
  void register_handle() {
    link.keep_app({.st = nullptr,
                   .emit = [this](std::string_view name, const json& payload) { events.emplace_back(name, payload); },
                   .present_main_window = [this] { ++raised; }});
  }
  // Picks the link texts out of the recorded events in the order they were emitted, passing over
  // events of other names.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      if (name == "open-link") out.push_back(payload["link"]);
    }
    return out;
  }
};

TEST(CalendarLinkOpenLinks, HeldUntilFlushThenEmittedAtOnce) {
  Recorded r;
  r.register_handle();
  r.link.forward_open_link("zentcal://day/2024-05-01");
  r.link.forward_open_link("zentcal://event/x");
  EXPECT_TRUE(r.events.empty());
  // The first flush delivers the held links in arrival order and marks the page as ready.
  r.link.flush_open_links();
  EXPECT_EQ(r.opened(), (std::vector<std::string>{"zentcal://day/2024-05-01", "zentcal://event/x"}));
  r.link.forward_open_link("zentcal:new");
  r.link.flush_open_links();  // a reloaded page: nothing waits any more
  // The new link appears once and the old ones are not repeated, so the second flush had nothing
  // left to send.
  EXPECT_EQ(r.opened(), (std::vector<std::string>{"zentcal://day/2024-05-01", "zentcal://event/x", "zentcal:new"}));
}

TEST(CalendarLinkOpenLinks, DayLinkWithoutARealDateIsDropped) {
  Recorded r;
  r.register_handle();
  // The page is made ready first; otherwise a link merely held back would look the same as one
  // dropped.
  r.link.flush_open_links();
  r.link.forward_open_link("zentcal://day/2024-02-30");
  r.link.forward_open_link("zentcal://dayly");
  r.link.forward_open_link("zentcal://day/2024-5-1");
  EXPECT_TRUE(r.events.empty());
}

TEST(CalendarLinkOpenLinks, NothingIsEmittedBeforeTheHandleIsKept) {
  Recorded r;
  r.link.forward_open_link("zentcal://event/x");
  r.link.flush_open_links();  // emitted into nowhere: no handle yet
  r.register_handle();
  // The earlier flush has already used the link up, so keeping the handle afterwards does not
  // bring it back.
  r.link.flush_open_links();
  EXPECT_TRUE(r.events.empty());
}

// Forwarders racing a flush: every link reaches the page exactly once.
TEST(OpenLinksQueue, NoLinkLostOrDoubledAcrossAConcurrentFlush) {
  OpenLinks links;
  std::mutex mutex;
  std::vector<std::string> delivered;
  const OpenLinks::Deliver deliver = [&](const std::string& l) {
    // Delivery can happen on the flushing thread and on the forwarders at the same time, so the
    // shared vector needs the lock.
    std::scoped_lock lock(mutex);
    delivered.push_back(l);
  };
  // The three threads together send at most kMaxWaiting links. Even if the flush comes after the
  // last one, the bound on the waiting list drops nothing and the count below stays exact.
  constexpr int kPerThread = static_cast<int>(OpenLinks::kMaxWaiting / 3);  // all of them may wait
  std::vector<std::jthread> forwarders;
  for (int t = 0; t < 3; ++t) {
    forwarders.emplace_back([&, t] {
      // Thread number and index make each text unique, as in "1:5", so two equal neighbours after
      // sorting mean a double delivery.
      for (int i = 0; i < kPerThread; ++i) links.forward(std::to_string(t) + ":" + std::to_string(i), deliver);
    });
  }
  links.flush(deliver);
  // Destroying a jthread joins it, so from here on no thread writes to the vector and it can be
  // sorted without the lock.
  forwarders.clear();  // joined
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered.size(), 3u * kPerThread);
  EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
}

// Links sent before the page is ready wait up to a bound; past it the
// oldest go first.
TEST(OpenLinksQueue, TheWaitingListIsBoundedDroppingTheOldest) {
  OpenLinks links;
  std::vector<std::string> delivered;
  const OpenLinks::Deliver deliver = [&](const std::string& l) { delivered.push_back(l); };
  // Three links over the bound: numbers 0, 1 and 2 are dropped, and the delivery starts with 3.
  const std::size_t sent = OpenLinks::kMaxWaiting + 3;
  for (std::size_t i = 0; i < sent; ++i) links.forward("zentcal://event/" + std::to_string(i), deliver);
  EXPECT_TRUE(delivered.empty());
  links.flush(deliver);
  ASSERT_EQ(delivered.size(), OpenLinks::kMaxWaiting);
  EXPECT_EQ(delivered.front(), "zentcal://event/3");
  EXPECT_EQ(delivered.back(), "zentcal://event/" + std::to_string(sent - 1));
}

json request(const char* id, const char* kind = "create") { return {{"id", id}, {"kind", kind}}; }

TEST(PendingRequestsQueue, OneEntryPerIdInArrivalOrder) {
  PendingRequests queue;
  EXPECT_TRUE(queue.push(request("req-00001")));
  EXPECT_TRUE(queue.push(request("req-00002", "import")));
  // A repeated id is refused and does not replace the entry, so the list below still shows
  // "create" for it.
  EXPECT_FALSE(queue.push(request("req-00001", "import")));  // the first one stays
  EXPECT_EQ(json(queue.list()).dump(),
            R"([{"id":"req-00001","kind":"create"},{"id":"req-00002","kind":"import"}])");
}

TEST(PendingRequestsQueue, TakeRemovesOnceAndLeavesTheRest) {
  PendingRequests queue;
  queue.push(request("a-000001"));
  queue.push(request("b-000002"));
  queue.push(request("c-000003"));
  // An unknown id gives an empty result and leaves the queue as it was.
  EXPECT_FALSE(queue.take("zz-00000"));
  EXPECT_EQ(queue.list().size(), 3u);
  EXPECT_EQ(queue.take("b-000002"), request("b-000002"));
  EXPECT_FALSE(queue.take("b-000002"));
  EXPECT_EQ(json(queue.list()), json({request("a-000001"), request("c-000003")}));
}

TEST(PendingRequestsQueue, IdComparedAsExactText) {
  PendingRequests queue;
  // An id stored as a number must not be found through its decimal text.
  queue.push({{"id", 12345678}});
  queue.push(request("Abcdefgh"));
  EXPECT_FALSE(queue.take("12345678"));
  EXPECT_FALSE(queue.take("abcdefgh"));
  EXPECT_TRUE(queue.take("Abcdefgh"));
}

// The pad sets the length of the payload and so the size of the entry, for the tests of the byte
// bound.
json entry(const std::string& id, bool verified, std::size_t pad = 0) {
  return {{"id", id}, {"verified", verified}, {"payload", std::string(pad, 'p')}};
}

std::vector<std::string> queued_ids(const PendingRequests& queue) {
  std::vector<std::string> out;
  for (const auto& e : queue.list()) out.push_back(e["id"]);
  return out;
}

// Callers nobody identified may send requests at any rate: they cannot
// crowd out the verified ones, nor grow the queue without bound.
TEST(PendingRequestsQueue, BoundedWithTheOldestUnverifiedDroppedFirst) {
  // An unverified entry with a one-letter id takes 40 bytes as text, a verified one 39, since
  // "true" is a letter shorter. With a bound of 120 the queued a, v and b take 119. Adding c would
  // make 159, and dropping a brings it back to 119.
  const std::size_t one = entry("x", false).dump().size();  // the bytes of one entry below
  struct Case {
    const char* name;
    std::size_t max_entries;
    std::size_t max_bytes;
    std::vector<std::pair<const char*, bool>> queued;
    std::pair<const char*, bool> newcomer;
    bool kept;
    std::vector<std::string> after;
  };
  // Age alone does not decide: in the first row v is the oldest, yet a goes because it is
  // unverified. A verified entry is given up just for another verified one. In the last row the
  // bound is 20 bytes and the entry needs 40, so it is refused.
  const Case cases[] = {
      {"entries: the oldest unverified goes", 3, 1 << 20, {{"v", true}, {"a", false}, {"b", false}}, {"c", false},
       true, {"v", "b", "c"}},
      {"entries: a verified one makes room for a verified one", 3, 1 << 20,
       {{"v", true}, {"w", true}, {"x", true}}, {"y", true}, true, {"w", "x", "y"}},
      {"entries: but not for an unverified one", 3, 1 << 20, {{"v", true}, {"w", true}, {"x", true}},
       {"a", false}, false, {"v", "w", "x"}},
      {"bytes: the oldest unverified goes", 100, 3 * one, {{"a", false}, {"v", true}, {"b", false}},
       {"c", false}, true, {"v", "b", "c"}},
      {"bytes: an entry larger than the bound costs nothing", 100, one / 2, {}, {"a", false}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingRequests queue(c.max_entries, c.max_bytes);
    // The entries queued beforehand must fit within the bounds, or the row would not test the
    // newcomer.
    for (const auto& [id, verified] : c.queued) ASSERT_TRUE(queue.push(entry(id, verified)));
    EXPECT_EQ(queue.push(entry(c.newcomer.first, c.newcomer.second)), c.kept);
    EXPECT_EQ(queued_ids(queue), c.after);
  }

  // The process's bounds: a flood of 200 KB requests keeps a few MiB.
  PendingRequests queue;
  // The payloads alone come to 20,000,000 bytes. The results of push are not checked here, as what
  // counts is what stays in the queue.
  for (int i = 0; i < 100; ++i) queue.push(entry("flood-" + std::to_string(i), false, 200'000));
  std::size_t bytes = 0;
  for (const auto& e : queue.list()) bytes += e.dump().size();
  EXPECT_LE(bytes, PendingRequests::kMaxBytes);
  // The newest request must survive the flood, which shows that room is made by dropping older
  // ones and not by refusing new ones.
  EXPECT_EQ(queue.list().back()["id"], "flood-99");
  EXPECT_TRUE(queue.take("flood-99"));  // taking frees room again
  EXPECT_TRUE(queue.push(entry("after", false, 200'000)));
}

// The empty name and action list make a listed app differ from the built-in calendar entry, which
// has both filled in.
json app(const char* id) { return {{"app", id}, {"name", ""}, {"actions", json::array()}}; }

std::vector<std::string> ids(const std::vector<json>& apps) {
  std::vector<std::string> out;
  // An entry without the key shows as "?", so it stays visible in the comparison.
  for (const auto& a : apps) out.push_back(a.value("app", "?"));
  return out;
}

TEST(AppsOrder, RankedFirstThenTheRestInTheirOrder) {
  // Installed manifests come in sibling-table order.
  const auto ordered = suite::link::order_apps({app("mail"), app("calendar"), app("note"), app("dock"), app("terminal")});
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"mail", "calendar", "note", "dock", "terminal"}));

  // Seven apps go in and eight come out, because no calendar is among them and the own entry is
  // added. The result also differs from the input order: docs moves ahead of pass, and music and
  // scan ahead of dock, while recorder and weather keep their relative order.
  const auto table = suite::link::order_apps(
      {app("pass"), app("docs"), app("dock"), app("music"), app("recorder"), app("scan"), app("weather")});
  EXPECT_EQ(ids(table),
            (std::vector<std::string>{"calendar", "docs", "pass", "music", "scan", "dock", "recorder", "weather"}));
}

TEST(AppsOrder, OwnEntryOnlyWhenNoCalendarIsListed) {
  EXPECT_EQ(json(suite::link::order_apps({})).dump(),
            R"([{"actions":["calendar.create","calendar.import_ics","calendar.agenda","app.open"],)"
            R"("app":"calendar","name":"Zumbrel Calendar"}])");
  const auto listed = suite::link::order_apps({app("note"), app("calendar")});
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"calendar", "note"}));
  // Compares the whole object: the empty name and actions show that the listed entry was kept as
  // it came.
  EXPECT_EQ(listed[0], app("calendar"));  // the installed one, not the own entry
}

TEST(AppsOrder, EntryWithoutATextAppRanksLast) {
  // A number under "app" is no usable id, so dock comes before it.
  EXPECT_TRUE(suite::link::app_order(app("dock"), json{{"app", 3}}));
  // Neither of these two goes before the other, so they count as equal in rank. An ordering used
  // for sorting needs this: if both calls returned true, the sort would have undefined behaviour.
  EXPECT_FALSE(suite::link::app_order(json::object(), app("terminal")));
  EXPECT_FALSE(suite::link::app_order(app("terminal"), json::object()));
}

}  // namespace
