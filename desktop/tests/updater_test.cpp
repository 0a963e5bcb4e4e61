// The updater's states against signed feeds on a loopback server, and the
// schedule in virtual time.
#include "update/updater.h"

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "update/schedule.h"
#include "update_support.h"

namespace {

using nlohmann::json;
using update_test::KeyPair;
using update_test::manifest;

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01, the updater's clock in these tests

class UpdaterTest : public ::testing::Test {
 protected:
  // Builds an updater at version 0.1.11 with a clock fixed at kNow. An empty `feed` means the
  // fixture's own /feed.json. The trusted table holds `key` under the id "c1", the same id
  // signed_feed() writes into the envelope. The listener captures the fixture, so the updater must
  // not outlive it.
  std::shared_ptr<update::Updater> make(std::optional<std::string> kind = "deb", std::string feed = "") {
    update::Updater::Options options{.feed_url = feed.empty() ? server.url() : feed,
                                     .keys = key.table(),
                                     .fetch = {.total_timeout_ms = 5000},
                                     .clock = [] { return kNow; }};
    return update::Updater::create("/nonexistent", "0.1.11", std::move(kind),
                                   [this](const update::Updater& u) { seen.push_back(update::debug_text(u.status())); },
                                   std::move(options));
  }
  KeyPair key;
  update_test::FeedServer server;
  std::vector<std::string> seen;  // the state the listener read, each call
};

TEST_F(UpdaterTest, NewerReleaseIsAvailableWithItsPackage) {
  server.serve(update_test::signed_feed(manifest("0.2.0"), key));
  auto updater = make();
  EXPECT_EQ(updater->status(), update::UpdateState(update::Idle{}));
  // The manifest has notes for "en" and "es-ES" but none for plain "es", so this also covers
  // matching a bare language to a regional entry.
  const auto ended = updater->check("es");
  const update::Available expected{.version = "0.2.0",
                                   .notes = "Búsqueda más rápida.",
                                   .kind = "deb",
                                   .page = "https://example.org/0.2.0",
                                   .size = 1234};
  EXPECT_EQ(ended, update::UpdateState(expected));
  // The listener hears of changes only: the initial Idle is not reported, and one check gives
  // exactly two calls, Checking and then the outcome.
  EXPECT_EQ(seen, (std::vector<std::string>{"Checking", update::debug_text(expected)}));
  ASSERT_TRUE(updater->last_manifest());
  EXPECT_EQ(updater->last_manifest()->version, "0.2.0");
}

TEST_F(UpdaterTest, NoFittingPackageLeavesKindAndSizeAbsent) {
  server.serve(update_test::signed_feed(manifest("0.2.0"), key));
  // Two ways to have no package: a kind the manifest's downloads do not list, and no known kind at
  // all. The newer version is still reported as available in both.
  for (const std::optional<std::string>& kind : {std::optional<std::string>("flatpak"), std::optional<std::string>()}) {
    SCOPED_TRACE(kind.value_or("no kind"));
    // The updater is a temporary that may be gone after this statement; `ended` is a copy of the
    // state, so the pointer taken from it below stays valid.
    const auto ended = make(kind)->check("fr");
    const auto* available = std::get_if<update::Available>(&ended);
    ASSERT_NE(available, nullptr) << update::debug_text(ended);
    EXPECT_EQ(available->kind, std::nullopt);
    EXPECT_EQ(available->size, std::nullopt);
    EXPECT_EQ(available->notes, "Faster search.\nA new week view.");  // fr falls back to en
  }
}

TEST_F(UpdaterTest, SameOrOlderVersionIsUpToDateAndItsManifestIsKept) {
  // One version equal to the running 0.1.11 and one below it; neither may be offered.
  for (const char* version : {"0.1.11", "0.1.10"}) {
    SCOPED_TRACE(version);
    server.serve(update_test::signed_feed(manifest(version), key));
    auto updater = make();
    EXPECT_EQ(updater->check("en"), update::UpdateState(update::UpToDate{kNow}));
    ASSERT_TRUE(updater->last_manifest());
    EXPECT_EQ(updater->last_manifest()->version, version);
  }
}

TEST_F(UpdaterTest, FailedCheckKeepsThePreviousManifest) {
  server.serve(update_test::signed_feed(manifest("0.2.0"), key));
  auto updater = make();
  (void)updater->check("en");
  // The status alone decides the outcome here: the error text comes from the 404, and the body
  // "gone" does not appear in it.
  server.serve("gone", 404);
  EXPECT_EQ(updater->check("en"), update::UpdateState(update::Failed{"HTTP 404 Not Found"}));
  ASSERT_TRUE(updater->last_manifest());
  EXPECT_EQ(updater->last_manifest()->version, "0.2.0");

  // A feed signed by another key, a downgrade... each is only a state.
  const KeyPair stranger;
  // The envelope still names the id "c1", which the updater knows, so the check gets as far as the
  // signature, and that is what fails.
  server.serve(update_test::signed_feed(manifest("0.3.0"), stranger));
  EXPECT_EQ(updater->check("en"), update::UpdateState(update::Failed{"FIRMA NO VÁLIDA"}));
  // Still 0.2.0 and not 0.3.0: a payload whose signature does not verify must not replace the kept
  // manifest.
  EXPECT_EQ(updater->last_manifest()->version, "0.2.0");
  EXPECT_EQ(seen.back(), "Failed { error: \"FIRMA NO VÁLIDA\" }");
}

// For this kind the updater goes straight to UpToDate: the listener gets a single call without a
// Checking before it, and the server sees no request, although a newer release is on offer.
TEST_F(UpdaterTest, MsixAsksNothing) {
  server.serve(update_test::signed_feed(manifest("0.2.0"), key));
  EXPECT_EQ(make("msix")->check("en"), update::UpdateState(update::UpToDate{kNow}));
  EXPECT_EQ(server.hits(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"UpToDate { at: 1767225600000 }"}));
}

TEST_F(UpdaterTest, NoCheckWhileAPackageIsOnItsWayOrReady) {
  server.serve(update_test::signed_feed(manifest("0.2.0"), key));
  auto updater = make();
  // check() must hand each of these states back unchanged. Moving to Checking would lose the
  // download's progress or the path of the finished package.
  const update::UpdateState states[] = {update::Downloading{"0.2.0", 10, 1234}, update::Ready{"0.2.0", "/tmp/p.deb"}};
  for (const auto& state : states) {
    updater->set_status(state);
    EXPECT_EQ(updater->check("en"), state);
  }
  EXPECT_EQ(server.hits(), 0);
}

// The handler holds the first request open until `release` is set, which pins the updater in
// Checking while the second check is made. The order matters: wait for `arrived`, check again,
// release, then join.
TEST_F(UpdaterTest, SecondCheckDuringTheFirstAnswersAtOnce) {
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false, release = false;
  const std::string feed = update_test::signed_feed(manifest("0.2.0"), key);
  // Counted here because FeedServer::hits() covers only /feed.json, not this path.
  int requests = 0;
  server.stand_in().server().Get("/slow.json", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++requests;
    arrived = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test thread can see `arrived` and later set `release`.
    // The predicate guards against spurious wake-ups.
    cv.wait(lock, [&] { return release; });
    res.set_content(feed, "application/json");
  });
  auto updater = make("deb", server.url("/slow.json"));
  std::thread first([&] { (void)updater->check("en"); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return arrived; });
  }
  EXPECT_EQ(updater->check("en"), update::UpdateState(update::Checking{}));
  {
    // Set under the mutex so that the handler cannot miss the notification between testing the
    // predicate and going to sleep.
    std::scoped_lock lock(mutex);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(std::holds_alternative<update::Available>(updater->status()));
}

// The cases in turn: plain http is accepted for a loopback address but not for another host; an
// https address holding the byte 0xff, which is not valid UTF-8, is refused; and no override at
// all leaves the built-in address.
TEST(FeedAddress, OverrideOnlyWhenAllowed) {
  const std::string builtin = "https://updates.example.org/calendar/updates/v1/stable.json";
  EXPECT_EQ(update::choose_feed_url("http://127.0.0.1:9/f.json", builtin), "http://127.0.0.1:9/f.json");
  EXPECT_EQ(update::choose_feed_url("http://example.org/f.json", builtin), builtin);
  EXPECT_EQ(update::choose_feed_url("https://x.example/\xff", builtin), builtin);
  EXPECT_EQ(update::choose_feed_url(std::nullopt, builtin), builtin);
}

TEST(UpdaterNoFeed, BuildWithoutAnAddressFails) {
  // Default options leave the feed address empty, and the listener is an empty function, so the
  // failure must be reached without calling it.
  auto updater = update::Updater::create("/nonexistent", "0.1.11", "deb", {}, {});
  EXPECT_EQ(updater->check("en"), update::UpdateState(update::Failed{"sin dirección del canal de actualizaciones"}));
}

// Checks both renderings of each state. The JSON is compared as dumped text, so the order of the
// fields counts too: "state" comes first and the rest follow in declaration order, not
// alphabetically. Absent optionals appear as null in JSON and as None in the debug text.
TEST(UpdateStateJson, TaggedWithFieldsInOrder) {
  struct Case {
    update::UpdateState state;
    const char* json;
    const char* debug;
  };
  // The Failed case with an explicit length of 6 holds the bytes a, backslash, NUL, 0x01 and the
  // two bytes of ñ; without the length the string would end at the NUL. The last case shows the
  // difference between the renderings: JSON leaves invisible characters as they are, while the
  // debug text escapes them, except for the no-break space U+00A0.
  const Case cases[] = {
      {update::Idle{}, R"({"state":"idle"})", "Idle"},
      {update::Checking{}, R"({"state":"checking"})", "Checking"},
      {update::UpToDate{5}, R"({"state":"upToDate","at":5})", "UpToDate { at: 5 }"},
      {update::Available{"0.2.0", "a\nb", "deb", std::nullopt, 12},
       R"({"state":"available","version":"0.2.0","notes":"a\nb","kind":"deb","page":null,"size":12})",
       R"(Available { version: "0.2.0", notes: "a\nb", kind: Some("deb"), page: None, size: Some(12) })"},
      {update::Downloading{"0.2.0", 1, 2}, R"({"state":"downloading","version":"0.2.0","done":1,"total":2})",
       R"(Downloading { version: "0.2.0", done: 1, total: 2 })"},
      {update::Ready{"0.2.0", "/p"}, R"({"state":"ready","version":"0.2.0","path":"/p"})",
       R"(Ready { version: "0.2.0", path: "/p" })"},
      {update::Failed{"x \"y\""}, R"({"state":"failed","error":"x \"y\""})", R"(Failed { error: "x \"y\"" })"},
      {update::Failed{std::string("a\\\0\x01ñ", 6)}, R"({"state":"failed","error":"a\\\u0000\u0001ñ"})",
       R"(Failed { error: "a\\\0\u{1}ñ" })"},
      {update::Failed{"\u0085|\u00AD|\u200B|\u2028|\uFEFF|\u00A0\u00E9"},
       "{\"state\":\"failed\",\"error\":\"\u0085|\u00AD|\u200B|\u2028|\uFEFF|\u00A0\u00E9\"}",
       "Failed { error: \"\\u{85}|\\u{ad}|\\u{200b}|\\u{2028}|\\u{feff}|\u00A0\u00E9\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(update::to_json(c.state).dump(), c.json);
    EXPECT_EQ(update::debug_text(c.state), c.debug);
  }
}

TEST(FirstWait, FromTheEnvironmentValue) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> value;
    seconds wait;
  };
  // Only digits with an optional leading plus count as a number. An empty value, a lone sign, a
  // space, a suffix, a minus or a stray byte falls back to 30 seconds. Among the large values,
  // 9223372036854775808 is 2^63, one more than a signed 64-bit count can hold.
  const Case cases[] = {
      {std::nullopt, seconds(30)},
      {"0", seconds(0)},
      {"+5", seconds(5)},
      {"86400", seconds(86'400)},
      {"", seconds(30)},
      {"+", seconds(30)},
      {" 5", seconds(30)},
      {"5s", seconds(30)},
      {"-5", seconds(30)},
      {"5\xff", seconds(30)},
      // Past the clock's range: saturated, never wrapped to at once.
      {"18446744073709551615", update::kLongestWait},
      {"99999999999999999999999", update::kLongestWait},
      {"9223372036854775808", update::kLongestWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(update::first_wait(c.value), c.wait);
  }
}

// The schedule on a virtual clock: each wait moves it on and says whether
// to go on; the checks note the virtual time they ran at.
struct VirtualDay {
  std::int64_t now = 0;
  // How many waits still answer "go on"; the one after them answers "stop".
  int waits_left = 0;
  bool auto_update = true;
  std::function<void(std::int64_t)> at_wait{};  // lets a test change the setting mid-way
  std::vector<std::string> log{};

  // The hooks hold `this`, so the VirtualDay must stay in place and alive until run_schedule()
  // returns.
  update::ScheduleHooks hooks() {
    return {.wait =
                [this](std::chrono::seconds s) {
                  now += s.count();
                  if (at_wait) at_wait(now);
                  // Tested before it is decremented: with 3 left, three waits return true and the
                  // fourth returns false. The clock and `at_wait` have already moved by then, even
                  // for the wait that ends the schedule.
                  return waits_left-- > 0;
                },
            .auto_update = [this] { return auto_update; },
            .language = [] { return std::string("de"); },
            .check = [this](const std::string& lang) { log.push_back(fmt::format("check {} at {}", lang, now)); },
            .note_checked = [this] { log.push_back(fmt::format("noted at {}", now)); }};
  }
};

TEST(Schedule, FirstCheckThenDaily) {
  // The three granted waits end at 5, 5 + 86400 = 86405 and 172805; the fourth is cut, so no check
  // follows it.
  VirtualDay day{.waits_left = 3};
  update::run_schedule(std::chrono::seconds(5), day.hooks());
  EXPECT_EQ(day.log, (std::vector<std::string>{"check de at 5", "noted at 5", "check de at 86405", "noted at 86405",
                                               "check de at 172805", "noted at 172805"}));
}

TEST(Schedule, OffSkipsTicksAndOnIsNoticedAtTheNextOne) {
  // The ticks fall at 30, 86430 and 172830. The setting turns on during the third wait, as 172830
  // is past 2 * 86400 = 172800, and is read after that wait, so that same tick already checks. The
  // two skipped ticks are neither checked nor noted.
  VirtualDay day{.waits_left = 3, .auto_update = false};
  day.at_wait = [&](std::int64_t now) {
    if (now >= 2 * 86'400) day.auto_update = true;  // switched on after the second tick
  };
  update::run_schedule(std::chrono::seconds(30), day.hooks());
  EXPECT_EQ(day.log, (std::vector<std::string>{"check de at 172830", "noted at 172830"}));
}

TEST(Schedule, EndsWhenTheFirstWaitIsCut) {
  // The very first wait answers "stop", so not even the first check may run. The wait is the
  // longest allowed, which the schedule must pass on as it is.
  VirtualDay day{.waits_left = 0};
  update::run_schedule(update::kLongestWait, day.hooks());
  EXPECT_TRUE(day.log.empty());
}

}  // namespace
